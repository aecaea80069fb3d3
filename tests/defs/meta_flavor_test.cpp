/*
 * Pins down what MetaFlavor::Init puts into a flavor: operator rows, settings lists, command rows
 * and name rules, followed by its refusals, key look-up and Release. DefaultFlavor builds a flavor
 * next to the one that InitCPU has already added, so rows that a CPU type contributes do not show
 * up. The golden tests hand literal rows to ExpectRows, which checks count, order and fields
 * through the fixture's ExpectOperator. Where boxes matter, the RecordingPlatform is created
 * before the flavor, so messages raised while building are caught too.
 */
#include "defs/meta_flavor.h"

#include <gtest/gtest.h>

#include "defs/defs_fixture.h"
#include "support/recording_platform.h"

namespace kl {
namespace {

using test::BuiltCPU;
using test::Field;
using test::Names;
using test::OperatorScope;
using test::RecordingPlatform;
using test::U8;

// Expected DefLocation of the rows that Init creates. It is made of the CPU name and the flavor
// name, so it fits only a flavor "Default" on a CPU "6502".
const Text kDefaultPath = u"Meta.CPUs[\"6502\"].Flavors[\"Default\"]";

// A Default flavor without the 6502 additions, built for a CPU named "6502".
struct DefaultFlavor {
  // The order of these members matters. They are initialised from top to bottom, and the last
  // initialiser calls Init on the two above it. Destruction runs the other way, so the CPU, which
  // Init receives as a raw pointer, outlives the flavor.
  CPURef cpu = BuiltCPU(u"6502");
  // Never added to the CPU's flavors list, so its name does not clash with the "Default" flavor
  // that is already there.
  MetaFlavorRef flavor = std::make_shared<MetaFlavor>();
  Truth built = flavor->Init(cpu.get(), u"Default");
};

using GoldenOperator = test::OperatorFields;

// A failed ASSERT leaves only this function, and the calling test goes on with its next list. One
// run can thus report several wrong lists.
void ExpectRows(const UserListRef& list, const std::vector<GoldenOperator>& want, const Text& defLoc) {
  ASSERT_TRUE(list);
  // Must come before the loop, which uses one index for both sequences.
  ASSERT_EQ(list->count(), static_cast<std::int32_t>(want.size()));
  for (size_t i = 0; i < want.size(); ++i) {
    auto op = As<UserOperator>(list->Item(static_cast<std::int32_t>(i)));
    ASSERT_TRUE(op) << i;
    SCOPED_TRACE("row " + std::to_string(i) + " " + want[i].text);
    test::ExpectOperator(*op, want[i], defLoc);
    // Making a std::string compares the characters; two const char pointers would compare
    // addresses. The string opener is left out because it has an Ends list, which
    // StringOpenerEndsListSharesTheTreeRule checks.
    if (want[i].role != std::string("String_Begin")) {
      EXPECT_EQ(op->Ends, nullptr);
    }
  }
}

// Makes one row per character of digits, with prio used for both priorities. For example "oq" with
// nval(v1,8) and 62 gives a row "o" and a row "q", each with priorities 62 and 62 and an empty
// transform.
std::vector<GoldenOperator> DigitRows(const char* role, const char* action, Int16 prio, std::int32_t type,
                                      std::int32_t mask, std::int32_t newMode, const char* digits) {
  std::vector<GoldenOperator> rows;
  for (const char* d = digits; *d; ++d)
    rows.push_back({std::string(1, *d), role, action, prio, prio, type, mask, newMode});
  return rows;
}

TEST(DefaultFlavor, OperatorTreeHasSixScopesInOrder) {
  RecordingPlatform rp;
  DefaultFlavor d;
  ASSERT_EQ(d.built, True);
  EXPECT_TRUE(rp.boxes.empty());
  auto tree = test::OperatorTree(*d.flavor);
  ASSERT_TRUE(tree && tree->root);
  EXPECT_EQ(Names(tree->root->Kids()),
            (std::vector<std::string>{"void", "prefix", "value", "suffix", "binary", "trinary"}));
  // Adding the child scopes must leave the root as the current scope.
  EXPECT_EQ(tree->scope(), tree->root);
  // Operators live in the child scopes only; the root's own list stays empty.
  EXPECT_EQ(tree->root->List()->count(), 0);
  struct Count {
    const char16_t* scope;
    std::int32_t rows;
  } counts[] = {{u"void", 0},    {u"prefix", 1}, {u"value", 10},
                {u"suffix", 26}, {u"binary", 5}, {u"trinary", 0}};
  // The 26 suffix rows are 10 digits, 6 hex digits, 4 Roman digits, 2 radix 8 letters, one letter
  // each for radix 10 and 16, and 2 quote rows.
  for (const auto& c : counts) EXPECT_EQ(OperatorScope(*d.flavor, c.scope)->count(), c.rows) << U8(c.scope);
}

TEST(DefaultFlavor, OperatorRowsGolden) {
  RecordingPlatform rp;
  DefaultFlavor d;
  ASSERT_EQ(d.built, True);
  const MetaFlavor& f = *d.flavor;
  // The opener is the one row here whose two priorities differ, 70 and 4. The 4 is also the
  // priority of String_End. Its new mode 8 equals the mask of the two quote rows in the suffix
  // scope, while its own mask is 1.
  ExpectRows(OperatorScope(f, u"prefix"),
             {{"\"", "String_Begin", "push \"\";let(mode,and(mode,not(mode.source)));let(valPhase,0)", 70, 4,
               2, 1, 8}},
             kDefaultPath);
  // A leading digit has new mode 3, which shares bit 2 with the mask of the suffix digits below.
  // It shares no bit with the quote rows, whose mask is 8.
  ExpectRows(OperatorScope(f, u"value"),
             DigitRows("Digit", "q.push(nval);v.push(now))", 61, 3, 3, 3, "0123456789"), kDefaultPath);
  // The groups are appended in the order in which the flavor must list them. No letter occurs in
  // two groups, which matters because keys ignore case: a lower-case radix letter "b" would have
  // the same key as the hex digit "B".
  std::vector<GoldenOperator> suffix = DigitRows("Digit", "concat(v1,now)", 67, 4, 2, 0, "0123456789");
  for (auto& r : DigitRows("Hex_Digit", "concat(v1,now)", 67, 4, 2, 0, "ABCDEF")) suffix.push_back(r);
  for (auto& r : DigitRows("Roman_Digit", "concat(v1,now)", 67, 4, 2, 0, "ilmv")) suffix.push_back(r);
  for (auto& r : DigitRows("Radix_Suffix_8", "nval(v1,8)", 62, 4, 2, 0, "oq")) suffix.push_back(r);
  suffix.push_back({"t", "Radix_Suffix_10", "nval(v1,10)", 62, 62, 4, 2, 0});
  suffix.push_back({"h", "Radix_Suffix_16", "nval(v1,16)", 62, 62, 4, 2, 0});
  suffix.push_back({"\"\"", "Double_Quote", "concat(v1,'\"')", 64, 64, 4, 8, 0});
  suffix.push_back({"\"", "String_End", "", 4, 4, 4, 8, 0});
  ExpectRows(OperatorScope(f, u"suffix"), suffix, kDefaultPath);
  ExpectRows(OperatorScope(f, u"binary"),
             {
                 {"+", "Add", "let(v0,add(v2,v1));;pop v1;pop v1", 38, 38, 5, 1, 0},
                 {"-", "Subtract", "let(v0,sub(v2,v1));;pop v1;pop v1", 38, 38, 5, 1, 0},
                 {"*", "Multiply", "let(v0,mult(v2,v1));pop v1;pop v1", 42, 42, 5, 1, 0},
                 {"/", "IntDivide", "let(v0,idiv(v2,v1));pop v1;pop v1", 42, 42, 5, 1, 0},
                 {"|", "Bitwise_Or", "let(v0,or(v2,v1));pop v1;pop v1", 26, 26, 5, 1, 0},
             },
             kDefaultPath);
  ExpectRows(As<UserList>(Field(f, u"Parameter")->Item(u"ListItems")),
             {{",", "Item_Seperator", "end", 8, 8, 4, 1, 0}}, kDefaultPath);
  ExpectRows(f.Blanks, {{" ", "Blank", "", 68, 68, 1, 1, 0}, {"\t", "Blank", "", 68, 68, 1, 1, 0}},
             kDefaultPath);
  // The pair "\r\n" is expected ahead of its single characters, and ExpectRows fails if that order
  // changes.
  ExpectRows(f.NewLines,
             {
                 {"\r\n", "New_Line", "end", 3, 3, 1, 0, 0},
                 {"\r", "New_Line", "end", 3, 3, 1, 0, 0},
                 {"\n", "New_Line", "end", 3, 3, 1, 0, 0},
                 {"\f", "New_Line", "end", 3, 3, 1, 0, 0},
             },
             kDefaultPath);
  // These lists must exist even though they hold no rows; count is called on each without a null
  // check.
  for (const UserListRef& empty : {f.MultiOps, f.ExtendLines, f.EOFs}) EXPECT_EQ(empty->count(), 0);
  EXPECT_TRUE(rp.boxes.empty());
}

TEST(DefaultFlavor, StringOpenerEndsListSharesTheTreeRule) {
  RecordingPlatform rp;
  DefaultFlavor d;
  auto opener = As<UserOperator>(OperatorScope(*d.flavor, u"prefix")->Item(0));
  ASSERT_TRUE(opener && opener->Ends);
  // The list shares the rule object of the operator tree, so a quote, which is a legal operator
  // name there, is a legal name here as well.
  EXPECT_EQ(opener->Ends->mkeys->mRule, test::OperatorTree(*d.flavor)->rule);
  ASSERT_EQ(opener->Ends->count(), 1);
  auto term = As<UserDatum>(opener->Ends->Item(0));
  ASSERT_TRUE(term);
  EXPECT_EQ(term->Name(), u"\"");
  ASSERT_TRUE(term->value.IsInt16());
  // The same 4 as the opener's second priority and the priority of the String_End row.
  EXPECT_EQ(term->value.int16(), 4);
  EXPECT_EQ(term->DefLocation, kDefaultPath);
}

TEST(DefaultFlavor, SameTextInTwoScopes) {
  RecordingPlatform rp;
  DefaultFlavor d;
  // A digit that starts a number and one that continues it are separate rows in separate scopes,
  // with their own type and action. A look-up for "0" must therefore name the scope.
  auto value0 = As<UserOperator>(OperatorScope(*d.flavor, u"value")->Item(u"0"));
  auto suffix0 = As<UserOperator>(OperatorScope(*d.flavor, u"suffix")->Item(u"0"));
  ASSERT_TRUE(value0 && suffix0);
  EXPECT_NE(value0, suffix0);
  EXPECT_EQ(value0->mType, otValue);
  EXPECT_EQ(suffix0->mType, otSuffix);
  // Lower-case suffix letters are keyed upper case.
  EXPECT_EQ(OperatorScope(*d.flavor, u"suffix")->Item(u"H")->Name(), u"h");
}

TEST(DefaultFlavor, SettingsListsGolden) {
  RecordingPlatform rp;
  DefaultFlavor d;
  const MetaFlavor& f = *d.flavor;
  // The settings list: 15 entries in order, each the member object itself.
  ASSERT_TRUE(f.Item(u"Radix"));
  std::vector<std::string> keys;
  auto settings = std::vector<std::pair<const char16_t*, ObjRef>>{
      {u"ModCPU", nullptr},        {u"NowCPU", f.NowCPU},           {u"BlankLine", f.BlankLine},
      {u"Radix", f.Radix},         {u"LineNumber", f.LineNumber},   {u"Identifier", f.Identifier},
      {u"Operation", f.Operation}, {u"Parameter", f.Parameter},     {u"Scope", f.scope},
      {u"Comment", f.Comment},     {u"Blanks", f.Blanks},           {u"MultiOps", f.MultiOps},
      {u"NewLines", f.NewLines},   {u"ExtendLines", f.ExtendLines}, {u"EOFs", f.EOFs},
  };
  // Compares identity. For ModCPU the expected null would also come back for an unknown key; the
  // check for no boxes further down tells the two apart.
  for (const auto& [key, member] : settings) EXPECT_EQ(f.Item(key), member) << U8(key);
  EXPECT_EQ(f.NowCPU, d.cpu->CPUset);
  EXPECT_EQ(f.Radix->GetValue().int16(), 10);
  EXPECT_EQ(f.BlankLine->GetValue().int16(), 0);
  EXPECT_TRUE(rp.boxes.empty());

  struct Entry {
    const char16_t* list;
    const char16_t* key;
    std::string want;  // FormatDatum of a box, "Text:" and the value of a UserDatum, or the class name
  } entries[] = {
      {u"LineNumber", u"Use", "Integer 0"},
      {u"LineNumber", u"Validate", "Boolean 0"},
      {u"Identifier", u"PrefixSpace", "Integer 0"},
      {u"Identifier", u"SearchOrder",
       "Text:MiniMacs,Labels,Variables,Functions,Macros,Structures,Segments,Scopes"},
      {u"Identifier", u"Commands", "ScopeRoot"},
      {u"Identifier", u"VariableAsLabel", "Integer 0"},
      {u"Identifier", u"LabelAsVariable", "Integer -1"},
      {u"Operation", u"Column1", "Integer 0"},
      {u"Operation", u"PrefixSpace", "Integer 1"},
      {u"Operation", u"SearchOrder", "Text:Macros,PsudoOps,Directives,Mnemonics,Commands"},
      {u"Operation", u"Directives", "ScopeRoot"},
      {u"Operation", u"PsudoOps", "ScopeRoot"},
      {u"Parameter", u"PrefixSpace", "Integer 1"},
      {u"Parameter", u"SearchOrder",
       "Text:Labels,Variables,Registers,Flags,Structures,Segments,Scopes,Functions"},
      {u"Parameter", u"Operators", "ScopeRoot"},
      {u"Parameter", u"Functions", "ScopeRoot"},
      {u"Parameter", u"ListBegins", "UserList"},
      {u"Parameter", u"ArgOps", "UserList"},
      {u"Scope", u"Column1", "Integer 0"},
      {u"Scope", u"AfterOp", "Integer 0"},
      {u"Scope", u"Symbols", "UserList"},
      {u"Comment", u"Auto", "Boolean 0"},
      {u"Comment", u"EOLs", "UserList"},
      {u"Comment", u"Blocks", "UserList"},
  };
  for (const auto& e : entries) {
    SCOPED_TRACE(U8(e.list) + "." + U8(e.key));
    ObjRef item = Field(f, e.list)->Item(e.key);
    ASSERT_TRUE(item);
    // The entries are of different classes, so the form of the check follows from the cast that
    // succeeds. A box is compared by its formatted value, a row by name, text and origin, and a
    // tree or list just by its class name.
    if (auto box = As<MetaData>(item)) {
      EXPECT_EQ(U8(FormatDatum(box->GetValue())), e.want);
    } else if (auto row = As<UserDatum>(item)) {
      EXPECT_EQ(row->Name(), u"SearchOrder");
      EXPECT_EQ(test::Show(row->value), e.want);
      EXPECT_EQ(row->DefLocation, kDefaultPath);
    } else {
      EXPECT_EQ(U8(item->ClassName()), e.want);
    }
  }
  // The boxed members and the entries in "Identifier" are the same objects.
  EXPECT_EQ(Field(f, u"Identifier")->Item(u"VariableAsLabel"), f.VariableAsLabel);
  EXPECT_EQ(Field(f, u"Identifier")->Item(u"LabelAsVariable"), f.LabelAsVariable);
  for (const char16_t* key : {u"ListBegins", u"ArgOps"}) {
    EXPECT_EQ(As<UserList>(Field(f, u"Parameter")->Item(key))->count(), 0);
  }
  EXPECT_TRUE(rp.boxes.empty());
}

TEST(DefaultFlavor, CommandRowsGolden) {
  RecordingPlatform rp;
  DefaultFlavor d;
  auto commands = As<ScopeRoot>(Field(*d.flavor, u"Identifier")->Item(u"Commands"));
  ASSERT_TRUE(commands && commands->root);
  EXPECT_EQ(commands->Name(), u"Commands");
  EXPECT_EQ(commands->scope(), commands->root);
  EXPECT_EQ(commands->rule->labelType, ltCommands);
  struct Row {
    const char* name;
    const char* role;
    const char* action;
  } want[] = {
      {"#define", "Make_MiniMac", "__d.Assign_MiniMac(arg0,arg1)"},
      {"#if", "If_Begin", "__s.IfStack.Push(arg0)"},
      {"#elseif", "If_Again",
       "if(__s.IfStack.Top EQ 0,Let(__s.IfStack.Top,arg0 NE 0),Let(__s.IfStack.Top,+1))"},
      {"#else", "Else_Begin", "if(__s.IfStack.Top EQ 0,Let(__s.IfStack.Top,-1),Let(__s.IfStack.Top,+2))"},
      {"#endif", "If_End", "__s.IfStack.Pop"},
      {"#include", "Include", "__s.SourceNest.Push arg0"},
      {"#ifdef", "If_Def", "__s.IfStack.Push(IsDef(arg0))"},
      {"#ifndef", "If_Not_Def", "__s.IfStack.Push(Not(IsDef(arg0)))"},
      {"#ifldef", "If_Label_Def", "__s.IfStack.Push(IsLabelDef(arg0))"},
  };
  const UserListRef& list = commands->root->List();
  // Guards the fixed bound of the loop, which matches the nine rows of want.
  ASSERT_EQ(list->count(), 9);
  for (std::int32_t i = 0; i < 9; ++i) {
    auto row = As<UserDatum>(list->Item(i));
    ASSERT_TRUE(row);
    EXPECT_EQ(U8(row->Name()), want[i].name);
    EXPECT_EQ(U8(row->location), want[i].role);
    EXPECT_EQ(test::Show(row->value), std::string("Text:") + want[i].action);
    // In a fresh row the default equals the current value.
    EXPECT_EQ(test::Show(row->DefValue), std::string("Text:") + want[i].action);
    EXPECT_EQ(row->DefLocation, kDefaultPath);
  }
  // Both trees are present but empty, and each carries the key it is registered under as its own
  // name.
  for (const char16_t* tree : {u"Directives", u"PsudoOps"}) {
    auto t = As<ScopeRoot>(Field(*d.flavor, u"Operation")->Item(tree));
    EXPECT_EQ(t->root->List()->count(), 0);
    EXPECT_EQ(t->Name(), tree);
  }
  EXPECT_EQ(As<ScopeRoot>(Field(*d.flavor, u"Parameter")->Item(u"Functions"))->root->List()->count(), 0);
}

TEST(DefaultFlavor, NameRulesGolden) {
  RecordingPlatform rp;
  DefaultFlavor d;
  const MetaFlavor& f = *d.flavor;
  struct Rule {
    const char16_t* list;
    const char16_t* key;
    std::string first;
    std::string extra;
    // Plain numbers again. Functions and Operators carry 2, the same type as Label, so the number
    // alone does not tell these entries apart.
    std::int32_t labelType;
  } rules[] = {
      {u"Identifier", u"Commands", ".*#", "0123456789", 7},
      {u"Identifier", u"Label", "", "0123456789", 2},
      {u"Identifier", u"Variable", "", "0123456789", 3},
      {u"Identifier", u"Function", "", "0123456789", 13},
      {u"Identifier", u"Segment", "", "0123456789", 16},
      {u"Identifier", u"Scope", "", "0123456789", 15},
      {u"Identifier", u"MiniMac", "", "0123456789", 1},
      {u"Operation", u"Directives", ".#", "0123456789", 6},
      {u"Operation", u"PsudoOps", ".#", "0123456789", 5},
      {u"Operation", u"Macro", "", "0123456789", 4},
      {u"Operation", u"Structure", "", "0123456789", 14},
      {u"Parameter", u"Functions", ".#", "0123456789(<[{'`\"", 2},
      {u"Parameter", u"Operators", U8(OperatorChars()), U8(OperatorChars()), 2},
  };
  for (const auto& r : rules) {
    SCOPED_TRACE(U8(r.key));
    // Some entries are bare rules and others are trees; RuleOf returns the tree's rule for the
    // latter, so one table covers both.
    NameRuleRef rule = test::RuleOf(f, r.list, r.key);
    ASSERT_TRUE(rule);
    // For Operators the expected text is taken from OperatorChars itself, so this proves only that
    // the rule uses it. The next test checks the characters.
    EXPECT_EQ(U8(rule->FirstExtra), r.first);
    EXPECT_EQ(U8(rule->ExtraChars), r.extra);
    EXPECT_EQ(rule->labelType, r.labelType);
    EXPECT_EQ(rule->labelCase, 2);
    EXPECT_EQ(rule->MaxChars, 255);
  }
  // Commands: a letter, "#", "." or "*" first; then letters and digits only.
  auto commands = test::RuleOf(f, u"Identifier", u"Commands");
  for (const char16_t* ok : {u"#x1", u".x", u"*x", u"ab9"})
    EXPECT_EQ(commands->IsNameValid(ok), True) << U8(ok);
  // "#" counts only as a first character, so "#a#" fails at its end. Digits count only after the
  // first, so "9a" fails where "ab9" passes. The underscore is in neither set.
  for (const char16_t* bad : {u"_x", u"9a", u"#a#", u"a_b"})
    EXPECT_EQ(commands->IsNameValid(bad), False) << U8(bad);
}

TEST(DefaultFlavor, OperatorCharsAreTheNonLetters) {
  const Text& chars = OperatorChars();
  // 47 agrees with four control characters plus the 43 printable ASCII characters that are not
  // letters (95 less 52).
  ASSERT_EQ(chars.size(), 47u);
  EXPECT_EQ(chars.substr(0, 5), Text(u"\r\n\t\f "));
  EXPECT_EQ(chars.back(), u'~');
  for (char16_t c : chars) EXPECT_FALSE(IsAsciiLetter(c));
  EXPECT_NE(chars.find(u'0'), Text::npos);
}

TEST(MetaFlavorInit, RefusalsAndTheirOrder) {
  RecordingPlatform rp;
  auto cpu = BuiltCPU(u"6502");
  rp.Clear();
  MetaFlavor noCpu;
  // Both arguments are bad here, yet a single box about the CPU appears, so the CPU is checked
  // before the name and the first refusal ends the call.
  EXPECT_EQ(noCpu.Init(nullptr, u""), False);
  EXPECT_EQ(rp.Texts(), std::vector<std::string>{"Missing CPU for flavor"});
  rp.Clear();
  // The same object is used again: a refused Init leaves it unset, so this call gets as far as the
  // name check and does not report "already init".
  EXPECT_EQ(noCpu.Init(cpu.get(), u""), False);
  EXPECT_EQ(rp.Texts(), std::vector<std::string>{"Missing Name for flavor"});
  rp.Clear();

  MetaFlavor f;
  ASSERT_EQ(f.Init(cpu.get(), u"Default"), True);
  EXPECT_EQ(f.Name(), u"Default");
  EXPECT_EQ(f.MetaPath(), kDefaultPath);
  EXPECT_EQ(f.Custom(), False);
  auto radix = f.Radix;
  // A flavor can be initialised once. The refusal has to come before anything is changed, as the
  // unchanged name and the identical Radix object show.
  EXPECT_EQ(f.Init(cpu.get(), u"Other"), False);
  EXPECT_EQ(rp.Texts(), std::vector<std::string>{"Flavor Other already init for CPU 6502"});
  EXPECT_EQ(f.Name(), u"Default");
  EXPECT_EQ(f.Radix, radix);
}

TEST(MetaFlavorInit, AnyNameGivesItsOwnPath) {
  RecordingPlatform rp;
  auto cpu = BuiltCPU(u"8080");
  MetaFlavor f;
  // The standard rows do not depend on the name "Default"; another name gets its Blanks too,
  // marked with its own path.
  ASSERT_EQ(f.Init(cpu.get(), u"Alt"), True);
  const Text path = u"Meta.CPUs[\"8080\"].Flavors[\"Alt\"]";
  EXPECT_EQ(f.MetaPath(), path);
  EXPECT_EQ(As<UserOperator>(f.Blanks->Item(0))->DefLocation, path);
}

TEST(MetaFlavorItem, KeysAndMisses) {
  RecordingPlatform rp;
  DefaultFlavor d;
  const MetaFlavor& f = *d.flavor;
  rp.Clear();
  EXPECT_EQ(f.Item(u"Scope"), f.Item(u"scope"));
  EXPECT_EQ(f.Item(u"Scope"), f.scope);
  // A known key whose entry is empty: null without a box.
  EXPECT_EQ(f.Item(u"ModCPU"), nullptr);
  EXPECT_TRUE(rp.boxes.empty());
  // VariableAsLabel is a member of the flavor, but its entry sits in the "Identifier" list. At the
  // top level the key is unknown and raises a box.
  EXPECT_EQ(f.Item(u"VariableAsLabel"), nullptr);
  EXPECT_EQ(rp.Texts(), std::vector<std::string>{"MetaList Bad Name"});
}

TEST(MetaFlavorRelease, LeavesTheCpuTablesIntact) {
  RecordingPlatform rp;
  DefaultFlavor d;
  auto mnemonics = d.cpu->CPUset->Mnemonics;
  // Counted before the release, to show later that the flavor let go of the CPU's tables without
  // emptying them.
  const std::int32_t rows = mnemonics->root->List()->count();
  // Keeps the list alive after the flavor drops it, so its being emptied can be observed.
  auto blanks = d.flavor->Blanks;
  d.flavor->Release();
  EXPECT_EQ(d.flavor->NowCPU, nullptr);
  EXPECT_EQ(d.flavor->Name(), u"");
  EXPECT_EQ(d.flavor->Blanks, nullptr);
  EXPECT_EQ(blanks->count(), 0);  // released
  // The table set belongs to the CPU. Releasing a flavor clears just its own NowCPU reference,
  // since other flavors of that CPU may use the same tables.
  EXPECT_EQ(d.cpu->CPUset->Mnemonics, mnemonics);
  EXPECT_EQ(mnemonics->root->List()->count(), rows);
  EXPECT_EQ(d.cpu->Item(u"Mnemonics"), mnemonics);
  rp.Clear();
  // After Release even a known key gives null, and it does so without a box.
  EXPECT_EQ(d.flavor->Item(u"Radix"), nullptr);
  d.flavor->Release();
  EXPECT_TRUE(rp.boxes.empty());
  MetaFlavor never;
  // Release must also cope with a flavor that never went through Init.
  never.Release();
}

}  // namespace
}  // namespace kl
