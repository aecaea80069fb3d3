// Module KL_Directives: the executors the statement compiler hands an
// operation to, chosen by the name space the operation was found in.
// DoDirective runs the flavor's directives and commands by their role token:
// program-counter and variable assignment and conditional assembly here, the
// text macros and the include through DoMacroDirective. DoPsudoOp and
// DoMnemonic return the data items of one statement.
//
// Every executor reads the parameter field from tNdx, leaves the cursor behind
// it and leaves tBeg where the parameter began.
#pragma once

#include <cstdint>
#include <vector>

#include "core/datum.h"
#include "core/scope_tree.h"
#include "core/text.h"
#include "core/user_datum.h"

namespace kl {

// Conditional-assembly states of the entries of the source set's IfStack.
inline constexpr std::int32_t IfAssembling = -1;  // a branch is being assembled
inline constexpr std::int32_t IfNotTaken = 0;     // skipping, no branch taken yet
inline constexpr std::int32_t IfDone = 1;         // skipping, no later branch is taken
inline constexpr std::int32_t IfElse = 2;         // skipping after the else

// The state of the top entry of the conditional stack; IfAssembling when it is empty.
std::int32_t IfTopState();

// The "Labels" and the "Variables" tree, as gNameTrees->Item(name) gives them.
ScopeRootRef LabelsTree();
ScopeRootRef VariablesTree();

// Runs a row of the "Directives" or "Commands" name space.
void DoDirective(const UserDatumRef& op, Text& txt, std::int32_t& tNdx, std::int32_t& tBeg,
                 std::int32_t& tMax);

// "Make_MiniMac", "Assign_MiniMac" and "Include", after DoDirective's common
// entry. entryField is the parser's field when the directive was reached.
void DoMacroDirective(const UserDatumRef& op, std::int32_t entryField, Text& txt, std::int32_t& tNdx,
                      std::int32_t& tBeg, std::int32_t& tMax);

// The message box text of a definition that could not be added to its scope.
Text AddFailedText(const Text& name, const Text& path);

// A captured macro text or include name without the blanks at both ends and
// without the tabs at its end (with the blanks before each); tabs at the start stay.
Text TrimCaptured(Text s);

// Data pseudo-operations (and macros and structures): appends the data items to list.
void DoPsudoOp(std::vector<Datum>& list, const UserDatumRef& op, Text& txt, std::int32_t& tNdx,
               std::int32_t& tBeg, std::int32_t& tMax);

// The instruction encoder: appends the instruction's bytes to list.
void DoMnemonic(std::vector<Datum>& list, const UserDatumRef& op, Text& txt, std::int32_t& tNdx,
                std::int32_t& tBeg, std::int32_t& tMax);

}  // namespace kl
