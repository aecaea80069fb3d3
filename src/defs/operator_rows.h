// Row tables of the flavor builders: one OperatorRow per table line, and the
// helpers that turn rows into operator records and lists.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/name_rule.h"
#include "core/user_list.h"
#include "defs/user_operator.h"

namespace kl::rows {

// One line of an operator table. With `each` the line stands for one row per
// character of `text` ("0123456789" is ten rows); otherwise `text` is one row.
// `ends` names the terminator of an opener (value = the opener's PrioAlt).
struct OperatorRow {
  TextView text;
  TextView list;
  TextView role;
  TextView action;
  Int16 prio;
  Int16 prioAlt;
  std::int32_t type;
  std::int32_t mask;
  std::int32_t newMode;
  TextView transform;
  TextView ends;
  bool each;
};

// A row dispatched by its RoleTag: a command, directive or pseudo-operation.
struct PsudoOpRow {
  TextView text;
  TextView role;
  TextView action;
};

// Makes each row with DefinePsudoOp and adds it to list with name checking;
// false at the first add that is refused.
bool AddPsudoOpRows(const UserListRef& list, std::span<const PsudoOpRow> rows, const Text& defLoc);

// The texts a line stands for, in order.
std::vector<Text> RowTexts(const OperatorRow& row);

// A new rule whose first and further characters are the operator characters.
NameRuleRef NewOperatorRule();
// An operator list: a new operator rule, no flat list, unique names.
UserListRef NewOperatorList();

// A new unique Ends list under rule holding the one terminator row (a
// UserDatum whose value is the Int16 value), added with the given Meta flag.
UserListRef NewEndsList(const NameRuleRef& rule, TextView terminator, Int16 value, const Text& defLoc,
                        Truth meta);

// Defines one row of a line; the result of Define goes to `defined`.
UserOperatorRef DefineRow(const OperatorRow& row, const Text& text, const Text& defLoc, UserListRef ends,
                          Truth& defined);

}  // namespace kl::rows
