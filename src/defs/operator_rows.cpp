/*
 * Turns the constant table lines of the flavor builders into operator records, pseudo-operation
 * rows and lists. A builder expands a line with RowTexts, makes an Ends list if the line has a
 * terminator, passes both to DefineRow and adds the record to its list. Each NewOperatorList call
 * makes its own rule, while an Ends list uses the rule it is given.
 */
#include "defs/operator_rows.h"

#include "core/user_datum.h"
#include "defs/meta_flavor.h"

namespace kl::rows {

std::vector<Text> RowTexts(const OperatorRow& row) {
  std::vector<Text> texts;
  if (!row.each) {
    texts.emplace_back(row.text);
    return texts;
  }
  texts.reserve(row.text.size());
  for (char16_t c : row.text) texts.emplace_back(1, c);
  return texts;
}

NameRuleRef NewOperatorRule() {
  auto rule = std::make_shared<NameRule>();
  rule->ExtraChars = OperatorChars();
  rule->FirstExtra = OperatorChars();
  return rule;
}

UserListRef NewOperatorList() {
  auto list = std::make_shared<UserList>();
  list->Init(NewOperatorRule(), nullptr, True);
  return list;
}

UserListRef NewEndsList(const NameRuleRef& rule, TextView terminator, Int16 value, const Text& defLoc,
                        Truth meta) {
  auto list = std::make_shared<UserList>();
  list->Init(rule, nullptr, True);
  auto row = std::make_shared<UserDatum>();
  row->Define(Text(terminator), Datum::Integer(value), defLoc);
  list->Add(row, meta);
  return list;
}

bool AddPsudoOpRows(const UserListRef& list, std::span<const PsudoOpRow> rows, const Text& defLoc) {
  for (const PsudoOpRow& r : rows) {
    auto row = std::make_shared<UserDatum>();
    row->DefinePsudoOp(Text(r.text), Text(r.role), Datum::FromText(Text(r.action)), defLoc);
    // Rows added before the refused one stay in the list.
    if (list->Add(row, False) < 0) return false;
  }
  return true;
}

UserOperatorRef DefineRow(const OperatorRow& row, const Text& text, const Text& defLoc, UserListRef ends,
                          Truth& defined) {
  auto op = std::make_shared<UserOperator>();
  // The record is returned even when Define fails, so the caller has to look at defined to decide
  // whether to add it.
  defined = op->Define(text, Text(row.role), Text(row.action), defLoc, row.prio, row.prioAlt, row.type,
                       row.mask, row.newMode, 0, Text(row.transform), nullptr, std::move(ends));
  return op;
}

}  // namespace kl::rows
