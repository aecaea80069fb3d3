/*
 * Compares whole dumps of a scope tree with expected text and checks the counters that dumping
 * leaves on the tree. Each test fills the fixture's tree, or leaves it empty, then calls DumpSym
 * with a line prefix and sometimes a flag that puts a summary line on top. The counters live on
 * the ScopeRoot and outlast a call, so the order of dumps within a test matters. Expected text is
 * built with Lines and Fmt.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "core/kl_utility.h"
#include "core/scope_tree.h"
#include "core/user_list.h"
#include "scope_fixture.h"

namespace kl::test {
namespace {

// Lines joined, each ending in CR LF.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

// Expected values pass through FormatDatum, so these tests pin the layout of a dump and not how a
// number is spelled.
std::string Fmt(const Datum& v) {
  return U8(FormatDatum(v));
}

TEST_F(ScopeTreeTest, EmptyTreeDump) {
  EXPECT_EQ(U8(tree->DumpSym(Text())), Lines({"0 identifier(s) in scope \"\":"}));
  EXPECT_EQ(U8(tree->DumpSym(u"> ", True)),
            Lines({"> 0 defined (0 not); 0 referenced (0 not)", "> 0 identifier(s) in scope \"\":"}));
  EXPECT_EQ(tree->AllCount, 0);

  // Without Init there is no root, so the text is empty. Starting the counters at 3 makes the
  // zeros below show that they are cleared even on this path.
  ScopeRoot bare;
  bare.AllCount = bare.DefCount = bare.RefCount = 3;
  EXPECT_EQ(bare.DumpSym(Text(), True), Text());
  EXPECT_EQ(bare.AllCount, 0);
  EXPECT_EQ(bare.DefCount, 0);
  EXPECT_EQ(bare.RefCount, 0);
}

TEST_F(ScopeTreeTest, DumpOfASmallTree) {
  auto r = tree->root;
  auto b = Sym(u"b", Datum::Number(5));
  auto list = std::make_shared<UserList>();
  list->Init(rule, nullptr, True);
  list->Add(Sym(u"one"));
  list->Add(Sym(u"two"));
  // Two references deep: the dump names q, then gives only the class of what q holds, whereas "a"
  // reaches the number in b after one.
  auto q = Sym(u"q", Datum::Obj(Sym(u"inner")));
  auto undef = Sym(u"undef", Datum::Null());
  // Sym fills only DefLocation; setting location here is what makes this the one referenced item.
  undef->location = u"line 2";

  r->List()->Add(Sym(u"start", Datum::Bytes({0x00, 0x10}), u"line 1"));
  r->List()->Add(undef);
  r->List()->Add(Sym(u"a", Datum::Obj(b)));
  r->List()->Add(Sym(u"n", Datum::Nothing()));
  r->List()->Add(Sym(u"lst", Datum::Obj(list)));
  r->List()->Add(Sym(u"p", Datum::Obj(q)));
  r->List()->Add(Sym(u"cleared", Datum::Number(0), u"line 3"));
  r->List()->Add(Sym(u"Abcdefghijklm", Datum::Number(13)));
  r->List()->Add(Sym(u"Abcdefghijklmn", Datum::Number(14)));
  // Clearing an entry keeps its slot, so the header still says 9 identifiers although 8 lines
  // follow.
  r->SetItem(Datum::FromText(u"cleared"), nullptr);

  // A second tree supplies a scope whose parent lies outside the dumped tree, for the orphan and
  // invalid cheap scope cases.
  ScopeRoot other;
  other.Init(u"Other", rule, nullptr);
  auto elsewhere = other.root->MakeChild(u"Elsewhere", nullptr);

  auto cheap = r->MakeChild(u"CheapAnonymous", nullptr);
  auto sub = r->MakeChild(u"Sub", nullptr);
  sub->List()->Add(Sym(u"x", Datum::Number(2), u"line 9"));
  sub->cheapScope = elsewhere;
  auto nest = r->MakeChild(u"Nest", nullptr);
  auto kid = std::make_shared<ScopeNode>();
  kid->Init(nest, u"Kid", rule, nullptr);  // its parent is Nest, but Nest does not list it
  nest->cheapScope = kid;
  auto wrong = r->MakeChild(u"Wrong", nullptr);
  wrong->cheapScope = elsewhere;
  auto w = wrong->MakeChild(u"w", nullptr);
  w->cheapScope = other.root;  // no name: not shown
  r->MakeChild(u"Gone", nullptr);
  r->Kids()->SetItem(Datum::FromText(u"Gone"), nullptr);
  r->cheapScope = cheap;

  // The bytes 00 10 read low byte first, giving $1000. A name of 13 characters is printed whole,
  // while one of 14 is cut to its first 10 plus dots. Gone is the fifth child, hence #4 counting
  // from zero, and it still counts among the 5.
  const std::string body = Lines({
      "9 identifier(s) in scope \"\":",
      "    \"start\" := Word: $1000",
      "    \"undef\" := Undef",
      "    \"a\" == b := " + Fmt(Datum::Number(5)),
      "    \"n\" == *nothing*",
      "    \"lst\" ==  UserList ... 2 items",
      "    \"p\" == q == *Object UserDatum*",
      "    \"Abcdefghijklm\" := " + Fmt(Datum::Number(13)),
      "    \"Abcdefghij\"... := " + Fmt(Datum::Number(14)),
      "5 children in scope \"\": (verified cheap scope: CheapAnonymous)",
      "    0 identifier(s) in scope \"CheapAnonymous\":",
      "    1 identifier(s) in scope \"Sub\":",
      "        \"x\" := " + Fmt(Datum::Number(2)),
      "    Found orphan: Elsewhere",
      "    0 identifier(s) in scope \"Nest\":",
      "    Found foster child: Kid",
      "    0 identifier(s) in scope \"Wrong\":",
      "    1 children in scope \"Wrong\": (invalid cheap scope: Elsewhere)",
      "        0 identifier(s) in scope \"w\":",
      "    Child #4 has been killed :(",
  });
  EXPECT_EQ(U8(tree->DumpSym(Text())), body);
  EXPECT_EQ(tree->AllCount, 0);

  EXPECT_EQ(U8(tree->DumpSym(Text(), True)), Lines({"2 defined (7 not); 1 referenced (8 not)"}) + body);
  EXPECT_EQ(tree->AllCount, 9);
  EXPECT_EQ(tree->DefCount, 2);
  EXPECT_EQ(tree->RefCount, 1);

  // A plain dump resets the counters; a scope's own dump only advances them.
  EXPECT_EQ(U8(tree->DumpSym(Text(), False)), body);
  EXPECT_EQ(tree->AllCount, 0);
  EXPECT_EQ(U8(sub->DumpSym(u"  ", tree.get())),
            Lines({"  1 identifier(s) in scope \"Sub\":", "      \"x\" := " + Fmt(Datum::Number(2)),
                   "  Found orphan: Elsewhere"}));
  EXPECT_EQ(tree->AllCount, 1);
  EXPECT_EQ(tree->DefCount, 1);
  // Same scope, same tree: x is counted again, taking AllCount from 1 to 2.
  sub->DumpSym(Text(), tree.get());
  EXPECT_EQ(tree->AllCount, 2);
  EXPECT_TRUE(rec.boxes.empty());
  // Nest does not list kid, and other is a separate tree, so both are released here; TearDown
  // calls Release only on the fixture's tree.
  kid->Release();
  other.Release();
}

TEST_F(ScopeTreeTest, DumpOfTheDefinedWordWithCounting) {
  tree->root->List()->Add(Sym(u"start", Datum::Bytes({0x00, 0x10}), u"line 1"));
  EXPECT_EQ(U8(tree->DumpSym(u"\t", True)),
            Lines({"\t1 defined (0 not); 0 referenced (1 not)",
                   "\t1 identifier(s) in scope \"\":", "\t    \"start\" := Word: $1000"}));
  EXPECT_EQ(tree->DefCount, 1);
  EXPECT_EQ(tree->AllCount, 1);
}

TEST_F(ScopeTreeTest, DumpIndentsEveryLevelAndKeepsChildOrder) {
  // Children in the order made, each level four blanks deeper, parents first.
  auto b = tree->BuildScope(u" z y");
  // Reuses the z made by the line before, so the root ends up with 2 children and z with 2.
  tree->BuildScope(u" z x");
  tree->BuildScope(u" a");
  b->List()->Add(Sym(u"v", Datum::Null()));
  // The current scope is now "a", yet the dump starts at the root. Names were made in reverse
  // alphabetical order, so sorted output would fail.
  EXPECT_EQ(U8(tree->DumpSym(u"|")), Lines({
                                         "|0 identifier(s) in scope \"\":",
                                         "|2 children in scope \"\":",
                                         "|    0 identifier(s) in scope \"z\":",
                                         "|    2 children in scope \"z\":",
                                         "|        1 identifier(s) in scope \"y\":",
                                         "|            \"v\" := Undef",
                                         "|        0 identifier(s) in scope \"x\":",
                                         "|    0 identifier(s) in scope \"a\":",
                                     }));
}

}  // namespace
}  // namespace kl::test
