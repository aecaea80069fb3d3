#include "engine/parser_seams.h"

namespace kl {

namespace {
std::int32_t gSeamField = 0;
}  // namespace

std::int32_t ParserField() {
  return gSeamField;
}

void SetParserFieldForSeam(std::int32_t field) {
  gSeamField = field;
}

Truth ParserCheckPorts(const ScopeNodeRef& /*scope*/, TextView /*name*/, Truth /*doMangle*/) {
  // No statement compiler exists yet, so no import list is checked and no
  // phase error is counted.
  return False;
}

}  // namespace kl
