#include "core/platform.h"
#include "engine/globals.h"
#include "engine/kl_directives.h"
#include "engine/source_parser.h"

namespace kl {

// The data pseudo-operations are not built yet: the statement is refused.
void DoPsudoOp(std::vector<Datum>& /*list*/, const UserDatumRef& op, Text& /*txt*/, std::int32_t& /*tNdx*/,
               std::int32_t& /*tBeg*/, std::int32_t& /*tMax*/) {
  MsgBox(u"Psudo-operations not available yet: " + (op ? op->Name() : Text()));
  if (gParser) gParser->BadLine = True;
}

}  // namespace kl
