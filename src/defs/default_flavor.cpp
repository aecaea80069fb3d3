// The Default dialect: settings of the statement fields, the "#" commands, the
// expression operators, the list separator, the blanks and the line ends.
#include "core/platform.h"
#include "core/scope_tree.h"
#include "core/user_datum.h"
#include "defs/meta_flavor.h"
#include "defs/operator_rows.h"

namespace kl {

namespace {

using rows::OperatorRow;

// clang-format off
constexpr rows::PsudoOpRow kCommands[] = {
    {u"#define", u"Make_MiniMac", u"__d.Assign_MiniMac(arg0,arg1)"},
    {u"#if", u"If_Begin", u"__s.IfStack.Push(arg0)"},
    {u"#elseif", u"If_Again", u"if(__s.IfStack.Top EQ 0,Let(__s.IfStack.Top,arg0 NE 0),Let(__s.IfStack.Top,+1))"},
    {u"#else", u"Else_Begin", u"if(__s.IfStack.Top EQ 0,Let(__s.IfStack.Top,-1),Let(__s.IfStack.Top,+2))"},
    {u"#endif", u"If_End", u"__s.IfStack.Pop"},
    {u"#include", u"Include", u"__s.SourceNest.Push arg0"},
    {u"#ifdef", u"If_Def", u"__s.IfStack.Push(IsDef(arg0))"},
    {u"#ifndef", u"If_Not_Def", u"__s.IfStack.Push(Not(IsDef(arg0)))"},
    {u"#ifldef", u"If_Label_Def", u"__s.IfStack.Push(IsLabelDef(arg0))"},
};
// clang-format on

// text, held in, RoleTag, ActionText, Priority, PrioAlt, OpType, ModeMask, NewMode,
// Transform, Ends, one row per character.
// clang-format off
constexpr OperatorRow kOperators[] = {
    {u"\"", u"prefix", u"String_Begin", u"push \"\";let(mode,and(mode,not(mode.source)));let(valPhase,0)", 70, 4, 2, 1, 8, u"", u"\"", false},
    {u"0123456789", u"value", u"Digit", u"q.push(nval);v.push(now))", 61, 61, 3, 3, 3, u"", u"", true},
    {u"0123456789", u"suffix", u"Digit", u"concat(v1,now)", 67, 67, 4, 2, 0, u"", u"", true},
    {u"ABCDEF", u"suffix", u"Hex_Digit", u"concat(v1,now)", 67, 67, 4, 2, 0, u"", u"", true},
    {u"ilmv", u"suffix", u"Roman_Digit", u"concat(v1,now)", 67, 67, 4, 2, 0, u"", u"", true},
    {u"oq", u"suffix", u"Radix_Suffix_8", u"nval(v1,8)", 62, 62, 4, 2, 0, u"", u"", true},
    {u"t", u"suffix", u"Radix_Suffix_10", u"nval(v1,10)", 62, 62, 4, 2, 0, u"", u"", false},
    {u"h", u"suffix", u"Radix_Suffix_16", u"nval(v1,16)", 62, 62, 4, 2, 0, u"", u"", false},
    {u"\"\"", u"suffix", u"Double_Quote", u"concat(v1,'\"')", 64, 64, 4, 8, 0, u"", u"", false},
    {u"\"", u"suffix", u"String_End", u"", 4, 4, 4, 8, 0, u"", u"", false},
    {u"+", u"binary", u"Add", u"let(v0,add(v2,v1));;pop v1;pop v1", 38, 38, 5, 1, 0, u"", u"", false},
    {u"-", u"binary", u"Subtract", u"let(v0,sub(v2,v1));;pop v1;pop v1", 38, 38, 5, 1, 0, u"", u"", false},
    {u"*", u"binary", u"Multiply", u"let(v0,mult(v2,v1));pop v1;pop v1", 42, 42, 5, 1, 0, u"", u"", false},
    {u"/", u"binary", u"IntDivide", u"let(v0,idiv(v2,v1));pop v1;pop v1", 42, 42, 5, 1, 0, u"", u"", false},
    {u"|", u"binary", u"Bitwise_Or", u"let(v0,or(v2,v1));pop v1;pop v1", 26, 26, 5, 1, 0, u"", u"", false},
    {u",", u"ListItems", u"Item_Seperator", u"end", 8, 8, 4, 1, 0, u"", u"", false},
    {u" ", u"Blanks", u"Blank", u"", 68, 68, 1, 1, 0, u"", u"", false},
    {u"\t", u"Blanks", u"Blank", u"", 68, 68, 1, 1, 0, u"", u"", false},
    {u"\r\n", u"NewLines", u"New_Line", u"end", 3, 3, 1, 0, 0, u"", u"", false},
    {u"\r", u"NewLines", u"New_Line", u"end", 3, 3, 1, 0, 0, u"", u"", false},
    {u"\n", u"NewLines", u"New_Line", u"end", 3, 3, 1, 0, 0, u"", u"", false},
    {u"\f", u"NewLines", u"New_Line", u"end", 3, 3, 1, 0, 0, u"", u"", false},
};
// clang-format on

// The child scopes of the "Operators" tree, one per OpType, in order.
constexpr TextView kOpTypeScopes[] = {u"void", u"prefix", u"value", u"suffix", u"binary", u"trinary"};

std::shared_ptr<MetaData> BoxInt(Int16 v) {
  return MetaData::Box(Datum::Integer(v));
}
std::shared_ptr<MetaData> BoxFalse() {
  return MetaData::Box(Datum::TruthValue(False));
}

// The given characters are appended to those a new NameRule starts with, so empty arguments keep
// its defaults and set just the label type. rows::NewOperatorRule differs: it overwrites both
// character sets. Each call makes a separate rule, so widening one later does not change another.
NameRuleRef NewRule(std::int32_t labelType, TextView firstExtra = u"", TextView extraChars = u"") {
  auto rule = std::make_shared<NameRule>();
  rule->labelType = labelType;
  rule->FirstExtra += firstExtra;
  rule->ExtraChars += extraChars;
  return rule;
}

// A named tree made current at its root; nullptr after "No root scope!".
ScopeRootRef NewTree(const Text& name, NameRuleRef rule) {
  auto tree = std::make_shared<ScopeRoot>();
  tree->Init(name, std::move(rule), nullptr);
  if (!tree->root) {
    MsgBox(u"No root scope!");
    return nullptr;
  }
  tree->SetScope(tree->root);
  return tree;
}

// The whole comma-separated order is stored as one text value in a row named SearchOrder. It is
// not split here, so the sequence of names inside the text is the setting.
UserDatumRef SearchOrder(TextView order, const Text& defLoc) {
  auto row = std::make_shared<UserDatum>();
  row->Define(u"SearchOrder", Datum::FromText(Text(order)), defLoc);
  return row;
}

// Defines and adds every row of the table held in `list`; false at the first
// Define that fails when `tested`. The adds themselves are not tested.
bool AddRows(TextView list, const UserListRef& target, const Text& defLoc, bool tested) {
  // The table is scanned in full for each list name, and rows keep their table order within the
  // list. For "suffix" the lines give 10 digits, 6 and 4 letters, 2 radix marks from "oq", then
  // "t", "h" and two quote rows, 26 in all. A name with no lines, such as "void" or "trinary",
  // adds nothing and still returns true.
  for (const OperatorRow& row : kOperators) {
    if (row.list != list) continue;
    for (const Text& text : rows::RowTexts(row)) {
      UserListRef ends;
      if (!row.ends.empty()) {
        // The terminator list takes the target's own rule, so the target must be initialised
        // before rows are added. The one line that needs it is the opening quote: its terminator
        // is a quote with value 4, the opener's prioAlt, which is also the priority of String_End.
        ends = rows::NewEndsList(target->mkeys->mRule, row.ends, row.prioAlt, defLoc, True);
      }
      Truth defined = False;
      auto op = rows::DefineRow(row, text, defLoc, std::move(ends), defined);
      // A failed Define stops a tested fill, with the earlier rows left in the list; an untested
      // fill goes on and adds the row anyway.
      if (tested && defined != True) return false;
      target->Add(op, False);
    }
  }
  return true;
}

}  // namespace

// Each setting is made and put into settings_ under its key, section by section. A False return
// leaves everything built so far in place, settings_ included, so calling Init again on the same
// object is refused. metaPath_ must be set before the call, since the rows take it as their
// defining location.
Truth MetaFlavor::BuildDefault(const CPU& aCPU) {
  const Text& loc = metaPath_;

  // 1. The settings list and the plain settings.
  settings_ = std::make_shared<MetaList>();
  settings_->Add(Datum::Nothing(), u"ModCPU");
  // This shares the CPU's set rather than copying it, so tables added to that set later are seen
  // here too. The pointer is taken once: giving the CPU a different set afterwards would not reach
  // this flavor.
  NowCPU = aCPU.CPUset;
  settings_->Add(Datum::Obj(NowCPU), u"NowCPU");
  BlankLine = BoxInt(0);
  settings_->Add(Datum::Obj(BlankLine), u"BlankLine");
  Radix = BoxInt(10);
  settings_->Add(Datum::Obj(Radix), u"Radix");

  // 3. Line numbers.
  LineNumber = std::make_shared<MetaList>();
  LineNumber->Add(Datum::Obj(BoxInt(0)), u"Use");
  LineNumber->Add(Datum::Obj(BoxFalse()), u"Validate");
  settings_->Add(Datum::Obj(LineNumber), u"LineNumber");

  // 4. The label field and the "#" commands.
  Identifier = std::make_shared<MetaList>();
  Identifier->Add(Datum::Obj(BoxInt(0)), u"PrefixSpace");
  Identifier->Add(
      Datum::Obj(SearchOrder(u"MiniMacs,Labels,Variables,Functions,Macros,Structures,Segments,Scopes", loc)),
      u"SearchOrder");
  // The extra first characters are there for names such as "#define". The rows are added with name
  // checking, and one refused command makes the whole build fail.
  ScopeRootRef commands = NewTree(u"Commands", NewRule(ltCommands, u".*#"));
  if (!commands) return False;
  if (!rows::AddPsudoOpRows(commands->root->List(), kCommands, loc)) return False;
  Identifier->Add(Datum::Obj(commands), u"Commands");
  // The entries from here to "MiniMac" are bare rules without a tree: they govern how user names
  // of each kind may be spelt, and the names themselves are not stored in them.
  Identifier->Add(Datum::Obj(NewRule(ltLabels)), u"Label");
  Identifier->Add(Datum::Obj(NewRule(ltVariables)), u"Variable");
  Identifier->Add(Datum::Obj(NewRule(ltFunctions)), u"Function");
  Identifier->Add(Datum::Obj(NewRule(ltSegments)), u"Segment");
  Identifier->Add(Datum::Obj(NewRule(ltScope)), u"Scope");
  Identifier->Add(Datum::Obj(NewRule(ltMiniMacs)), u"MiniMac");
  VariableAsLabel = BoxInt(0);
  Identifier->Add(Datum::Obj(VariableAsLabel), u"VariableAsLabel");
  LabelAsVariable = BoxInt(-1);
  Identifier->Add(Datum::Obj(LabelAsVariable), u"LabelAsVariable");
  settings_->Add(Datum::Obj(Identifier), u"Identifier");

  // 5. The operation field: directives and pseudo-operations (filled by the CPU).
  Operation = std::make_shared<MetaList>();
  Operation->Add(Datum::Obj(BoxInt(0)), u"Column1");
  Operation->Add(Datum::Obj(BoxInt(1)), u"PrefixSpace");
  Operation->Add(Datum::Obj(SearchOrder(u"Macros,PsudoOps,Directives,Mnemonics,Commands", loc)),
                 u"SearchOrder");
  // This tree and PsudoOps below start with no rows, but their rules already take "." and "#" as
  // first characters, ready for names such as ".byte".
  ScopeRootRef directives = NewTree(u"Directives", NewRule(ltDirectives, u".#"));
  if (!directives) return False;
  Operation->Add(Datum::Obj(directives), u"Directives");
  ScopeRootRef psudoOps = NewTree(u"PsudoOps", NewRule(ltPsudoOps, u".#"));
  if (!psudoOps) return False;
  Operation->Add(Datum::Obj(psudoOps), u"PsudoOps");
  Operation->Add(Datum::Obj(NewRule(ltMacros)), u"Macro");
  Operation->Add(Datum::Obj(NewRule(ltStructures)), u"Structure");
  settings_->Add(Datum::Obj(Operation), u"Operation");

  // 6. The operand field: the operator tree, functions, list separators.
  Parameter = std::make_shared<MetaList>();
  Parameter->Add(Datum::Obj(BoxInt(1)), u"PrefixSpace");
  Parameter->Add(Datum::Obj(SearchOrder(u"Labels,Variables,Registers,Flags,"
                                        u"Structures,Segments,Scopes,Functions",
                                        loc)),
                 u"SearchOrder");
  ScopeRootRef operators = NewTree(u"Operators", rows::NewOperatorRule());
  if (!operators) return False;
  for (TextView child : kOpTypeScopes) {
    // The previous pass left its child current, so each pass goes back to the root before the next
    // child is made there.
    operators->SetScope(operators->root);
    ScopeNodeRef node = operators->root->MakeChild(Text(child), nullptr, False);
    if (!node) return False;
    operators->SetScope(node);
    // The child's name is also the list name that picks its rows from kOperators. A scope renamed
    // in one table and not in the other would stay empty without any error.
    if (!AddRows(child, node->List(), loc, true)) return False;
  }
  // After the loop "trinary" is still current, so the tree is set back to its root before it is
  // handed over.
  operators->SetScope(operators->root);
  Parameter->Add(Datum::Obj(operators), u"Operators");
  // The further characters let a function name contain an opening bracket or a quote.
  ScopeRootRef functions = NewTree(u"Functions", NewRule(ltLabels, u".#", u"(<[{'`\""));
  if (!functions) return False;
  Parameter->Add(Datum::Obj(functions), u"Functions");
  Parameter->Add(Datum::Obj(rows::NewOperatorList()), u"ListBegins");
  UserListRef listItems = rows::NewOperatorList();
  if (!AddRows(u"ListItems", listItems, loc, true)) return False;
  Parameter->Add(Datum::Obj(listItems), u"ListItems");
  Parameter->Add(Datum::Obj(rows::NewOperatorList()), u"ArgOps");
  settings_->Add(Datum::Obj(Parameter), u"Parameter");

  // 7. Scope marks (the CPU adds the symbols).
  scope = std::make_shared<MetaList>();
  scope->Add(Datum::Obj(BoxInt(0)), u"Column1");
  scope->Add(Datum::Obj(BoxInt(0)), u"AfterOp");
  scope->Add(Datum::Obj(rows::NewOperatorList()), u"Symbols");
  settings_->Add(Datum::Obj(scope), u"Scope");

  // 8. Comments (the CPU adds the markers).
  Comment = std::make_shared<MetaList>();
  Comment->Add(Datum::Obj(BoxFalse()), u"Auto");
  Comment->Add(Datum::Obj(rows::NewOperatorList()), u"EOLs");
  Comment->Add(Datum::Obj(rows::NewOperatorList()), u"Blocks");
  settings_->Add(Datum::Obj(Comment), u"Comment");

  // 9. Blanks, separators, line ends, continuations, end-of-file marks.
  Blanks = rows::NewOperatorList();
  // The result is dropped because an untested fill cannot return false.
  AddRows(u"Blanks", Blanks, loc, false);
  settings_->Add(Datum::Obj(Blanks), u"Blanks");
  MultiOps = rows::NewOperatorList();
  settings_->Add(Datum::Obj(MultiOps), u"MultiOps");
  NewLines = rows::NewOperatorList();
  // The "\r\n" line has each unset, so it becomes a single two-character row, added ahead of the
  // lone "\r" and "\n" rows.
  AddRows(u"NewLines", NewLines, loc, false);
  settings_->Add(Datum::Obj(NewLines), u"NewLines");
  ExtendLines = rows::NewOperatorList();
  settings_->Add(Datum::Obj(ExtendLines), u"ExtendLines");
  // Starts empty but must exist, because a CPU builder adds to it directly: Init8080 returns False
  // when this list is null.
  EOFs = rows::NewOperatorList();
  settings_->Add(Datum::Obj(EOFs), u"EOFs");
  return True;
}

}  // namespace kl
