// The data pseudo-operations: lists of one- or two-byte items (".BYTE",
// ".WORD") and a repeated fill or reserved gap (".DSB"), chosen by the row's
// role token.
#include <cmath>

#include "core/kl_utility.h"
#include "core/platform.h"
#include "defs/cpu.h"
#include "engine/globals.h"
#include "engine/kl_directives.h"
#include "engine/kl_eval.h"
#include "engine/meta_scanner.h"
#include "engine/meta_state.h"
#include "engine/parse_field.h"
#include "engine/reporter.h"
#include "engine/source_parser.h"
#include "engine/user_segment.h"

namespace kl {

using namespace std::string_view_literals;

namespace {

// Most items a fill may repeat.
constexpr double kMaxQuantity = 65535;

// The items of one statement's pseudo-operation.
struct DataOp {
  std::vector<Datum>& list;
  const UserDatum& op;
  std::int32_t size;    // item size in bytes
  std::int32_t repeat;  // 0 for a list; the fill's count, -1 when nothing is generated
  size_t first;         // the first item this call added

  Text SizeError(const Datum& shown) const {
    return u"Invalid data size for " + op.Name() + u" (" + FormatDatum(shown) + u")";
  }

  // Characters in groups of the item size, each group a number stored in the
  // CPU's byte order; a short last group is right-aligned.
  void AddText(const Text& t) {
    if (t.empty()) return;
    const size_t s = static_cast<size_t>(size);
    const size_t n = repeat != 0 && t.size() > s ? s : t.size();
    double endian = 0;
    const bool big =
        gCPU && gCPU->BigEndian && NumericReading(gCPU->BigEndian->GetValue(), endian) && endian != 0;
    ByteArray bytes((n + s - 1) / s * s, 0);
    for (size_t g = 0; g < n; g += s) {
      const size_t k = n - g < s ? n - g : s;  // characters in this group
      for (size_t j = 0; j < k; ++j) {
        const char16_t c = t[g + j];
        // Characters outside the single-byte set are written as "?".
        const std::uint8_t code = c < 256 ? static_cast<std::uint8_t>(c) : std::uint8_t{'?'};
        const size_t weight = k - 1 - j;  // 0: the least significant byte
        bytes[g + (big ? s - 1 - weight : weight)] = code;
      }
    }
    list.push_back(Datum::Bytes(std::move(bytes)));
  }

