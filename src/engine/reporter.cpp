/*
 * Picks a prefix from the sign and size of the level, then writes to gInfoBox. Positive levels are
 * tested against grumfFactor before cryFactor; zero and negative ones are warnings, dropped when
 * their magnitude is below warnFactor.
 */
#include "engine/reporter.h"

#include "core/platform.h"
#include "engine/globals.h"
#include "engine/meta_state.h"

namespace kl {

void ReportMsg(const Text& msg, std::int32_t level, const Text& seeAlso) {
  const MetaState* st = gState.get();
  TextView prefix;
  bool serious = false;
  if (level > 0) {
    // A missing box reads as 0, so without a run state any positive level is GRUMF. With
    // grumfFactor 8 and cryFactor 4, level 5 becomes Error and level 3 Shame.
    if (level >= BoxNumber(st ? st->grumfFactor.get() : nullptr)) {
      prefix = u"GRUMF: ";
      serious = true;
    } else if (level >= BoxNumber(st ? st->cryFactor.get() : nullptr)) {
      prefix = u"Error: ";
      serious = true;
    } else {
      prefix = u"Shame: ";
    }
  } else {
    // Negated in double: -INT32_MIN does not fit in 32 bits.
    if (-static_cast<double>(level) < BoxNumber(st ? st->warnFactor.get() : nullptr)) return;
    prefix = u"Warning: ";
  }
  // Done before the gInfoBox test, so the level is recorded even when nothing can be shown.
  if (serious && st && st->errAbort) st->errAbort->SetValue(Datum::Number(level));
  if (!gInfoBox) return;

  // With no active source the location is left empty.
  Text where;
  if (st && st->source && st->source->ActSource) where = st->source->ActSource->LocationName();
  Text out;
  out.reserve(prefix.size() + msg.size() + where.size() + seeAlso.size() + 24);
  out += prefix;
  out += msg;
  out += kCRLF;
  out += u"( at ";
  out += where;
  if (!seeAlso.empty()) {
    out += u"; see also ";
    out += seeAlso;
  }
  out += u" )";
  out += kCRLF;
  gInfoBox->Append(out);
}

}  // namespace kl
