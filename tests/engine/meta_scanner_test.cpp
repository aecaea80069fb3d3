/*
 * Builds small or complete operator and name tables, runs the scanner over short texts and
 * compares what it finds with expected roles, keys and trees. The fixture puts the flavor and the
 * list of trees into the globals, starts a scanner on them with InitOperators, and clears the
 * globals after each test. Operator tests go from one position of a text to table rows; name tests
 * call CheckName, which leaves candidates on the scanner, and then FindName or FindOrMake, which
 * resolve those candidates. Several tests change the table, a rule or the tree list between calls,
 * since the scanner must not answer from what it remembered earlier. Positions in a text count
 * from 1.
 */
#include "engine/meta_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/source_data.h"
#include "defs/cpu.h"
#include "defs/meta_flavor.h"
#include "engine/globals.h"
#include "engine/parser_seams.h"
#include "operator_flavor.h"
#include "support/recording_platform.h"

// Counts the allocations of this test program, to show that the scanner's hot
// paths make none once their reusable buffers have grown.
namespace {
// Only ever goes up, so a test reads it before and after the code it measures and uses the
// difference. It is a plain integer without locking and counts calls, not bytes.
std::size_t gNewCalls = 0;
}  // namespace

// Replaces the global allocation function for the whole program, so allocations of the library,
// the containers and the test framework are counted as well. A request for 0 bytes asks malloc for
// 1, because malloc(0) may return null and that would be taken for running out of memory.
void* operator new(std::size_t n) {
  ++gNewCalls;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The pair above and below is malloc and free; the compiler cannot tell.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  // Memory from the replaced operator new comes from malloc, so it has to go back through free.
  // Replacing only one half of the pair would hand a block to the wrong allocator.
  std::free(p);
}
// The compiler may choose the sized form where it knows the type, so this form has to be replaced
// together with the plain one. The size is not needed by free.
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace kl {
namespace {

using test::RecordingPlatform;
using test::U8;

using Strings = std::vector<std::string>;

// A settings entry of the wanted class (looking through a box).
template <class T>
std::shared_ptr<T> Entry(const std::shared_ptr<MetaList>& list, TextView name) {
  // The direct class is tried before the box, so an entry that is itself a T is returned as it
  // stands. A null list, an unknown name and an entry of another class all end in null; a caller
  // cannot tell these apart.
  ObjRef e = list ? list->Find(name) : nullptr;
  if (auto t = As<T>(e)) return t;
  if (auto box = As<MetaData>(e)) return As<T>(box->GetValue());
  return nullptr;
}

// The name is kept as written, in lower or upper case; the look-up tests rely on the list folding
// it, so that a symbol added as "x" is found for the text "X".
UserDatumRef Symbol(const Text& name, double value) {
  auto ud = std::make_shared<UserDatum>();
  ud->Define(name, Datum::Number(value), u"Z0L1");
  return ud;
}

// ASSERT_GE needs a function that returns void, and on failure it leaves only this helper; the
// calling test is marked as failed but goes on.
void AddTo(const ScopeNodeRef& scope, const ObjRef& item) {
  ASSERT_GE(scope->List()->Add(item), 0);
}

// The role goes in as the second argument of Define and is read back as location, which is how the
// tests below tell rows of one text apart. One priority serves for both priority arguments. The
// default mask makes the row visible in ModeSource only, so rows for skipping or strings must name
// their mask.
UserOperatorRef Op(const Text& text, const Text& role, std::int32_t type, std::int32_t mask = ModeSource,
                   Int16 prio = 10) {
  auto op = std::make_shared<UserOperator>();
  op->Define(text, role, u"", u"Test", prio, prio, type, mask, 0, 0, Text());
  return op;
}

// Everything the scanner reaches through the globals; cleared after each test.
class ScannerTest : public ::testing::Test {
 public:
  // The scanner lets go of its tables before the globals it reads are cleared.
  // LookUpByWhereTheNameLives also calls this after each of its cases, so it has to bear a second
  // call for the same scanner and CPU, and the null checks cover tests that never made one.
  void TearDown() override {
    if (scanner) scanner->Release();
    gScanner.reset();
    gNameTrees.reset();
    gFlavor.reset();
    if (cpu) cpu->Release();
    SetParserFieldForSeam(0);
  }

  // The null check makes a settings entry that was not found, or has another class, fail here
  // under its own name instead of later in a look-up. The place in gNameTrees is the order of the
  // calls, and the search orders hold those places as numbers.
  void AddTree(const ScopeRootRef& tree) {
    ASSERT_TRUE(tree);
    ASSERT_GE(gNameTrees->Add(tree), 0);
  }
  // The rule is shared, not copied: a test that keeps the reference and changes the rule changes
  // how this tree reads names. Trees made with the same rule object change together.
  ScopeRootRef NewTree(const Text& name, const NameRuleRef& rule) {
    auto tree = std::make_shared<ScopeRoot>();
    tree->Init(name, rule, nullptr);
    AddTree(tree);
    return tree;
  }
  // Drops the previous list with its trees, so the places held by an earlier scanner mean nothing
  // for the new one. A test that calls this again needs a new InitOperators, as the loop over rule
  // variants does through ScannerWithOrder.
  void NewTreeList() {
    gNameTrees = std::make_shared<UserList>();
    gNameTrees->Init(std::make_shared<NameRule>(), nullptr, True);
  }

  // A scanner over the trees of gNameTrees with one search order, for the field given.
  void ScannerWithOrder(const Text& order, std::int32_t field) {
    // Only one field of the flavor gets a list, and any field other than FieldOperation ends in
    // Parameter. The trees named in the order must already be in gNameTrees, because names without
    // a tree are left out when the order is built.
    auto list = std::make_shared<MetaList>();
    auto ud = std::make_shared<UserDatum>();
    ud->Define(u"SearchOrder", Datum::FromText(order), u"Test");
    list->Add(Datum::Obj(ud), u"SearchOrder");
    auto flavor = std::make_shared<MetaFlavor>();
    (field == FieldOperation ? flavor->Operation : flavor->Parameter) = list;
    // The flavor has to be in the global before InitOperators runs: that call is given the
    // operators and the trees but no flavor, and takes the search orders from the global one.
    gFlavor = flavor;
    scanner = std::make_shared<MetaScanner>();
    gScanner = scanner;
    // Without an operators tree there is no table to scan, so a scanner made here serves name
    // recognition only.
    scanner->InitOperators(nullptr, gNameTrees);
    SetParserFieldForSeam(field);
  }

  // The 6502 CPU and flavor with the name spaces in the registry's order.
  void Build6502() {
    // The order of the AddTree and NewTree calls below is part of the fixture: it gives Mnemonics
    // place 0, Labels place 8 and Structures place 15, and the table test compares search orders
    // as such numbers. Inserting a tree in the middle shifts every later number.
    cpu = std::make_shared<CPU>();
    ASSERT_EQ(cpu->InitCPU(u"6502"), True);
    gFlavor = As<MetaFlavor>(cpu->flavors->Item(0));
    ASSERT_TRUE(gFlavor);
    NewTreeList();
    const CPUidRef& set = gFlavor->NowCPU;
    AddTree(set->Mnemonics);
    AddTree(set->Registers);
    AddTree(set->AdrsModes);
    AddTree(set->Opcodes);
    AddTree(Entry<ScopeRoot>(gFlavor->Identifier, u"Commands"));
    AddTree(Entry<ScopeRoot>(gFlavor->Operation, u"Directives"));
    AddTree(Entry<ScopeRoot>(gFlavor->Operation, u"PsudoOps"));
    // The tree is kept in a member because InitOperators needs it again below, and because tests
    // compare its flat list with the scanner's table.
    operators = Entry<ScopeRoot>(gFlavor->Parameter, u"Operators");
    AddTree(operators);
    const NameRuleRef labelRule = Entry<NameRule>(gFlavor->Identifier, u"Label");
    labels = NewTree(u"Labels", labelRule);
    variables = NewTree(u"Variables", Entry<NameRule>(gFlavor->Identifier, u"Variable"));
    // Takes only the rule of the flavor's function tree and starts with no entries. Function names
    // are therefore measured as in a real set-up, with characters such as "<" and "(" accepted,
    // but no function is ever found by these tests.
    functions = NewTree(u"Functions", Entry<ScopeRoot>(gFlavor->Parameter, u"Functions")->rule);
    NewTree(u"Segments", Entry<NameRule>(gFlavor->Identifier, u"Segment"));
    NewTree(u"MiniMacs", Entry<NameRule>(gFlavor->Identifier, u"MiniMac"));
    NewTree(u"Ambiguous", labelRule);
    NewTree(u"Macros", Entry<NameRule>(gFlavor->Operation, u"Macro"));
    NewTree(u"Structures", Entry<NameRule>(gFlavor->Operation, u"Structure"));
    // Guards the numbering: 8 trees from the CPU and the flavor and 8 made here. The 8 are four
    // from the CPU, then Commands, Directives, PsudoOps and Operators.
    ASSERT_EQ(gNameTrees->count(), 16);
    scanner = std::make_shared<MetaScanner>();
    gScanner = scanner;
    scanner->InitOperators(operators, gNameTrees);
  }

  // The texts of every table entry of one role, in key order.
  Strings TextsOfRole(TextView role) const {
    // Walks the key set by location and not by index, which gives the sorted order the expected
    // lists are written in. The order in which rows were added does not show here, and equal texts
    // appear once for each row.
    Strings r;
    const KeySet& keys = *scanner->opers->mkeys;
    for (std::int32_t loc = 0; loc < keys.m_used; ++loc) {
      auto op = As<UserOperator>(scanner->opers->FastItem(loc));
      if (op && op->location == role) r.push_back(U8(op->Name()));
    }
    return r;
  }
  UserOperatorRef Find(TextView text, TextView role) const {
    // Goes by index, so among rows with the same text and role the one added first is returned.
    // Both have to match, since one text may have several rows: "-" is Negate as well as Subtract.
    for (std::int32_t i = 0; i < scanner->opers->count(); ++i) {
      auto op = As<UserOperator>(scanner->opers->Item(i));
      if (op && op->Name() == text && op->location == role) return op;
    }
    return nullptr;
  }
  // The keys of the candidates CheckName left, with their trees.
  Strings Candidates() const {
    // A candidate record keeps the folded key in location, the name as written in DefLocation, the
    // length in value and the tree in DefValue. Only tree and key go into the string, so "x" and
    // "X" give the same "Registers:X".
    Strings r;
    for (std::int32_t i = 0; i < scanner->NameSpaces()->count(); ++i) {
      auto c = As<UserDatum>(scanner->NameSpaces()->Item(i));
      auto tree = As<ScopeRoot>(c->DefValue);
      r.push_back(U8(tree->Name()) + ":" + U8(c->location));
    }
    return r;
  }

  // Records the messages the scanner reports; an empty list at the end of a test shows that
  // nothing was reported. These members are public because the lambdas in the look-up table reach
  // them through a plain ScannerTest reference, which protected access would not allow.
  RecordingPlatform platform;
  CPURef cpu;
  MetaScannerRef scanner;
  // Only Build6502 sets all four; other tests assign the ones they use. They hold references of
  // their own, so a tree outlives its removal from gNameTrees as long as the fixture keeps it.
  ScopeRootRef operators, labels, variables, functions;
};

// ---------------------------------------------------------------------------
// The operator table

TEST_F(ScannerTest, TableOfThe6502Flavor) {
  Build6502();
  EXPECT_EQ(platform.Texts(), Strings{});
  const UserListRef& opers = scanner->opers;
  ASSERT_TRUE(opers);
  // The same object, not an equal copy: the scanner fills the flat list that belongs to the
  // operators tree, so a change made through either side is seen by both.
  EXPECT_EQ(opers, operators->flat);
  // 42 Default and 18 6502 expression rows, 2 blanks, ",", 4 scope marks, 2
  // comments, "/*" with its terminator, ":", 4 line ends and 4 joined continuations.
  EXPECT_EQ(opers->count(), 80);
  EXPECT_EQ(opers->minLen, 1);
  EXPECT_EQ(opers->maxLen, 3);
  // The key set has to allow equal keys, since "-", "%" and "*" each have one row for the place of
  // an operand and one for the place behind it.
  EXPECT_EQ(opers->mkeys->unique, False);

  // One text, one meaning in each position.
  EXPECT_EQ(TextsOfRole(u"Negate"), Strings{"-"});
  EXPECT_EQ(TextsOfRole(u"Subtract"), Strings{"-"});
  EXPECT_EQ(TextsOfRole(u"Radix_Prefix_2"), Strings{"%"});
  EXPECT_EQ(TextsOfRole(u"Modulus"), Strings{"%"});
  EXPECT_EQ(TextsOfRole(u"Digit").size(), 20u);

  auto end = Find(u"*/", u"Comment_End");
  ASSERT_TRUE(end);
  EXPECT_EQ(TextsOfRole(u"Comment_End"), Strings{"*/"});
  EXPECT_EQ(U8(end->value.text()), "pop(mode)");
  EXPECT_EQ(U8(end->DefLocation), "MetaScanner");
  EXPECT_EQ(end->Priority, 1);
  EXPECT_EQ(end->PrioAlt, 1);
  EXPECT_EQ(end->mType, otVoid);
  EXPECT_EQ(end->ModeMask, ModeSkip);
  EXPECT_EQ(end->NewMode, 0);
  EXPECT_TRUE(Find(u"/*", u"Comment_Begin"));

  // "\" only ever as a continuation joined with a line end.
  EXPECT_EQ(TextsOfRole(u"Extend_Line"), (Strings{"\\\n", "\\\f", "\\\r", "\\\r\n"}));
  EXPECT_EQ(Find(u"\\\r\n", u"Extend_Line")->ModeMask, 5);

  EXPECT_EQ(scanner->PrioCommentMulti, 7);
  EXPECT_EQ(scanner->maxBlankLen, 1);
  // These lengths are meant as opMax for MatchOperator, so a search for a scope mark need not try
  // keys longer than the longest scope mark. Here ".(" makes it 2.
  EXPECT_EQ(scanner->maxScopeLen, 2);
  EXPECT_EQ(scanner->maxEOLlen, 2);
  EXPECT_EQ(scanner->maxBlkCmtLen, 2);
  EXPECT_EQ(scanner->maxMopLen, 1);

  // Indexes in the name-space list: Mnemonics 0, Registers 1, Commands 4,
  // Directives 5, PsudoOps 6, Labels 8, Variables 9, Functions 10, Segments 11,
  // MiniMacs 12, Macros 14, Structures 15; "Flags" and "Scopes" have no tree.
  using O = MetaScanner::Order;
  // Slot 0 of an order holds how many places follow, so the used part is o[0] + 1 slots. For the
  // operation order that is 5 and then 14, 6, 5, 0, 4, which reads Macros, PsudoOps, Directives,
  // Mnemonics, Commands.
  auto head = [](const O& o) { return std::vector<int>(o.begin(), o.begin() + o[0] + 1); };
  EXPECT_EQ(head(scanner->IdentifierOrder()), (std::vector<int>{7, 12, 8, 9, 10, 14, 15, 11}));
  EXPECT_EQ(head(scanner->OperationOrder()), (std::vector<int>{5, 14, 6, 5, 0, 4}));
  EXPECT_EQ(head(scanner->ParameterOrder()), (std::vector<int>{6, 8, 9, 1, 15, 11, 10}));
  // This order serves calls that name a tree themselves: one place is in use, and CheckName writes
  // the index of the named tree into slot 1.
  EXPECT_EQ(scanner->TreeOrder()[0], 1);
}

// A prefix or value row stands where an operand is expected, a binary or trinary row behind one,
// and a void row in both positions. A row is refused when its text already has a meaning in its
// position: "*" as value after "*" as prefix, "@" as binary after "@" as void, "-" as trinary
// after "-" as binary. Prefix "-" and binary "-" live side by side.
TEST_F(ScannerTest, OneTextHasOneMeaningPerPosition) {
  const test::OperatorFlavor ops;
  const NameRuleRef& rule = ops.rule;
  const MetaFlavorRef& flavor = ops.flavor;
  const ScopeRootRef& tree = ops.tree;
  auto add = [&](TextView family, const UserOperatorRef& op) { ASSERT_GE(ops.Add(family, op), 0); };
  auto list = [&] {
    auto l = std::make_shared<UserList>();
    l->Init(rule, nullptr, False);
    return l;
  };
  add(u"void", Op(u"@", u"At", otVoid));
  add(u"prefix", Op(u"-", u"Negate", otPrefix));
  add(u"prefix", Op(u"*", u"Star_Prefix", otPrefix));
  add(u"value", Op(u"*", u"CPU_PC", otValue));
  add(u"binary", Op(u"-", u"Subtract", otBinary));
  add(u"binary", Op(u"@", u"At_Binary", otBinary));
  add(u"trinary", Op(u"-", u"Subtract_Again", otTrinary));
  flavor->Blanks = list();
  flavor->Blanks->Add(Op(u"-", u"Blank", otVoid), True);
  // An empty text could match at every position without moving on, so it must not enter the table.
  // It is refused with the same message as a duplicate, with nothing after the word "operator".
  flavor->Blanks->Add(Op(u"", u"Nothing_At_All", otVoid), True);
  flavor->Comment = std::make_shared<MetaList>();
  auto blocks = list();
  // The block comment has a beginning and no list of terminators. Taking it in would let a text
  // enter a comment that nothing can end, so the row is dropped with a message.
  blocks->Add(Op(u"(*", u"Comment_Begin", otVoid), True);
  flavor->Comment->Add(Datum::Obj(blocks), u"Blocks");
  gFlavor = flavor;

  scanner = std::make_shared<MetaScanner>();
  scanner->InitOperators(tree, nullptr);
  // The order of the messages is the order in which the rows are taken in: expression families
  // first, then the blanks, then the comments.
  EXPECT_EQ(platform.Texts(), (Strings{"Can't add duplicate operator *", "Can't add duplicate operator @",
                                       "Can't add duplicate operator -", "Can't add duplicate operator ",
                                       "Ignoring block comment \"(*\" because no terminators"}));
  EXPECT_EQ(TextsOfRole(u"Negate"), Strings{"-"});
  EXPECT_EQ(TextsOfRole(u"Subtract"), Strings{"-"});
  EXPECT_EQ(TextsOfRole(u"Subtract_Again"), Strings{});
  EXPECT_EQ(TextsOfRole(u"Star_Prefix"), Strings{"*"});
  EXPECT_EQ(TextsOfRole(u"CPU_PC"), Strings{});
  EXPECT_EQ(TextsOfRole(u"At_Binary"), Strings{});
  EXPECT_EQ(TextsOfRole(u"Blank"), Strings{"-"});  // no check outside the expression families
  EXPECT_EQ(TextsOfRole(u"Nothing_At_All"), Strings{});
  // Left are "@" as At, "-" as Negate, "*" as Star_Prefix, "-" as Subtract and "-" as Blank.
  EXPECT_EQ(scanner->opers->count(), 5);
  EXPECT_EQ(scanner->opers->minLen, 1);
  // No search orders without their settings.
  EXPECT_EQ(scanner->IdentifierOrder()[0], 0);

  // A second build empties the same table and fills it again.
  platform.Clear();
  // The table is the tree's own flat list and is still filled from the first build. Were it not
  // emptied first, the second build would end with more than 5 rows or refuse them as duplicates.
  scanner->InitOperators(tree, nullptr);
  EXPECT_EQ(platform.Texts()[0], "Have opers(flat)... doing remove and destroy");
  EXPECT_EQ(platform.Texts()[1], "ReInit operators... verify source not destroyed!!");
  EXPECT_EQ(scanner->opers->count(), 5);
}

// An order is a fixed array whose slot 0 is the count, so at most 31 places fit behind it. Names
// without a tree and empty names are passed over without a message, and the places after them
// close up: "Labels,NoSuchTree,Variables" becomes 2, 0, 1.
TEST_F(ScannerTest, SearchOrdersSkipMissingTreesAndHoldAtMost31) {
  NewTreeList();
  auto rule = std::make_shared<NameRule>();
  NewTree(u"Labels", rule);
  NewTree(u"Variables", rule);
  Text many;
  // The same tree 40 times, which is 9 more than an order can hold. Repeats are kept, not merged,
  // so the limit is really reached.
  for (int i = 0; i < 40; ++i) many += u"Variables,";
  auto order = [](const Text& names) {
    auto list = std::make_shared<MetaList>();
    auto ud = std::make_shared<UserDatum>();
    ud->Define(u"SearchOrder", Datum::FromText(names), u"Test");
    list->Add(Datum::Obj(ud), u"SearchOrder");
    return list;
  };
  auto flavor = std::make_shared<MetaFlavor>();
  flavor->Identifier = order(u"Labels,NoSuchTree,Variables");
  flavor->Operation = order(many);
  // Tree names are compared folded, so "variables" and "LABELS" are found. The order of the
  // setting is kept, not the order of the trees, hence 1 before 0.
  flavor->Parameter = order(u"variables,,LABELS");
  gFlavor = flavor;
  scanner = std::make_shared<MetaScanner>();
  scanner->InitOperators(nullptr, gNameTrees);
  const auto& id = scanner->IdentifierOrder();
  EXPECT_EQ((std::vector<int>{id[0], id[1], id[2]}), (std::vector<int>{2, 0, 1}));
  const auto& op = scanner->OperationOrder();
  EXPECT_EQ(op[0], 31);
  // The last slot is checked as well as the count, to show that the list is filled to its end and
  // the remaining 9 names are left out.
  EXPECT_EQ(op[31], 1);
  const auto& par = scanner->ParameterOrder();
  EXPECT_EQ((std::vector<int>{par[0], par[1], par[2]}), (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(platform.Texts(), Strings{});
}

TEST_F(ScannerTest, ReleaseIsIdempotentAndLeavesTheTreeItsList) {
  MetaScanner fresh;
  fresh.Release();
  fresh.Release();
  Build6502();
  // A reference of the test's own, so that the list can still be looked at after the scanner has
  // let go of it. Release empties the table but leaves the list object with the tree, where a
  // later InitOperators finds it again.
  const UserListRef table = scanner->opers;
  scanner->Release();
  scanner->Release();
  EXPECT_FALSE(scanner->opers);
  EXPECT_FALSE(scanner->NameSpaces());
  EXPECT_EQ(operators->flat, table);
  EXPECT_EQ(table->count(), 0);
  EXPECT_EQ(platform.Texts(), Strings{});
}

// ---------------------------------------------------------------------------
// Operator scanning

TEST_F(ScannerTest, CandidatesComeLongestFirst) {
  Build6502();
  struct Case {
    const char* what;
    Text txt;
    std::int32_t tNdx, tMax, opMax;
    Strings roles;
  };
  // tNdx is where the scan starts, tMax the last character it may read, and opMax the longest key
  // to try, with -1 for no limit. For "<<=" three characters match no row, two give Shift_Left and
  // one gives Low_Byte. With tNdx and tMax both 2 in "<<", only one character is left and only
  // Low_Byte remains.
  const std::vector<Case> cases = {
      {"<<= gives << then <", u"<<=", 1, 3, -1, {"Shift_Left", "Low_Byte"}},
      {"- gives the row added last first", u"-1", 1, 2, -1, {"Subtract", "Negate"}},
      {"at the last character only one character", u"<<", 2, 2, -1, {"Low_Byte"}},
      {"tMax before tNdx", u"<<", 2, 1, -1, {}},
      {"opMax 2 at {{{", u"{{{", 1, 3, 2, {"Scope_Begin"}},
      {"the greatest key before more text", u"} ;x", 1, 4, -1, {"Scope_End"}},
      {"LDA reaches the Roman digit L", u"LDA", 1, 3, -1, {"Roman_Digit"}},
      {"a name that no operator begins", u"zork", 1, 4, -1, {}},
      {"a doubled quote before the quote rows",
       u"\"\"",
       1,
       2,
       -1,
       {"Double_Quote", "String_End", "String_Begin"}},
      {"past the end of the text", u"+", 2, 5, -1, {}},
  };
  for (const Case& c : cases) {
    Strings got;
    ScanIterator scan;
    // The state of the scan lives in the caller's iterator, which must outlast the loop. Both
    // calls return null when no candidate is left, so the loop body never sees a finished
    // iterator.
    for (ScanIterator* s = scanner->ScanFirst(scan, c.txt, c.tNdx, c.tMax, c.opMax); s;
         s = scanner->ScanNext(*s, c.txt, c.tNdx))
      got.push_back(U8(s->op->location));
    EXPECT_EQ(got, c.roles) << c.what;
  }
  EXPECT_EQ(platform.Texts(), Strings{});
}

// The scan reads a tree derived from the table's keys: it must follow every
// change of the table, and agree with the search it stands for where it
// cannot be used (a rule that drops characters).
TEST_F(ScannerTest, CandidatesFollowTheTableAsItChanges) {
  Build6502();
  auto roles = [&](TextView txt) {
    Strings got;
    ScanIterator scan;
    const auto len = static_cast<std::int32_t>(txt.size());
    for (ScanIterator* s = scanner->ScanFirst(scan, txt, 1, len); s; s = scanner->ScanNext(*s, txt, 1))
      got.push_back(s->op ? U8(s->op->location) : "<none>");
    return got;
  };
  const Strings before = roles(u"<<=");
  EXPECT_EQ(before, (Strings{"Shift_Left", "Low_Byte"}));
  const std::int32_t assign = scanner->opers->Add(Op(u"<<=", u"Shift_Assign", otBinary), True);
  ASSERT_GE(assign, 0);
  ASSERT_GE(scanner->opers->Add(Op(u"<<", u"Second_Shift", otBinary), True), 0);
  // Longer keys come first; among equal keys the row added later does, so Second_Shift stands
  // before Shift_Left.
  EXPECT_EQ(roles(u"<<="), (Strings{"Shift_Assign", "Second_Shift", "Shift_Left", "Low_Byte"}));
  auto check = scanner->CheckOperator(-1, ModeSource, u"<<=", 1, 3);
  EXPECT_EQ(check ? U8(check->location) : "", "Shift_Assign");
  std::int32_t tNdx = 1;
  // The role decides here, not the first hit: the scan passes Shift_Assign, which is longer, and
  // takes the row with the wanted role. The position then moves by that row's two characters, from
  // 1 to 3.
  auto match = scanner->MatchOperator(u"second_shift", u"<<=", tNdx, 3);
  EXPECT_EQ(match ? U8(match->location) : "", "Second_Shift");
  EXPECT_EQ(tNdx, 3);
  // Rows are removed by index, and the rows behind it move down by one. What the scanner derived
  // from the table before this is out of date afterwards, though the text scanned is the same.
  scanner->opers->Remove(Datum::Number(assign));
  EXPECT_EQ(roles(u"<<="), (Strings{"Second_Shift", "Shift_Left", "Low_Byte"}));
  // Dropped characters: key and text differ in length, and the search decides.
  scanner->opers->mkeys->mRule->DropChars.assign(1, u'_');
  EXPECT_EQ(roles(u"<<="), (Strings{"Second_Shift", "Shift_Left", "Low_Byte"}));
  // With the rule back as it was, the derived tree may be used again. A name that no key begins
  // shows that no leftover candidate turns up.
  scanner->opers->mkeys->mRule->DropChars.clear();
  EXPECT_EQ(roles(u"zork"), Strings{});
  EXPECT_EQ(platform.Texts(), Strings{});
}

// The reference CheckOperator hands out is the table entry's own, also after
// an entry added before it was removed and the later entries moved down.
TEST_F(ScannerTest, CheckOperatorHandsOutTheEntryItself) {
  Build6502();
  UserList& table = *scanner->opers;
  // Equal pointers are not enough, because a shared pointer could point at the entry and belong to
  // another owner. Neither one ordering before the other by owner_before means that both share one
  // control block, so holding the result keeps the entry itself alive.
  auto owned = [&](const UserOperatorRef& op) {
    for (std::int32_t i = 0; i < table.count(); ++i) {
      if (table.ItemPtr(i) != op.get()) continue;
      const ObjRef& own = table.ItemRef(i);
      return !op.owner_before(own) && !own.owner_before(op);
    }
    return false;
  };
  // Added before Second_Shift on purpose: removing this row at the end of round 0 moves
  // Second_Shift to a lower index, and a remembered index would then lead to the wrong entry or
  // past the end.
  const std::int32_t first = table.Add(Op(u"<<=", u"Shift_Assign", otBinary), True);
  ASSERT_GE(first, 0);
  ASSERT_GE(table.Add(Op(u"<<", u"Second_Shift", otBinary), True), 0);
  for (int round = 0; round < 2; ++round) {
    auto shift = scanner->CheckOperator(-1, ModeSource, u"<<", 1, 2);
    ASSERT_TRUE(shift);
    EXPECT_EQ(U8(shift->location), "Second_Shift");
    EXPECT_TRUE(owned(shift)) << "round " << round;
    auto low = scanner->CheckOperator(1, ModeSource, u"<", 1, 1);
    ASSERT_TRUE(low);
    EXPECT_EQ(U8(low->location), "Low_Byte");
    EXPECT_TRUE(owned(low)) << "round " << round;
    if (round == 0) table.Remove(Datum::Number(first));
  }
  // With the three-character row gone, the same text falls back to its first two characters.
  auto rest = scanner->CheckOperator(-1, ModeSource, u"<<=", 1, 3);
  EXPECT_EQ(rest ? U8(rest->location) : "", "Second_Shift");
  EXPECT_EQ(platform.Texts(), Strings{});
}

// CheckOperatorAt keeps its choice among the keys of one character: asked
// again, it must answer what the table and its folding hold by then, by
// phase, by every mode bit and by what follows the character, and report an
// unknown type at each call.
TEST_F(ScannerTest, CheckOperatorAtFollowsTheTable) {
  Build6502();
  UserList& table = *scanner->opers;
  NameRule& rule = *table.mkeys->mRule;
  const std::int32_t upper = rule.labelCase;
  const UserOperatorRef later = Op(u"-", u"Later_Minus", otBinary);
  const UserOperatorRef quoted = Op(u"`", u"Quoted_Tick", otPrefix, ModeString);
  const UserOperatorRef odd = Op(u"@", u"Odd_Type", otPrefix);
  // Set after Define, to a value that is none of the known operator types. The row can be added
  // and is met by a scan, but cannot be placed in a phase.
  odd->mType = 9;
  std::int32_t laterAt = -1;
  struct Step {
    const char* what;
    std::function<void()> change;
    Text txt;
    std::int32_t phase, modes;
    const char* role;  // "" for none
  };
  // The steps share one table and have to run in this order: each starts from the changes of those
  // before it. laterAt, for instance, is filled by the step that adds the row and read by the one
  // that clears it. Pairs with the same character but another phase, mode or following text catch
  // an answer that was kept too broadly, such as "01" giving Digit and "0x1F" giving
  // Radix_Prefix_16.
  const Step steps[] = {
      {"as built", [] {}, u"-", -1, ModeSource, "Subtract"},
      {"other phase", [] {}, u"-", 1, ModeSource, "Negate"},
      {"added", [&] { laterAt = table.Add(later, True); }, u"-", -1, ModeSource, "Later_Minus"},
      {"other phase", [] {}, u"-", 1, ModeSource, "Negate"},
      {"cleared", [&] { table.SetItem(Datum::Number(laterAt), nullptr); }, u"-", -1, ModeSource, "Subtract"},
      {"as built", [] {}, u"a", -1, ModeDigits, "Hex_Digit"},
      {"folded down", [&] { rule.labelCase = 0; }, u"a", -1, ModeDigits, ""},
      {"folded up", [&] { rule.labelCase = upper; }, u"a", -1, ModeDigits, "Hex_Digit"},
      {"one character", [] {}, u"01", 1, ModeSource, "Digit"},
      {"a longer key", [] {}, u"0x1F", 1, ModeSource, "Radix_Prefix_16"},
      {"a longer key folded", [] {}, u"0X1F", 1, ModeSource, "Radix_Prefix_16"},
      {"one character", [] {}, u"0", 1, ModeSource, "Digit"},
      {"added", [&] { ASSERT_GE(table.Add(quoted, True), 0); }, u"`", 1, ModeSource, ""},
      {"one mode bit more", [] {}, u"`", 1, ModeSource | ModeString, "Quoted_Tick"},
      {"added", [&] { ASSERT_GE(table.Add(odd, True), 0); }, u"@", 1, ModeSource, ""},
      {"again", [] {}, u"@", 1, ModeSource, ""},
  };
  for (const Step& s : steps) {
    s.change();
    // Starts at a value that is no index, so an operator returned without its index being set
    // would not pass for a valid pair.
    std::int32_t index = -2;
    const UserOperator* op = scanner->CheckOperatorAt(s.phase, s.modes, s.txt, 1,
                                                      static_cast<std::int32_t>(s.txt.size()), -1, index);
    EXPECT_EQ(op ? U8(op->location) : "", s.role) << s.what << " " << U8(s.txt);
    // The index has to lead back to the entry returned, also after rows were added or cleared.
    // Where there is no operator the index is not looked at.
    EXPECT_EQ(op ? table.ItemPtr(index) : nullptr, op) << s.what << " " << U8(s.txt);
  }
  // One message for each of the two steps that ask for "@". A kept answer "none" that skipped the
  // report the second time would leave only one.
  EXPECT_EQ(platform.Texts(), (Strings{"Unknown operator type!", "Unknown operator type!"}));
}

TEST_F(ScannerTest, CheckOperatorByPhaseAndMode) {
  Build6502();
  struct Case {
    Text txt;
    std::int32_t phase, modes;
    const char* role;  // "" for none
  };
  // Phase 1 asks for an operator where an operand is expected, -1 for one behind an operand, and 0
  // takes both. For "<>" in phase 1 the two-character Not_Equal is binary and is passed over, so
  // the scan goes on to "<" and gives Low_Byte. The mask works in the same way: "LDA" reaches
  // Roman_Digit only when ModeDigits is asked for.
  const std::vector<Case> cases = {
      {u"-", 1, ModeSource, "Negate"},
      {u"-", -1, ModeSource, "Subtract"},
      {u"-", 0, ModeSource, "Subtract"},
      {u"*", 1, ModeSource, "CPU_PC"},
      {u"*", -1, ModeSource, "Multiply"},
      {u"LDA", 0, ModeSource, ""},
      {u"LDA", -1, ModeDigits, "Roman_Digit"},
      {u"0x1F", 1, ModeSource, "Radix_Prefix_16"},
      {u"0x1F", 1, ModeSource | ModeDigits, "Radix_Prefix_16"},
      {u"1F", 1, ModeDigits, "Digit"},
      {u"\"", 1, ModeSource, "String_Begin"},
      {u"\"", -1, ModeString, "String_End"},
      {u"\"\"", -1, ModeString, "Double_Quote"},
      {u"\r\n", 0, ModeSource | ModeSkip, ""},  // line ends have mask 0
      {u"*/", 0, ModeSkip, "Comment_End"},
      {u"*/", 0, ModeSource, "Multiply"},
      {u":", 0, ModeSkip, "Multi_Op"},
      {u"<>", -1, ModeSource, "Not_Equal"},
      {u"<>", 1, ModeSource, "Low_Byte"},
  };
  for (const Case& c : cases) {
    auto op = scanner->CheckOperator(c.phase, c.modes, c.txt, 1, static_cast<std::int32_t>(c.txt.size()));
    EXPECT_EQ(op ? U8(op->location) : "", c.role) << U8(c.txt) << " phase " << c.phase << " mode " << c.modes;
  }
  EXPECT_EQ(platform.Texts(), Strings{});
}

// NextOperatorEntry is CheckOperatorEntry without a phase, asked at each
// position in turn until the operator found is below the priority given;
// the table and its rule may change between two scans.
TEST_F(ScannerTest, NextOperatorIsTheFirstPlaceWhereOneStands) {
  Build6502();
  // Besides plain text these hold an empty text, one that is an operator from end to end, one with
  // a character outside ASCII, and names without a source operator.
  const std::vector<Text> texts = {u"LDA #$1F ; note */ x", u"gh jk", u"", u"*/", u"ab\u00e9 , q", u"zz"};
  const std::int32_t modes[] = {ModeSkip, ModeSource, ModeSource | ModeSkip, ModeDigits, ModeString};
  const auto check = [&](const char* when) {
    for (const Text& txt : texts) {
      const auto len = static_cast<std::int32_t>(txt.size());
      for (const std::int32_t m : modes) {
        for (std::int32_t from = 1; from <= len + 1; ++from) {
          // The range ends at the text's end, one before it, or at the start itself. From len + 1
          // the range is empty, and both ways must then leave the position where it was.
          for (const std::int32_t last : {len, len - 1, from}) {
            for (const std::int32_t below : {std::numeric_limits<std::int32_t>::max(), 60, 8}) {
              std::int32_t want = from;
              const UserOperator* wantOp = nullptr;
              for (; want <= last; ++want) {
                // The slow way that gives the expected answer. Only the operator
                // CheckOperatorEntry chooses at a place counts: if its priority is too high, the
                // search moves to the next place and does not try a shorter key at the same one.
                wantOp = scanner->CheckOperatorEntry(0, m, txt, want, len);
                if (wantOp && wantOp->Priority < below) break;
                // Without this a refused operator from the last place would still be set after the
                // loop and be expected as a find.
                wantOp = nullptr;
              }
              std::int32_t at = from;
              // The position is passed by reference and comes back at the operator found, or one
              // past the last place when there is none. That is where the slow loop's counter ends
              // too, so both can be compared directly.
              const UserOperator* op = scanner->NextOperatorEntry(m, txt, at, len, last, below);
              const std::string where = std::string(when) + " " + U8(txt) + " mode " + std::to_string(m) +
                                        " from " + std::to_string(from) + " below " + std::to_string(below);
              EXPECT_EQ(op, wantOp) << where;
              EXPECT_EQ(at, want) << where;
            }
          }
        }
      }
    }
  };
  check("as built");
  // A key of a new length, and a rule that cuts keys short: the tree is rebuilt, or not asked.
  ASSERT_GE(scanner->opers->Add(Op(u"JK", u"Test_Op", otBinary, ModeSource | ModeSkip)), 0);
  check("after an add");
  // Keys are now compared by their first character only, so a row's text and its key differ in
  // length. The expected answers change too, because the slow way reads the same rule.
  scanner->opers->mkeys->mRule->nUsedChars = 1;
  check("cut to one character");
  scanner->opers->mkeys->mRule->nUsedChars = 0;
  // Full-length keys again, but lower-case text is no longer folded up to the keys. Letters that
  // matched before must stop matching.
  scanner->opers->mkeys->mRule->labelCase = 0;
  check("folded down");
  EXPECT_EQ(platform.Texts(), Strings{});
}

// NextOperatorEntry passes the places where no entry that could answer begins,
// by what it has read of the table for each mode mask. What it read must go
// with every change of the keys and of their folding, and stay apart by mask.
TEST_F(ScannerTest, NextOperatorFollowsTheTableItRead) {
  Build6502();
  const Text txt = u"x jk";
  const auto len = static_cast<std::int32_t>(txt.size());
  // Priority 3 is below the limit of 5 used in the loop, so this row can answer. The reference
  // kept here also lets the test compare pointers and outlives the RemoveAll in the last step.
  const UserOperatorRef jk = Op(u"JK", u"Test_Op", otBinary, ModeSkip, 3);
  NameRule& rule = *scanner->opers->mkeys->mRule;
  const std::int32_t upper = rule.labelCase;
  struct Step {
    const char* what;
    std::function<void()> change;
    std::int32_t modes;
    std::int32_t at;  // where the scan stops: len + 1 where nothing answers
  };
  // In "x jk" the new row stands at 3, and a scan without an answer stops at len + 1, which is 5.
  // The four steps with other masks make the scanner read the table for those masks in between;
  // when ModeSkip is asked again, its own reading must still be there or be made anew.
  const Step steps[] = {
      {"as built", [] {}, ModeSkip, len + 1},
      {"added", [&] { ASSERT_GE(scanner->opers->Add(jk), 0); }, ModeSkip, 3},
      {"other masks", [] {}, ModeDigits, len + 1},
      {"other masks", [] {}, ModeString, len + 1},
      {"other masks", [] {}, ModeSource, len + 1},
      {"other masks", [] {}, ModeDigits | ModeString, len + 1},
      {"mask again", [] {}, ModeSkip, 3},
      {"folded down", [&] { rule.labelCase = 0; }, ModeSkip, len + 1},
      {"folded up", [&] { rule.labelCase = upper; }, ModeSkip, 3},
      {"removed", [&] { scanner->opers->RemoveAll(); }, ModeSkip, len + 1},
  };
  for (const Step& s : steps) {
    s.change();
    std::int32_t at = 1;
    const UserOperator* op = scanner->NextOperatorEntry(s.modes, txt, at, len, len, 5);
    EXPECT_EQ(at, s.at) << s.what << " mode " << s.modes;
    EXPECT_EQ(op, s.at <= len ? jk.get() : nullptr) << s.what << " mode " << s.modes;
  }
  EXPECT_EQ(platform.Texts(), Strings{});
}

// The same at the edges: a last place past the text or past tMax, and a table
// whose least key is longer than what is left of the text.
TEST_F(ScannerTest, NextOperatorAtTheEdgesOfTheText) {
  Build6502();
  const std::vector<Text> texts = {u"a */ b", u"1 <<2", u"*/", u"x"};
  const auto check = [&](const char* when) {
    for (const Text& txt : texts) {
      const auto len = static_cast<std::int32_t>(txt.size());
      for (std::int32_t tMax = 1; tMax <= len + 1; ++tMax) {
        for (std::int32_t from = 1; from <= len + 2; ++from) {
          // Places beyond tMax or beyond the text can hold no operator, yet the scan must still
          // walk over them: without a find the position ends at last + 1, not at tMax + 1.
          for (const std::int32_t last : {tMax, len + 2, from + 1}) {
            std::int32_t want = from;
            const UserOperator* wantOp = nullptr;
            for (; want <= last; ++want) {
              wantOp = scanner->CheckOperatorEntry(0, ModeSource | ModeSkip, txt, want, tMax);
              if (wantOp && wantOp->Priority < 60) break;
              wantOp = nullptr;
            }
            std::int32_t at = from;
            const UserOperator* op =
                scanner->NextOperatorEntry(ModeSource | ModeSkip, txt, at, tMax, last, 60);
            const std::string where = std::string(when) + " " + U8(txt) + " tMax " + std::to_string(tMax) +
                                      " from " + std::to_string(from) + " last " + std::to_string(last);
            EXPECT_EQ(op, wantOp) << where;
            EXPECT_EQ(at, want) << where;
          }
        }
      }
    }
  };
  check("as built");
  UserList& table = *scanner->opers;
  // With only two-character keys left, minLen is 2. At the last character of a text there is less
  // left than the least key needs, which must end in "none" and not in a read past the end.
  table.RemoveAll();
  for (const char16_t* text : {u"*/", u"<<", u"JK"})
    ASSERT_GE(table.Add(Op(text, u"Test_Op", otBinary), True), 0);
  ASSERT_EQ(table.minLen, 2);
  check("keys of two characters");
  EXPECT_EQ(platform.Texts(), Strings{});
}

TEST_F(ScannerTest, MatchOperatorIgnoresCaseAndAdvances) {
  Build6502();
  // Both the start of the scan and its result: ".(" begins at 3 and has two characters, so a match
  // leaves 5. The role is given in lower case, as case plays no part in the comparison.
  std::int32_t tNdx = 3;
  const Text line = u"  .( x";
  auto m = scanner->MatchOperator(u"scope_begin", line, tNdx, 6, scanner->maxScopeLen);
  ASSERT_TRUE(m);
  EXPECT_EQ(U8(m->Name()), ".(");
  EXPECT_EQ(tNdx, 5);
  // A variable and not a literal, because MatchOperator folds the wanted role to upper case in
  // place. The caller's text is changed even when nothing matches, and may be passed in again as
  // it is.
  Text want = u"Scope_End";
  tNdx = 1;
  EXPECT_FALSE(scanner->MatchOperator(want, u"{", tNdx, 1));
  // A failed match leaves the position alone, so a caller can try the next role at the same place
  // without saving it.
  EXPECT_EQ(tNdx, 1);
  EXPECT_EQ(U8(want), "SCOPE_END");
  tNdx = 1;
  EXPECT_TRUE(scanner->MatchOperator(want, u"} // end", tNdx, 8));
  EXPECT_EQ(tNdx, 2);
}

TEST_F(ScannerTest, UnknownOperatorTypeIsReportedAndSkipped) {
  Build6502();
  auto odd = Op(u"~", u"Odd", otVoid);
  odd->mType = 9;
  ASSERT_GE(scanner->opers->Add(odd, True), 0);
  EXPECT_FALSE(scanner->CheckOperator(1, ModeSource, u"~", 1, 1));
  EXPECT_EQ(platform.Texts(), Strings{"Unknown operator type!"});
  // Phase 0 does not have to place the operator before or behind an operand, so the type is not
  // examined and the same row is returned without a message.
  EXPECT_TRUE(scanner->CheckOperator(0, ModeSource, u"~", 1, 1));
}

// ---------------------------------------------------------------------------
// Name recognition

TEST_F(ScannerTest, CheckNameMeasuresUnderEveryRuleOfTheOrder) {
  Build6502();
  SetParserFieldForSeam(FieldParameter);
  // The result is the number of candidates that share the greatest length, not the length of the
  // name. All six rules read "X" and stop at the comma.
  EXPECT_EQ(scanner->CheckName(u"X,1", 1), 6);
  EXPECT_EQ(Candidates(),
            (Strings{"Labels:X", "Variables:X", "Registers:X", "Structures:X", "Segments:X", "Functions:X"}));
  // Takes the candidates in order and returns the first entry found. Labels and Variables hold no
  // "X" yet, so the register in third place answers; lastDatumLoc then tells which candidate it
  // was.
  ObjRef reg = scanner->FindName();
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg, gFlavor->NowCPU->Registers->root->List()->Item(u"X"));
  EXPECT_EQ(scanner->lastDatumLoc->DefValue.object(), gFlavor->NowCPU->Registers);

  // Variables stand before Registers in the search order, so from here on the same text gives the
  // variable, and after the next addition the label, which stands first.
  AddTo(variables->scope(), Symbol(u"x", 5));
  scanner->CheckName(u"X,1", 1);
  auto var = As<UserDatum>(scanner->FindName());
  ASSERT_TRUE(var);
  EXPECT_EQ(var->value.number(), 5);
  AddTo(labels->scope(), Symbol(u"X", 7));
  scanner->CheckName(u"X,1", 1);
  auto lbl = As<UserDatum>(scanner->FindName());
  ASSERT_TRUE(lbl);
  EXPECT_EQ(lbl->value.number(), 7);

  // A character that begins no name empties the candidates.
  EXPECT_EQ(scanner->CheckName(u"+X", 1), 0);
  EXPECT_EQ(scanner->NameSpaces()->count(), 0);

  // A name ends at tMax.
  EXPECT_EQ(scanner->CheckName(u"abcdef", 1, u"Labels", 3), 1);
  EXPECT_EQ(Candidates(), Strings{"Labels:ABC"});
  EXPECT_EQ(scanner->CheckName(u"abcdef", 2), 6);
  EXPECT_EQ(Candidates().front(), "Labels:BCDEF");
  EXPECT_EQ(platform.Texts(), Strings{});
}

// There are two ways to get 0. A text that begins no name empties the candidates, while a call
// that cannot be carried out, for an unknown tree or a field without a search order, reports it
// and leaves the candidates of the last good call in place.
TEST_F(ScannerTest, CheckNameRefusalsKeepTheCandidates) {
  Build6502();
  SetParserFieldForSeam(FieldOperation);
  const Strings lda = {"Macros:LDA", "PsudoOps:LDA", "Directives:LDA", "Mnemonics:LDA", "Commands:LDA"};
  EXPECT_EQ(scanner->CheckName(u"lda #1", 1), 5);
  EXPECT_EQ(Candidates(), lda);
  EXPECT_EQ(scanner->CheckName(u"lda", 1, u"NoSuchTree"), 0);
  SetParserFieldForSeam(FieldComment);
  EXPECT_EQ(scanner->CheckName(u"lda", 1), 0);
  EXPECT_EQ(platform.Texts(), (Strings{"Bad tree for check name", "Bad field for scanner.checkName"}));
  EXPECT_EQ(Candidates(), lda);
  EXPECT_EQ(scanner->CheckName(u"lda", 1, u"mnemonics"), 1);
  EXPECT_EQ(Candidates(), Strings{"Mnemonics:LDA"});
  // Mnemonics has place 0 in the tree list. The refused call before must not have left another
  // place in this slot.
  EXPECT_EQ(scanner->TreeOrder()[1], 0);
}

// Candidate records are reused from call to call, but never one that anything
// besides the scanner still holds.
TEST_F(ScannerTest, CheckNameNeverWritesOverAHeldCandidate) {
  Build6502();
  SetParserFieldForSeam(FieldParameter);
  ASSERT_EQ(scanner->CheckName(u"X,1", 1), 6);
  // The third candidate is picked because it is neither first nor last: the call for one tree that
  // follows does not need its place, the call for six trees does.
  auto held = As<UserDatum>(scanner->NameSpaces()->Item(2));  // Registers:X
  ASSERT_TRUE(held);
  ASSERT_EQ(scanner->CheckName(u"abc", 1, u"Labels"), 1);
  EXPECT_EQ(Candidates(), Strings{"Labels:ABC"});
  EXPECT_EQ(scanner->CheckName(u"lbl,1", 1), 6);
  EXPECT_EQ(Candidates(), (Strings{"Labels:LBL", "Variables:LBL", "Registers:LBL", "Structures:LBL",
                                   "Segments:LBL", "Functions:LBL"}));
  for (std::int32_t i = 0; i < scanner->NameSpaces()->count(); ++i)
    EXPECT_NE(scanner->NameSpaces()->Item(i).object(), held) << i;
  EXPECT_EQ(U8(held->location), "X");
  EXPECT_EQ(held->DefValue.object(), gFlavor->NowCPU->Registers);
  // The value is the length of the name, 1 for "X". A record written over by "lbl" would have 3
  // here.
  EXPECT_EQ(held->value.number(), 1);
  // Fewer candidates than before leave no stale ones behind.
  EXPECT_EQ(scanner->CheckName(u"+X", 1), 0);
  EXPECT_EQ(scanner->NameSpaces()->count(), 0);
  EXPECT_EQ(platform.Texts(), Strings{});
}

// Candidates are left in place on the stack between calls; one that a caller
// took off the stack, or that the stack holds elsewhere, is not written over.
TEST_F(ScannerTest, CheckNameKeepsCandidatesTakenOffTheStack) {
  Build6502();
  SetParserFieldForSeam(FieldParameter);
  ASSERT_EQ(scanner->CheckName(u"X,1", 1), 6);
  // Pop takes the record off the stack while this reference still holds it. The scanner may
  // remember the record as its own, but must see that someone else uses it.
  auto popped = As<UserDatum>(scanner->NameSpaces()->Pop());  // the last of them
  ASSERT_TRUE(popped);
  auto first = scanner->NameSpaces()->Item(0);
  // The stack now holds one record twice. Reusing it for one place would change the other place
  // too, so it counts as held even apart from the references in this test.
  scanner->NameSpaces()->Push(first);  // one record at two places
  auto moved = As<UserDatum>(first);
  const Text poppedKey = popped->location;
  EXPECT_EQ(scanner->CheckName(u"lbl,1", 1), 6);
  EXPECT_EQ(Candidates(), (Strings{"Labels:LBL", "Variables:LBL", "Registers:LBL", "Structures:LBL",
                                   "Segments:LBL", "Functions:LBL"}));
  for (std::int32_t i = 0; i < scanner->NameSpaces()->count(); ++i) {
    EXPECT_NE(scanner->NameSpaces()->Item(i).object(), popped) << i;
    EXPECT_NE(scanner->NameSpaces()->Item(i).object(), moved) << i;
  }
  EXPECT_EQ(popped->location, poppedKey);
  EXPECT_EQ(U8(moved->location), "X");
  // Once let go, the records serve again.
  moved.reset();
  // Both references have to go: moved holds the record directly and first holds it through a
  // Datum. With either one left the record would still count as held.
  first = Datum();
  EXPECT_EQ(scanner->CheckName(u"abc,1", 1), 6);
  EXPECT_EQ(Candidates().front(), "Labels:ABC");
  EXPECT_EQ(scanner->CheckName(u"+X", 1), 0);
  EXPECT_EQ(scanner->NameSpaces()->count(), 0);
  EXPECT_EQ(platform.Texts(), Strings{});
}

// One tree may stand in a search order more often than it keeps records of
// its own: every place still gets a record of its own, none that a caller
// holds is written over, and once let go they serve again without new ones.
TEST_F(ScannerTest, TreeStandingOftenInTheOrderGetsARecordForEachPlace) {
  NewTreeList();
  NewTree(u"Labels", std::make_shared<NameRule>());
  Text six;
  // The trailing comma leaves an empty last name, which is passed over, so the order has exactly
  // six places.
  for (int i = 0; i < 6; ++i) six += u"Labels,";
  ScannerWithOrder(six, FieldOperation);
  const auto records = [&] {
    std::vector<UserDatumRef> r;
    for (std::int32_t i = 0; i < scanner->NameSpaces()->count(); ++i)
      r.push_back(As<UserDatum>(scanner->NameSpaces()->Item(i)));
    return r;
  };
  const Strings abc(6, "Labels:ABC");
  ASSERT_EQ(scanner->CheckName(u"abc", 1), 6);
  EXPECT_EQ(Candidates(), abc);
  // Holds all six records at once, so the next call cannot reuse one of them and has to find or
  // make six others.
  std::vector<UserDatumRef> held = records();
  for (size_t i = 0; i < held.size(); ++i)
    for (size_t j = 0; j < i; ++j) EXPECT_NE(held[i], held[j]) << i << " " << j;
  // Every record of the tree is held: six others take their places.
  ASSERT_EQ(scanner->CheckName(u"wxyz1", 1), 6);
  EXPECT_EQ(Candidates(), Strings(6, "Labels:WXYZ1"));
  for (const UserDatumRef& now : records()) {
    ASSERT_TRUE(now);
    for (const UserDatumRef& old : held) EXPECT_NE(now, old);
  }
  for (const UserDatumRef& old : held) {
    EXPECT_EQ(U8(old->location), "ABC");
    EXPECT_EQ(U8(old->DefLocation), "abc");
    EXPECT_EQ(old->value.number(), 3);
  }
  held.clear();
  // Built before the counter is read, so that making the texts is not counted.
  const Text names[] = {u"q", u"abc", u"wxyz1"};
  // One round before measuring lets the buffers and records grow to what these names need. Only
  // after that is "no allocation" a rule that can be checked.
  for (const Text& name : names) scanner->CheckName(name, 1);
  const std::size_t before = gNewCalls;
  for (int r = 0; r < 5; ++r)
    for (const Text& name : names) EXPECT_EQ(scanner->CheckName(name, 1), 6);
  EXPECT_EQ(gNewCalls - before, 0u);
  EXPECT_EQ(Candidates(), Strings(6, "Labels:WXYZ1"));
  EXPECT_EQ(platform.Texts(), Strings{});
}

// CheckName reads a name once for the trees whose rules read alike and folds
// it once for the trees that fold alike: over trees of many rules, the
// candidates are those that measuring and folding the name under each rule
// in turn gives (the longest, none shorter than the "Labels" reading).
TEST_F(ScannerTest, CheckNameReadsAsEachRuleOnItsOwnWould) {
  const auto variant = [](int v) {
    auto r = std::make_shared<NameRule>();
    switch (v) {
      case 1: r->ExtraChars += u"_."; break;
      case 2: r->MaxChars = 4; break;
      case 3: r->nUsedChars = 3; r->labelCase = 0; break;
      case 4: r->labelCase = 1; break;
      case 5: r->StrictCase = True; r->labelCase = 1; break;
      case 6: r->AllAlpha = False; r->FirstExtra = u"ab"; r->ExtraChars = u"b9"; break;
      case 7: r->DropChars = u"_"; r->ExtraChars += u"_"; break;
      case 8: r->FirstExtra = u"._"; r->ExtraChars += u"(<_"; r->labelCase = 2; break;
      default: break;
    }
    return r;
  };
  // With 9 variants for each of the first two trees and 5 for the third there are 405 sets of
  // rules, each tried with 9 names.
  constexpr int kVariants = 9;
  const TextView names[] = {u"abc_def.g h", u"Abc9", u".x1", u"_a_b", u"x", u"ABCDEFG", u"9a", u"a.b(1)", u"b_9"};
  const Text order = u"Labels,Two,Three";
  for (int v0 = 0; v0 < kVariants; ++v0) {
    for (int v1 = 0; v1 < kVariants; ++v1) {
      for (int v2 : {0, 1, 3, 7, 8}) {
        // New trees for each set, since a tree keeps the rule it was made with. The order names
        // "Labels" first because its reading is the measure for the other two.
        NewTreeList();
        const NameRuleRef rules[] = {variant(v0), variant(v1), variant(v2)};
        NewTree(u"Labels", rules[0]);
        NewTree(u"Two", rules[1]);
        NewTree(u"Three", rules[2]);
        ScannerWithOrder(order, FieldParameter);
        const char* treeNames[] = {"Labels", "Two", "Three"};
        for (TextView name : names) {
          struct Reading {
            int tree;
            std::int32_t len;
            Text key;
          };
          std::vector<Reading> reads;
          std::int32_t labelsLen = 0;
          for (int t = 0; t < 3; ++t) {
            const NameRule& r = *rules[t];
            if (r.IsNameValid(r.keyName(name.substr(0, 1)), False) != True) continue;
            // The rule may count further than the text reaches, so the length is limited to the
            // name given.
            const std::int32_t len = std::min(r.ValidLen(name), static_cast<std::int32_t>(name.size()));
            if (len <= 0) continue;
            if (t == 0) labelsLen = len;
            reads.push_back({t, len, r.keyName(name.substr(0, static_cast<size_t>(len)))});
          }
          // Longest first, the order kept within one length (an insertion sort,
          // as the test program's allocator takes no nothrow requests).
          for (size_t i = 1; i < reads.size(); ++i)
            for (size_t j = i; j > 0 && reads[j - 1].len < reads[j].len; --j) std::swap(reads[j - 1], reads[j]);
          Strings want;
          Strings wantKeys;
          std::int32_t longest = 0;
          for (const Reading& r : reads) {
            // The readings are sorted, so the first one that is too short ends the list. With
            // lengths 7, 3 and 3 and a Labels reading of 3, all stay and the result is 1, for the
            // single longest. If the 7 is the Labels reading, both threes are dropped. Without a
            // Labels reading only the greatest length stays.
            if (r.len < (labelsLen > 0 ? labelsLen : reads.front().len)) break;
            wantKeys.push_back(U8(r.key));
            want.push_back(std::string(treeNames[r.tree]) + ":" + U8(r.key) + ":" +
                           U8(Text(name.substr(0, static_cast<size_t>(r.len)))) + ":" + std::to_string(r.len));
            if (r.len == reads.front().len) ++longest;
          }
          const std::string what = U8(Text(name)) + " rules " + std::to_string(v0) + "," + std::to_string(v1) +
                                   "," + std::to_string(v2);
          EXPECT_EQ(scanner->CheckName(name, 1), longest) << what;
          // Kept with a plan and folded again from the text, they have the same keys.
          std::vector<NameCand> kept;
          scanner->KeepCandidates(kept);
          std::array<NameView, MetaScanner::kOrderMax + 1> views;
          // The kept candidates do not carry the text, so the same characters have to be at hand
          // when their keys are folded again. The views are copied into strings at once, before
          // anything else can use their buffers.
          const std::int32_t n = scanner->ViewsOf(kept, name.data(), views);
          Strings gotKeys;
          for (std::int32_t i = 0; i < n; ++i) gotKeys.push_back(U8(Text(TextView(views[static_cast<size_t>(i)].key))));
          EXPECT_EQ(gotKeys, wantKeys) << what;
          Strings got;
          for (std::int32_t i = 0; i < scanner->NameSpaces()->count(); ++i) {
            auto c = As<UserDatum>(scanner->NameSpaces()->Item(i));
            ASSERT_TRUE(c) << what;
            got.push_back(U8(As<ScopeRoot>(c->DefValue)->Name()) + ":" + U8(c->location) + ":" +
                          U8(c->DefLocation) + ":" + std::to_string(static_cast<int>(c->value.number())));
          }
          EXPECT_EQ(got, want) << what;
        }
        // TearDown releases only the last scanner, so every other one is released here, before its
        // trees are replaced.
        scanner->Release();
      }
    }
  }
  EXPECT_EQ(platform.Texts(), Strings{});
}

// A tree named by the caller is found again after the list of trees changed.
TEST_F(ScannerTest, CheckNameFollowsTheListOfTrees) {
  Build6502();
  ASSERT_EQ(scanner->CheckName(u"abc", 1, u"Labels"), 1);
  EXPECT_EQ(Candidates(), Strings{"Labels:ABC"});
  // Mnemonics is at place 0, so Labels moves from 8 to 7. A place remembered from the first call
  // would now lead to Variables, and the candidate would read "Variables:ABC".
  ASSERT_GE(gNameTrees->Remove(Datum::FromText(u"Mnemonics")), 0);  // the trees after it move down
  ASSERT_EQ(scanner->CheckName(u"abc", 1, u"Labels"), 1);
  EXPECT_EQ(Candidates(), Strings{"Labels:ABC"});
  EXPECT_EQ(scanner->TreeOrder()[1], gNameTrees->FindName(u"Labels"));
  EXPECT_EQ(scanner->CheckName(u"lda", 1, u"Mnemonics"), 0);
  EXPECT_EQ(platform.Texts(), Strings{"Bad tree for check name"});
}

// The candidates hold their trees as their records would: a tree taken out
// of the list between CheckName and the look-up is still read, and its
// records still name it.
TEST_F(ScannerTest, CandidatesHoldTheirTreesUntilTheLookUp) {
  NewTreeList();
  ScopeRootRef gone = NewTree(u"Labels", std::make_shared<NameRule>());
  AddTo(gone->scope(), Symbol(u"abc", 3));
  ScannerWithOrder(u"Labels", FieldParameter);
  for (const bool records : {false, true}) {
    // The first round has taken the tree out of the list and let go of it, so the second needs a
    // new one. It gets place 0 again, the only place in the list, and the scanner's search order
    // still fits without being rebuilt.
    if (!gone) {
      gone = NewTree(u"Labels", std::make_shared<NameRule>());
      AddTo(gone->scope(), Symbol(u"abc", 3));
    }
    ASSERT_EQ(scanner->CheckName(u"abc", 1), 1);
    ASSERT_GE(gNameTrees->Remove(Datum::FromText(u"Labels")), 0);
    // A raw pointer, kept for comparison only. Once the reference below is dropped, neither the
    // test nor the list holds the tree, and only the scanner's candidate keeps it alive.
    const ScopeRoot* was = gone.get();
    gone.reset();
    // In the second round the records are asked for after the tree has left the list, so they have
    // to be filled from what the candidate holds and not from the list.
    if (records) {
      auto rec = As<UserDatum>(scanner->NameSpaces()->Item(0));
      ASSERT_TRUE(rec);
      EXPECT_EQ(rec->DefValue.objectPtr(), was);
    }
    auto found = As<UserDatum>(scanner->FindName());
    ASSERT_TRUE(found) << records;
    EXPECT_EQ(found->value.number(), 3);
    EXPECT_EQ(scanner->lastDatumLoc->DefValue.objectPtr(), was);
  }
  EXPECT_EQ(platform.Texts(), Strings{});
}

// A tree name asked again is read with the folding the list of trees has now,
// and a list whose rule drops characters is read through that rule.
TEST_F(ScannerTest, CheckNameReadsTreeNamesAsTheListFoldsThem) {
  Build6502();
  // The live rule of the list, not a copy: each case changes how tree names fold, and the scanner
  // has to notice without being told.
  NameRule& rule = *gNameTrees->mkeys->mRule;
  const struct {
    const char* what;
    std::int32_t labelCase;
    Truth strict;
    const char16_t* drop;
    std::int32_t used;
    std::int32_t found;  // candidates for "labels", then for "LABELS"
    std::int32_t foundUpper;
  } cases[] = {
      {"folded up", 2, False, u"", 0, 1, 1},
      {"as written", 2, True, u"", 0, 0, 1},
      {"folded up again", 1, False, u"", 0, 1, 1},
      {"cut at three", 1, False, u"", 3, 0, 0},
      {"folded up, nothing cut", 1, False, u"", 0, 1, 1},
      {"dropping", 1, False, u"_", 0, 1, 1},
      {"not dropping", 1, False, u"", 0, 1, 1},
  };
  std::size_t boxes = 0;
  for (const auto& c : cases) {
    rule.labelCase = c.labelCase;
    rule.StrictCase = c.strict;
    rule.DropChars = c.drop;
    rule.nUsedChars = c.used;
    // The second time may be answered from what the scanner remembers of the name, and must give
    // the same, including the report of a tree not found.
    for (int twice = 0; twice < 2; ++twice) {
      EXPECT_EQ(scanner->CheckName(u"abc", 1, u"labels"), c.found) << c.what;
      EXPECT_EQ(scanner->CheckName(u"abc", 1, u"LABELS"), c.foundUpper) << c.what;
      if (c.foundUpper) {
        EXPECT_EQ(Candidates(), Strings{"Labels:ABC"}) << c.what;
      }
    }
    // Each name that is not found reports once a call, and each case asks twice. "As written"
    // misses one name and gives 2 reports, "cut at three" misses both and gives 4, so 6 are
    // expected at the end.
    boxes += 2 * static_cast<std::size_t>((c.found ? 0 : 1) + (c.foundUpper ? 0 : 1));
  }
  EXPECT_EQ(platform.Texts(), Strings(boxes, "Bad tree for check name"));
}

// ---------------------------------------------------------------------------
// Look-up

TEST_F(ScannerTest, LookUpByWhereTheNameLives) {
  struct Case {
    const char* where;
    std::int32_t field;
    std::int32_t mode;
    // Arranges the trees; returns the entry expected (nullptr: a new one).
    std::function<ObjRef(ScannerTest&)> arrange;
    // Checks the result and the scanner's record of it.
    std::function<void(ScannerTest&, const ObjRef&)> check;
  };
  const std::vector<Case> cases = {
      {"current scope", FieldParameter, ModeSource,
       [](ScannerTest& t) {
         // Here and in the cases below the entry itself is returned, so the test can check by
         // pointer that the look-up gives this object and not an equal one.
         auto e = Symbol(u"here", 1);
         AddTo(t.labels->scope(), e);
         return ObjRef(e);
       },
       [](ScannerTest& t, const ObjRef&) {
         EXPECT_EQ(t.scanner->lastDatumLoc->value.object(), t.labels->root);
         EXPECT_FALSE(t.labels->root->Imports);
       }},
      {"cheap scope", FieldParameter, ModeSource,
       [](ScannerTest& t) {
         auto cheap = t.labels->root->MakeChild(u"CheapAnonymous", nullptr, True);
         // The scope with cheap names is a child of the current scope, but is searched for its
         // entries as part of it. The scope recorded for the find must be the cheap one, not the
         // scope around it.
         t.labels->root->cheapScope = cheap;
         auto e = Symbol(u"here", 2);
         AddTo(cheap, e);
         return ObjRef(e);
       },
       [](ScannerTest& t, const ObjRef&) {
         EXPECT_EQ(t.scanner->lastDatumLoc->value.object(), t.labels->root->cheapScope);
       }},
      {"a child scope's name", FieldParameter, ModeSource,
       [](ScannerTest& t) {
         t.labels->root->MakeChild(u"HERE", nullptr);
         return ObjRef();
       },
       [](ScannerTest& t, const ObjRef& got) {
         auto ud = As<UserDatum>(got);
         ASSERT_TRUE(ud);
         EXPECT_EQ(U8(ud->Name()), "here");
         EXPECT_EQ(U8(ud->DefLocation), "???");
         // No entry has this name, only a child scope, so a new datum with that scope as its value
         // is returned. It is not filed among the labels, as the count of 0 shows.
         EXPECT_EQ(ud->value.object(), t.labels->root->Child(u"HERE"));
         EXPECT_EQ(t.labels->root->List()->count(), 0);
         EXPECT_EQ(t.scanner->lastDatumVal, got);
         EXPECT_EQ(t.scanner->lastDatumLoc->value.object(), t.labels->root);
       }},
      {"a parent scope, imported once", FieldParameter, ModeSource,
       [](ScannerTest& t) {
         auto e = Symbol(u"here", 3);
         // Added to the root before BuildScope makes the inner scope the current one; afterwards
         // the name can only be found by going outwards.
         AddTo(t.labels->root, e);
         t.labels->BuildScope(u" inner");
         return ObjRef(e);
       },
       [](ScannerTest& t, const ObjRef& got) {
         const ScopeNodeRef inner = t.labels->scope();
         EXPECT_EQ(t.scanner->lastDatumLoc->value.object(), t.labels->root);
         ASSERT_TRUE(inner->Imports);
         // A find outside the current scope is noted there as an import under the folded name. The
         // second look-up further down must find the same entry without a second note.
         ASSERT_EQ(inner->Imports->count(), 1);
         auto imp = As<SourceData>(inner->Imports->Item(0));
         EXPECT_EQ(U8(imp->location), "HERE");
         // The note refers to the tree weakly. The scope that carries it belongs to that same
         // tree, and a strong reference back would keep both alive for good.
         EXPECT_EQ(imp->value.kind(), DatumKind::WeakObject);
         EXPECT_EQ(imp->value.object(), t.labels);
         t.scanner->CheckName(u"here", 1);
         EXPECT_EQ(t.scanner->FindName(), got);
         EXPECT_EQ(inner->Imports->count(), 1);
       }},
      {"an outer Variables scope", FieldParameter, ModeSource,
       [](ScannerTest& t) {
         auto e = Symbol(u"here", 4);
         AddTo(t.variables->root, e);
         t.variables->BuildScope(u" v");
         t.labels->BuildScope(u" l");
         return ObjRef(e);
       },
       [](ScannerTest& t, const ObjRef&) {
         // Found in a Variables scope, but the import is noted in the current Labels scope,
         // because that is where the name was used. Only without a Labels tree does the variables'
         // own scope take the note, which VariablesWithoutALabelsTree checks.
         EXPECT_FALSE(t.variables->scope()->Imports);
         ASSERT_TRUE(t.labels->scope()->Imports);
         EXPECT_GE(t.labels->scope()->Imports->FindName(u"HERE", False), 0);
       }},
      {"nowhere, in the parameter field", FieldParameter, ModeSource, [](ScannerTest&) { return ObjRef(); },
       [](ScannerTest& t, const ObjRef& got) {
         auto ud = As<UserDatum>(got);
         ASSERT_TRUE(ud);
         EXPECT_TRUE(ud->value.IsNull());
         // In the parameter field an unknown name becomes a label without a value, filed in the
         // current scope. The next look-up finds this entry, so all uses ahead of the definition
         // share one object.
         EXPECT_EQ(t.labels->root->List()->Item(u"here"), got);
         EXPECT_EQ(t.scanner->lastDatumVal, got);
         EXPECT_EQ(t.scanner->lastDatumLoc->value.object(), t.labels->root);
         EXPECT_EQ(U8(t.scanner->lastDatumLoc->location), "HERE");
         t.scanner->CheckName(u"here", 1);
         EXPECT_EQ(t.scanner->FindName(), got);
       }},
      {"nowhere, in the label field", FieldLabel, ModeSource, [](ScannerTest&) { return ObjRef(); },
       [](ScannerTest& t, const ObjRef& got) {
         auto ud = As<UserDatum>(got);
         ASSERT_TRUE(ud);
         EXPECT_TRUE(ud->value.IsNull());
         EXPECT_TRUE(ud->DefValue.IsEmpty());
         // The caller gets a datum to work with, but it is not filed and lastDatumVal and
         // lastDatumLoc are cleared, so the two must not be read as if a label had been made.
         EXPECT_EQ(t.labels->root->List()->count(), 0);
         EXPECT_FALSE(t.scanner->lastDatumVal);
         EXPECT_FALSE(t.scanner->lastDatumLoc);
       }},
      {"nowhere, while skipping", FieldParameter, ModeSource | ModeSkip,
       [](ScannerTest&) { return ObjRef(); },
       [](ScannerTest& t, const ObjRef& got) {
         // Text that is being skipped must not leave labels behind, so the mode bit wins over the
         // parameter field, which would file the name.
         auto ud = As<UserDatum>(got);
         ASSERT_TRUE(ud);
         EXPECT_TRUE(ud->DefValue.IsEmpty());
         EXPECT_EQ(t.labels->root->List()->count(), 0);
         EXPECT_FALSE(t.scanner->lastDatumLoc);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    Build6502();
    SetParserFieldForSeam(c.field);
    scanner->Mode = c.mode;
    // The trees are arranged after Build6502 has made them anew and before the look-up. A null
    // result means that FindOrMake is to return a new datum, and then only the case's own check
    // judges it.
    const ObjRef expected = c.arrange(*this);
    ASSERT_GE(scanner->CheckName(u"here+1", 1), 1);
    const ObjRef got = scanner->FindOrMake(u"here+1", 1);
    if (expected) {
      EXPECT_EQ(got, expected);
      EXPECT_EQ(scanner->lastDatumVal, expected);
      EXPECT_EQ(U8(scanner->lastDatumLoc->DefLocation), "here");
    }
    c.check(*this, got);
    EXPECT_EQ(platform.Texts(), Strings{});
    // Every case starts from new trees; a label filed by one would otherwise be found by the next.
    // The framework calls TearDown once more after the last case.
    TearDown();
  }
}

// FindName only searches. Unlike FindOrMake it files no label for an unknown name, so two calls in
// a row give nothing both times.
TEST_F(ScannerTest, NameWithoutAnyTreeIsNotFound) {
  Build6502();
  SetParserFieldForSeam(FieldOperation);
  ASSERT_EQ(scanner->CheckName(u"zork", 1), 5);
  EXPECT_FALSE(scanner->FindName());
  SetParserFieldForSeam(FieldParameter);
  ASSERT_EQ(scanner->CheckName(u"zork", 1), 6);
  EXPECT_FALSE(scanner->FindName());
  EXPECT_EQ(platform.Texts(), Strings{});
}

// A rule that reads on past the end of a label (the functions accept "(",
// "<", "[", "{" and quotes) must not hide the label.
TEST_F(ScannerTest, WiderRuleDoesNotHideALabel) {
  Build6502();
  SetParserFieldForSeam(FieldParameter);
  AddTo(labels->scope(), Symbol(u"lbl", 1));
  // The functions' rule reads "lbl<<2" to its end with 6 characters, the other five stop after 3.
  // The result is 1, since only one candidate has the greatest length, but the shorter ones follow
  // and the label among them is found.
  EXPECT_EQ(scanner->CheckName(u"lbl<<2", 1), 1);
  EXPECT_EQ(Candidates(), (Strings{"Functions:LBL<<2", "Labels:LBL", "Variables:LBL", "Registers:LBL",
                                   "Structures:LBL", "Segments:LBL"}));
  ObjRef found = scanner->FindName();
  ASSERT_TRUE(found);
  EXPECT_EQ(U8(found->Name()), "lbl");
  EXPECT_EQ(U8(scanner->lastDatumLoc->DefLocation), "lbl");

  // Behind the longest, those of the label's length, in search order: "a" is the register A.
  ASSERT_EQ(scanner->CheckName(u"a<>b", 1), 1);
  // The function reading "A<" finds nothing, and neither do the labels and variables named "A", so
  // the register answers. FindOrMake must search every length before it makes a label.
  EXPECT_EQ(scanner->FindOrMake(u"a<>b", 1), gFlavor->NowCPU->Registers->root->List()->Item(u"A"));
  EXPECT_EQ(U8(scanner->lastDatumLoc->DefLocation), "a");

  // Unknown names become labels of their own length.
  const std::vector<std::pair<Text, std::string>> unknown = {
      {u"k<>b", "k"}, {u"tbl(1)", "tbl"}, {u"q[2]", "q"}, {u"s'x'", "s"}, {u"big{", "big"}};
  for (const auto& [txt, label] : unknown) {
    // The single longest reading belongs to the functions each time, yet the label made has the
    // length the label rule reads: "tbl(1)" gives "tbl", not "tbl(1".
    ASSERT_EQ(scanner->CheckName(txt, 1), 1) << U8(txt);
    ObjRef made = scanner->FindOrMake(txt, 1);
    ASSERT_TRUE(made) << U8(txt);
    EXPECT_EQ(U8(made->Name()), label);
    EXPECT_EQ(labels->scope()->List()->Item(made->Name()), made);
    EXPECT_EQ(U8(scanner->lastDatumLoc->DefLocation), label);
  }
  EXPECT_EQ(platform.Texts(), Strings{});
}

// The name as the label rule reads it (in the operation field, the macro
// rule) is the name: a space whose rule stops short of it (the registers'
// and mnemonics' rules take letters only) gets no candidate. Only a wider
// rule reads on past it. Equal lengths keep the search order.
TEST_F(ScannerTest, NoCandidateShorterThanTheNameAsLabelsReadIt) {
  struct Case {
    std::int32_t field;
    const char16_t* text;
    Strings candidates;
    std::string found;  // "tree:key" of the entry FindName gives, "" for none
  };
  const Strings ops5 = {"Macros:LSR", "PsudoOps:LSR", "Directives:LSR", "Mnemonics:LSR", "Commands:LSR"};
  // For "lsr4 LSR" the macro rule reads 4 characters and the mnemonics' rule only "lsr". The
  // shorter reading is dropped, otherwise a label such as lsr4 would be taken for the instruction
  // LSR. "lsr A" is read with 3 characters by all five rules, so the mnemonic stays and is found.
  const std::vector<Case> cases = {
      {FieldParameter, u"x1", {"Labels:X1", "Variables:X1", "Structures:X1", "Segments:X1", "Functions:X1"}, ""},
      {FieldParameter, u"X_1,Y", {"Labels:X_1", "Variables:X_1", "Structures:X_1", "Segments:X_1", "Functions:X_1"},
       ""},
      {FieldParameter, u"y_pos", {"Labels:Y_POS", "Variables:Y_POS", "Structures:Y_POS", "Segments:Y_POS",
                                  "Functions:Y_POS"}, ""},
      {FieldParameter, u"a1", {"Labels:A1", "Variables:A1", "Structures:A1", "Segments:A1", "Functions:A1"}, ""},
      {FieldParameter, u"acc_2", {"Labels:ACC_2", "Variables:ACC_2", "Structures:ACC_2", "Segments:ACC_2",
                                  "Functions:ACC_2"}, ""},
      {FieldParameter, u"ACC1", {"Labels:ACC1", "Variables:ACC1", "Structures:ACC1", "Segments:ACC1",
                                 "Functions:ACC1"}, ""},
      // Equal lengths: the register, where no label or variable has the name.
      {FieldParameter, u"x,1", {"Labels:X", "Variables:X", "Registers:X", "Structures:X", "Segments:X",
                                "Functions:X"}, "Registers:X"},
      {FieldParameter, u"Acc", {"Labels:ACC", "Variables:ACC", "Registers:ACC", "Structures:ACC",
                                "Segments:ACC", "Functions:ACC"}, "Registers:ACC"},
      // A wider rule: the longest first, then everything of the label's length.
      {FieldParameter, u"a<>b", {"Functions:A<", "Labels:A", "Variables:A", "Registers:A", "Structures:A",
                                 "Segments:A"}, "Registers:A"},
      {FieldParameter, u"tbl(1)", {"Functions:TBL(1", "Labels:TBL", "Variables:TBL", "Registers:TBL",
                                   "Structures:TBL", "Segments:TBL"}, ""},
      // No label reading at all: the longest only (this fixture's function space is empty).
      {FieldParameter, u".IsDef x", {"Functions:.ISDEF"}, ""},
      {FieldOperation, u"lsr4 LSR", {"Macros:LSR4", "PsudoOps:LSR4", "Directives:LSR4", "Commands:LSR4"}, ""},
      {FieldOperation, u"LSR4: LSR", {"Macros:LSR4", "PsudoOps:LSR4", "Directives:LSR4", "Commands:LSR4"}, ""},
      {FieldOperation, u"brk_handler RTI", {"Macros:BRK_HANDLER"}, ""},
      {FieldOperation, u"INX_2 INX", {"Macros:INX_2"}, ""},
      {FieldOperation, u"inc_ptr INC ptr", {"Macros:INC_PTR"}, ""},
      {FieldOperation, u"bit0 BIT ptr", {"Macros:BIT0", "PsudoOps:BIT0", "Directives:BIT0", "Commands:BIT0"}, ""},
      {FieldOperation, u"LSR", ops5, "Mnemonics:LSR"},
      {FieldOperation, u"lsr A", ops5, "Mnemonics:LSR"},
      {FieldOperation, u".BYTE1", {"PsudoOps:.BYTE1", "Directives:.BYTE1", "Commands:.BYTE1"}, ""},
      {FieldOperation, u".BYTE 1", {"PsudoOps:.BYTE", "Directives:.BYTE", "Commands:.BYTE"}, "PsudoOps:.BYTE"},
      {FieldLabel, u"lsr4 LSR", {"MiniMacs:LSR4", "Labels:LSR4", "Variables:LSR4", "Functions:LSR4",
                                 "Macros:LSR4", "Structures:LSR4", "Segments:LSR4"}, ""},
  };
  // One build serves all cases, because CheckName and FindName add nothing to the trees and no
  // case can influence the next.
  Build6502();
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.text));
    SetParserFieldForSeam(c.field);
    scanner->CheckName(c.text, 1);
    EXPECT_EQ(Candidates(), c.candidates);
    const ObjRef found = scanner->FindName();
    std::string got;
    if (found) {
      // lastDatumLoc is read only after a find, when it names the tree and key that answered;
      // comparing the tree as well shows that the right space gave the entry.
      auto tree = As<ScopeRoot>(scanner->lastDatumLoc->DefValue);
      got = U8(tree->Name()) + ":" + U8(scanner->lastDatumLoc->location);
    }
    EXPECT_EQ(got, c.found);
  }
  EXPECT_EQ(platform.Texts(), Strings{});
}

TEST_F(ScannerTest, VariablesWithoutALabelsTree) {
  NewTreeList();
  auto rule = std::make_shared<NameRule>();
  variables = NewTree(u"Variables", rule);
  auto flavor = std::make_shared<MetaFlavor>();
  flavor->Parameter = std::make_shared<MetaList>();
  auto ud = std::make_shared<UserDatum>();
  // The order names Labels although no such tree exists, so only Variables is left and CheckName
  // gives one candidate.
  ud->Define(u"SearchOrder", Datum::FromText(u"Labels,Variables"), u"Test");
  flavor->Parameter->Add(Datum::Obj(ud), u"SearchOrder");
  gFlavor = flavor;
  scanner = std::make_shared<MetaScanner>();
  scanner->InitOperators(nullptr, gNameTrees);
  auto v = Symbol(u"v", 1);
  AddTo(variables->root, v);
  variables->BuildScope(u" inner");
  SetParserFieldForSeam(FieldParameter);
  ASSERT_EQ(scanner->CheckName(u"v", 1), 1);
  EXPECT_EQ(scanner->FindOrMake(u"v", 1), v);
  // Recorded with the variables' own scope.
  ASSERT_TRUE(variables->scope()->Imports);
  EXPECT_EQ(variables->scope()->Imports->count(), 1);
  // Unknown, and no Labels space to make it in.
  ASSERT_EQ(scanner->CheckName(u"w", 1), 1);
  // An unknown name can be filed only among the labels. Without that tree FindOrMake returns null,
  // so its callers have to expect that.
  EXPECT_FALSE(scanner->FindOrMake(u"w", 1));
  EXPECT_EQ(platform.Texts(), Strings{});
}

TEST_F(ScannerTest, ScanningAndLookUpDoNotAllocate) {
  Build6502();
  SetParserFieldForSeam(FieldParameter);
  AddTo(labels->scope(), Symbol(u"count", 1));
  // One line with a label, two-character and one-character operators, a number, both kinds of
  // comment and a line end, so that the scan from every position takes many different paths.
  const Text line = u"count<<2 + $1F*(count-1) /* x */ ; done\r\n";
  const auto len = static_cast<std::int32_t>(line.size());
  auto pass = [&] {
    int hits = 0;
    for (std::int32_t i = 1; i <= len; ++i) {
      for (std::int32_t phase = -1; phase <= 1; ++phase)
        if (scanner->CheckOperator(phase, ModeSource, line, i, len)) ++hits;
      // MatchOperator moves the position it is given, so it gets a copy and the loop's own counter
      // stays as it is.
      std::int32_t at = i;
      if (scanner->MatchOperator(u"Comment_Multi", line, at, len)) ++hits;
      if (scanner->CheckName(line, i, {}, len) > 0 && scanner->FindName()) ++hits;
      // The call with a named tree takes another path than the one with the field's order, and
      // switching between them at every position must not make new records either.
      if (scanner->CheckName(line, i, u"MiniMacs", len) > 0 && scanner->FindName()) ++hits;
    }
    return hits;
  };
  const int hits = pass();
  // The first two passes let buffers and candidate records grow to their full size; allocations
  // made there are allowed and not counted.
  pass();
  const std::size_t before = gNewCalls;
  int same = 0;
  // The passes are compared by adding up and not with EXPECT_EQ, so nothing of the test framework
  // runs between the two readings of the counter.
  for (int r = 0; r < 10; ++r) same += pass() == hits;
  const std::size_t made = gNewCalls - before;
  EXPECT_EQ(same, 10);
  EXPECT_EQ(made, 0u);
  // Guards against an empty success: passes that found nothing at all would agree with each other
  // and might allocate nothing.
  EXPECT_GT(hits, 0);
}

}  // namespace
}  // namespace kl
