#include "core/platform.h"
#include "engine/globals.h"
#include "engine/kl_directives.h"
#include "engine/source_parser.h"

namespace kl {

// Text macros and the include are not built yet: the statement is refused.
void DoMacroDirective(const UserDatumRef& op, std::int32_t /*entryField*/, Text& /*txt*/,
                      std::int32_t& /*tNdx*/, std::int32_t& /*tBeg*/, std::int32_t& /*tMax*/) {
  MsgBox(u"Directive not available yet: " + (op ? op->Name() : Text()));
  if (gParser) gParser->BadLine = True;
}

}  // namespace kl