  // Converts one value into an item; false when the statement cannot go on.
  bool Convert(const Datum& popped) {
    const Datum v = Deref(popped);
    double number = 0;
    switch (v.kind()) {
      case DatumKind::Null:
        list.push_back(Datum::ErrorBytes(size));
        return true;
      case DatumKind::String:
        AddText(v.text());
        return true;
      case DatumKind::Empty:
        return true;
      case DatumKind::ErrorBytes: {
        const std::int32_t n = v.errorBytes();
        const std::int32_t r = n > 0 ? (n + size - 1) / size * size : n / size * size;
        if (r <= size)
          list.push_back(Datum::ErrorBytes(r));
        else
          MsgBox(SizeError(Datum::ErrorBytes(r)));
        return true;
      }
      case DatumKind::Bytes:
        number = BytesToDouble(v);
        break;
      default:
        if (!v.IsPlain() || !NumericReading(v, number)) {
          ReportMsg(u"Unexpected data type " + TypeName(v) + u" for " + op.location, 100);
          gParser->BadLine = True;
          return false;
        }
        break;
    }
    Datum item = MakeBytes(size, number, FitUnsigned);
    if (item.IsNull()) {
      // A misfit is unknown bytes of the item's own size, so that every
      // later address stays where it belongs.
      MsgBox(SizeError(v));
      item = Datum::ErrorBytes(size);
    }
    list.push_back(std::move(item));
    return true;
  }
};

// The count of a fill: 0 when unknown, -1 when invalid.
std::int32_t Quantity(const Datum& popped, const UserDatum& op) {
  const Datum v = Deref(popped);
  if (v.IsText()) {
    ReportMsg(u"String argument invalid for size of " + op.Name(), 50);
    return 0;
  }
  const Datum n = NumberOrNull(v);
  if (n.IsNull() || std::isnan(n.number())) return 0;
  if (n.number() > kMaxQuantity) {
    ReportMsg(u"Invalid quantity for " + op.Name(), 50);
    return -1;
  }
  // Halves go to the even neighbour; every negative count generates nothing.
  const double r = std::nearbyint(n.number());
  return r < 0 ? -1 : static_cast<std::int32_t>(r);
}

}  // namespace

void DoPsudoOp(std::vector<Datum>& list, const UserDatumRef& op, Text& txt, std::int32_t& tNdx,
               std::int32_t& tBeg, std::int32_t& tMax) {
  if (!op || !gParser || !gEval || !gEval->ValStack) return;
  SourceParser& p = *gParser;
  KLeval& ev = *gEval;

  p.SkipWhite(txt, tNdx, tMax, True);
  tBeg = tNdx;
  if (p.field == FieldOperation)
    p.field = FieldParameter;
  else if (p.field != FieldParameter)
    MsgBox(u"Unexecpected field for mnemonic " + op->Name());

  FastStack& vs = *ev.ValStack;
  const std::int32_t base = vs.count();
  // Values an evaluation left behind must not reach the next statement.
  struct Restore {
    FastStack& vs;
    std::int32_t base;
    ~Restore() {
      while (vs.count() > base) vs.FastPop();
    }
  } restore{vs, base};

  const Text& role = op->location;
  std::int32_t size = 1;
  bool fill = false;
  if (role == u"MultiGen_U8"sv) {
    fill = true;
  } else if (role == u"Gen_U16"sv) {
    size = 2;
  } else if (role != u"Gen_U8"sv) {
    MsgBox(u"Unknown psudo-operation: " + role);
    return;
  }

  DataOp data{list, *op, size, 0, list.size()};
  std::int32_t scratch = 0;

  if (fill) {
    ev.Work(txt, tNdx, scratch, tMax, -1);
    if (vs.count() != base + 1 || p.BadLine == True) return;
    Datum v;
    vs.GetPop(v);
    std::int32_t count = Quantity(v, *op);
    const UserOperatorRef& sep = ev.NowToken;  // read before it is reset
    if (!sep || sep->location != u"Item_Seperator"sv) {
      // No fill: the bytes are reserved, not written.
      if (count < 1 || !gState || !gState->Segment) return;
      gState->Segment->Reserve(std::int64_t{size} * count);
      return;
    }
    tNdx += static_cast<std::int32_t>(sep->Name().size());
    ev.NowToken.reset();
    p.didBlank = False;
    data.repeat = count < 1 ? -1 : count;
  }

  for (;;) {
    ev.Work(txt, tNdx, scratch, tMax, -1);
    if (p.BadLine == True) return;
    const std::int32_t depth = vs.count();
    if (depth == base + 1) {
      Datum v;
      vs.GetPop(v);
      if (!data.Convert(v)) return;
    } else if (depth == base) {
      list.push_back(Datum::Empty());
    } else {
      MsgBox(depth < base ? u"Evaluation value stack underflow!" : u"Evaluation value stack extraflow!");
      p.BadLine = True;
      return;
    }

    if (data.repeat > 0) {
      if (list.size() > data.first) {
        const Datum item = list[data.first];
        while (list.size() - data.first < static_cast<size_t>(data.repeat)) list.push_back(item);
      }
      return;
    }
    if (data.repeat < 0) {
      if (list.size() > data.first) list.erase(list.begin() + static_cast<std::ptrdiff_t>(data.first));
      return;
    }

    // Where a value was expected the evaluator does not see an operator that
    // can only follow one (the separator of an empty item, say): the token
    // the evaluation stopped at is the one at the cursor.
    if (!ev.NowToken && tNdx <= tMax && gScanner)
      ev.NowToken = gScanner->CheckOperator(-1, ev.Mode, txt, tNdx, tMax, -1);
    const UserOperatorRef& tok = ev.NowToken;  // read before it is reset
    if (!tok) return;
    if (StartsWithNoCase(tok->location, u"COMMENT"sv)) return;
    if (StartsWithNoCase(tok->location, u"ITEM_SEP"sv)) {
      tNdx += static_cast<std::int32_t>(tok->Name().size());
      p.didBlank = False;
      ev.NowToken.reset();
      continue;
    }
    if (tok->Priority < BoxInt32(ev.EndPriority.get())) return;
    // Anything else cannot follow an item; left in place it would be met
    // again by every further evaluation.
    ReportMsg(u"Expecting list seperator after item of " + op->Name(), 50);
    p.BadLine = True;
    return;
  }
}

}  // namespace kl
