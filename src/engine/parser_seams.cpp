/*
 * Forwards to gParser when there is one; otherwise the field lives in a local value, the port
 * check answers False and pass setup does nothing.
 */
#include "engine/parser_seams.h"

#include "engine/globals.h"
#include "engine/source_parser.h"

namespace kl {

namespace {
std::int32_t gSeamField = 0;
}  // namespace

std::int32_t ParserField() {
  return gParser ? gParser->field : gSeamField;
}

void SetParserFieldForSeam(std::int32_t field) {
  if (gParser) gParser->field = field;
  // Stored even with a parser present, so the value outlasts it.
  gSeamField = field;
}

Truth ParserCheckPorts(const ScopeNodeRef& scope, TextView name, Truth doMangle) {
  return gParser ? gParser->CheckPorts(scope, name, doMangle) : False;
}

void ParserInitPass() {
  if (gParser) gParser->InitPass();
}

}  // namespace kl
