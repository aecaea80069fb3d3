/*
 * Checks the text that DumpSym builds from the global registry, and the counts that DumpSym and
 * CountSym leave in the name trees. Each test builds the registry with InitMeta, changes
 * gNameTrees or gCPUs where its case needs it, and then dumps. Heads cuts a dump down to its
 * heading lines, which are compared with lists joined from kUserHeads, the CPU lines and
 * kFlavorHeads. Tests that put a shorter list in gNameTrees set the full one back afterwards,
 * because the dump reads that global.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "app_fixture.h"
#include "defs/cpu.h"

namespace kl {
namespace {

using test::CompileTest;
using test::Strings;
using test::U8;

// The lines of a dump that head a section or a name space.
Strings Heads(const std::string& dump) {
  // Lines end in "\r\n". A last line without that ending is still taken, since end then becomes
  // the dump's size and at moves past it, which stops the loop.
  Strings r;
  size_t at = 0;
  while (at < dump.size()) {
    size_t end = dump.find("\r\n", at);
    if (end == std::string::npos) end = dump.size();
    const std::string line = dump.substr(at, end - at);
    // rfind with position 0 matches only at the start of the line. "namespaces:" is looked for
    // anywhere, because a count and a word stand before it.
    if (line.rfind("Namespace ", 0) == 0 || line.find("namespaces:") != std::string::npos ||
        line.rfind("Active CPU", 0) == 0 || line.rfind("Defined CPUs", 0) == 0 ||
        line.rfind("    CPU: ", 0) == 0 || line.rfind("   Somebody", 0) == 0)
      r.push_back(line);
    at = end + 2;
  }
  return r;
}

// Items 8 to 15 of gNameTrees in list order, after the section line. Tree n is therefore at index
// n - 7 here.
const Strings kUserHeads = {
    "8 user namespaces:",       "Namespace \"Labels\":",   "Namespace \"Variables\":",
    "Namespace \"Functions\":", "Namespace \"Segments\":", "Namespace \"MiniMacs\":",
    "Namespace \"Ambiguous\":", "Namespace \"Macros\":",   "Namespace \"Structures\":"};
// Items 4 to 7 of gNameTrees. They stand before the user trees in the list but come last in the
// dump.
const Strings kFlavorHeads = {"4 flavor namespaces:", "Namespace \"Commands\":", "Namespace \"Directives\":",
                              "Namespace \"PsudoOps\":", "Namespace \"Operators\":"};

Strings Join(Strings a, const Strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(CompileTest, DumpOfTheRegistryInOrder) {
  ASSERT_EQ(dlg->InitMeta(), True);
  const std::string dump = U8(dlg->DumpSym(Text()));
  // Finding the text at position 0 makes this a prefix test. No source has been read, so Labels
  // has nothing defined or referenced.
  EXPECT_EQ(
      dump.rfind(
          "8 user namespaces:\r\nNamespace \"Labels\":\r\n    0 defined (0 not); 0 referenced (0 not)\r\n",
          0),
      0u);
  EXPECT_EQ(Heads(dump),
            Join(Join(kUserHeads, {"Active CPU: 6502", "Defined CPUs:", "    CPU: 6502"}), kFlavorHeads));
  // The user trees are dumped with their counts, the CPU's tables by the CPU.
  EXPECT_NE(dump.find(U8(gCPU->DumpSym(u"    "))), std::string::npos);
  // The build itself fills Functions, so its counts are not zero like those of Labels. They are
  // set by the dump above and must be read after it.
  auto functions = As<ScopeRoot>(gNameTrees->Item(Text(u"Functions")));
  EXPECT_EQ(functions->AllCount, functions->root->List()->count());
  EXPECT_EQ(functions->DefCount, functions->AllCount);
  EXPECT_EQ(platform.Texts(), Strings{});
}

TEST_F(CompileTest, DumpPutsTheGivenTextFirst) {
  ASSERT_EQ(dlg->InitMeta(), True);
  EXPECT_EQ(U8(dlg->DumpSym(u"Head")).rfind("Head\r\n8 user namespaces:\r\n", 0), 0u);
}

TEST_F(CompileTest, DumpOfAKilledTree) {
  ASSERT_EQ(dlg->InitMeta(), True);
  // Setting the item to null keeps its slot, so the later trees keep their positions and the dump
  // can name index 9.
  gNameTrees->SetItem(Datum::Number(9), nullptr);  // Variables
  Strings expected = kUserHeads;
  // Tree 9 is at 9 - 7 = 2, after the section line and Labels.
  expected[2] = "   Somebody killed tree 9";
  EXPECT_EQ(Heads(U8(dlg->DumpSym(Text()))),
            Join(Join(expected, {"Active CPU: 6502", "Defined CPUs:", "    CPU: 6502"}), kFlavorHeads));
}

TEST_F(CompileTest, DumpOfShortTreeLists) {
  ASSERT_EQ(dlg->InitMeta(), True);
  const UserListRef full = gNameTrees;
  // Puts a list of the first n trees in gNameTrees. The trees are the same objects, and full holds
  // on to the complete list meanwhile.
  const auto keep = [&](std::int32_t n) {
    gNameTrees = std::make_shared<UserList>();
    gNameTrees->Init(std::make_shared<NameRule>(), nullptr, True);
    for (std::int32_t i = 0; i < n; ++i) gNameTrees->Add(full->Item(i));
  };
  keep(9);  // the eight tables and Labels: no user section
  EXPECT_EQ(Heads(U8(dlg->DumpSym(Text()))),
            Join({"Active CPU: 6502", "Defined CPUs:", "    CPU: 6502"}, kFlavorHeads));
  keep(4);  // no flavor section either
  EXPECT_EQ(Heads(U8(dlg->DumpSym(Text()))), (Strings{"Active CPU: 6502", "Defined CPUs:", "    CPU: 6502"}));
  gNameTrees = full;
}

TEST_F(CompileTest, DefinedCPUsInReverseOrder) {
  ASSERT_EQ(dlg->InitMeta(), True);
  auto other = std::make_shared<CPU>();
  ASSERT_EQ(other->InitCPU(u"8080"), True);
  auto entry = std::make_shared<UserDatum>();
  entry->Define(u"8080", Datum::Obj(other), u"Test");
  // The new entry lands at index 1, behind the 6502 at index 0.
  ASSERT_EQ(gCPUs->Add(entry), 1);
  gCPUs->Add(std::make_shared<UserDatum>(), True);  // an entry without a CPU is skipped
  Strings heads = Heads(U8(dlg->DumpSym(Text())));
  // The nine lines of kUserHeads come first, so the CPU lines are heads 9 to 12. The 8080 was
  // added last and is listed first.
  const Strings cpus(heads.begin() + 9, heads.begin() + 13);
  EXPECT_EQ(cpus, (Strings{"Active CPU: 6502", "Defined CPUs:", "    CPU: 8080", "    CPU: 6502"}));
}

// Every tree's counts as the dump leaves them, in gNameTrees order.
std::vector<std::array<std::int32_t, 3>> Counts() {
  std::vector<std::array<std::int32_t, 3>> r;
  for (std::int32_t i = 0; i < gNameTrees->count(); ++i) {
    auto tree = As<ScopeRoot>(gNameTrees->Item(i));
    // A killed tree gives -1 three times, which no real count can equal.
    r.push_back(tree ? std::array<std::int32_t, 3>{tree->AllCount, tree->DefCount, tree->RefCount}
                     : std::array<std::int32_t, 3>{-1, -1, -1});
  }
  return r;
}

// Overwrites the counts with values that differ from each other, so a tree that a count does not
// reach still shows 7, 8, 9 instead of plausible leftovers.
void Scramble() {
  for (std::int32_t i = 0; i < gNameTrees->count(); ++i) {
    if (auto tree = As<ScopeRoot>(gNameTrees->Item(i))) {
      tree->AllCount = 7;
      tree->DefCount = 8;
      tree->RefCount = 9;
    }
  }
}

// Counting without the text leaves the counts the dump leaves: items of
// nested scopes counted, cleared entries and killed children skipped, the
// flavor trees cleared and the CPU tables untouched.
TEST_F(CompileTest, CountsWithoutTheDumpText) {
  ASSERT_EQ(dlg->InitMeta(), True);
  auto labels = As<ScopeRoot>(gNameTrees->Item(Text(u"Labels")));
  // A text in def makes the item count as defined, a text in loc as referenced. An empty text
  // leaves it out of that count.
  const auto item = [](const char16_t* name, const char16_t* def, const char16_t* loc) {
    auto ud = std::make_shared<UserDatum>();
    ud->Define(name, Datum::Number(1), def);
    ud->location = loc;
    return ud;
  };
  labels->root->List()->Add(item(u"a", u"Z0L1", u""));
  labels->root->List()->Add(item(u"b", u"", u"Z0L2"));
  auto inner = labels->root->MakeChild(u"s", nullptr);
  inner->List()->Add(item(u"c", u"Z0L3", u"Z0L4"));
  inner->List()->Add(item(u"d", u"", u""));
  inner->List()->SetItem(Datum::Number(1), nullptr);  // a cleared entry
  auto deeper = inner->MakeChild(u"t", nullptr);
  deeper->List()->Add(item(u"e", u"Z0L5", u""));
  inner->MakeChild(u"gone", nullptr);
  inner->Kids()->SetItem(Datum::Number(1), nullptr);  // a killed child
  // All sixteen trees, then a list too short for the user section, then one also too short for the
  // flavor section. Both ways of counting must agree on what they leave alone.
  for (std::int32_t trees : {gNameTrees->count(), 9, 4}) {
    const UserListRef full = gNameTrees;
    gNameTrees = std::make_shared<UserList>();
    gNameTrees->Init(std::make_shared<NameRule>(), nullptr, True);
    for (std::int32_t i = 0; i < trees; ++i) gNameTrees->Add(full->Item(i));
    Scramble();
    dlg->DumpSym(Text());
    const auto dumped = Counts();
    Scramble();
    dlg->CountSym();
    EXPECT_EQ(Counts(), dumped) << trees;
    gNameTrees = full;
  }
  dlg->CountSym();
  // The items a, b, c and e count, while d was cleared. Of these a, c and e have a definition and
  // b and c a reference, which gives 4, 3 and 2.
  EXPECT_EQ(labels->AllCount, 4);
  EXPECT_EQ(labels->DefCount, 3);
  EXPECT_EQ(labels->RefCount, 2);
  EXPECT_EQ(platform.Texts(), Strings{});
}

}  // namespace
}  // namespace kl
