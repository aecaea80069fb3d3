// What the scanner needs of the statement compiler: the field being read and
// the import check made when a label is created. The statement compiler fills
// these in; until then the field is a plain settable value.
#pragma once

#include <cstdint>

#include "core/scope_tree.h"
#include "core/text.h"
#include "engine/parse_field.h"

namespace kl {

// The statement compiler's current field (a ParseField code).
std::int32_t ParserField();
// Sets the value ParserField answers.
void SetParserFieldForSeam(std::int32_t field);

// The statement compiler's CheckPorts: True when the name stood in the scope's
// import list (and counts the phase error).
Truth ParserCheckPorts(const ScopeNodeRef& scope, TextView name, Truth doMangle);

// The statement compiler's InitPass: returns every user name tree to its root
// scope and resets its items.
void ParserInitPass();

}  // namespace kl
