/*
 * Checks how the dialog builds and releases the registry behind the global pointers. InitMeta
 * fills the meta list, the globals and the sixteen name trees, and the tests compare pointers to
 * show which of these are shared objects and which are copies. Other tests cover a refused second
 * build, release in every state from unbuilt to complete, and a compile that stops when its build
 * fails. A dialog can build again only after its registry is released, and destroying the dialog
 * releases it too.
 */
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "defs/cpu.h"
#include "defs/meta_flavor.h"
#include "engine/meta_scanner.h"

namespace kl {
namespace {

using test::CompileTest;
using test::Strings;
using test::U8;

Strings MetaKeys(const MetaList& m) {
  Strings r;
  for (const auto& e : m.entries()) r.push_back(U8(e.first));
  return r;
}

Strings TreeNames() {
  Strings r;
  // Each item is dereferenced, so this is only for a list in which no tree has been set to null.
  for (std::int32_t i = 0; i < gNameTrees->count(); ++i) r.push_back(U8(gNameTrees->Item(i)->Name()));
  return r;
}

ScopeRootRef Tree(TextView name) {
  return As<ScopeRoot>(gNameTrees->Item(name));
}

// A setting is stored either as the object itself or inside a MetaData box, and both are tried in
// that order. The result is null when neither holds a T.
template <class T>
std::shared_ptr<T> Setting(const std::shared_ptr<MetaList>& list, TextView name) {
  ObjRef e = list->Find(name);
  if (auto t = As<T>(e)) return t;
  if (auto box = As<MetaData>(e)) return As<T>(box->GetValue());
  return nullptr;
}

void ExpectGlobalsClear() {
  EXPECT_FALSE(gNameTrees);
  EXPECT_FALSE(gScanner);
  EXPECT_FALSE(gParser);
  EXPECT_FALSE(gFlavor);
  EXPECT_FALSE(gState);
  EXPECT_FALSE(gCPUs);
  EXPECT_FALSE(gCPU);
  EXPECT_FALSE(gEval);
}

TEST_F(CompileTest, RegistryKeysAndGlobalsInOrder) {
  ASSERT_EQ(dlg->InitMeta(), True);
  ASSERT_TRUE(dlg->meta());
  EXPECT_EQ(MetaKeys(*dlg->meta()), (Strings{"State", "CPUs", "CPU", "Flavor", "IDs", "Scanner", "Parser"}));
  const auto& m = *dlg->meta();
  // These compare pointers: each global and its meta entry must be the same object, or a change
  // through one would not be seen through the other.
  EXPECT_EQ(m.Find(u"State"), gState);
  EXPECT_EQ(m.Find(u"CPUs"), gCPUs);
  EXPECT_EQ(m.Find(u"CPU"), gCPU);
  EXPECT_EQ(m.Find(u"Flavor"), gFlavor);
  EXPECT_EQ(m.Find(u"IDs"), gNameTrees);
  EXPECT_EQ(m.Find(u"Scanner"), gScanner);
  EXPECT_EQ(m.Find(u"Parser"), gParser);
  EXPECT_TRUE(gEval);
  ASSERT_EQ(gCPUs->count(), 1);
  auto entry = As<UserDatum>(gCPUs->Item(0));
  ASSERT_TRUE(entry);
  EXPECT_EQ(U8(entry->Name()), "6502");
  EXPECT_EQ(entry->value.objectPtr(), gCPU.get());
  EXPECT_EQ(U8(entry->DefLocation), "InitMeta");
  // The flavor in use is the CPU's first one, which agrees with the index of 0 checked below.
  EXPECT_EQ(gFlavor, gCPU->flavors->Item(0));
  EXPECT_EQ(U8(gFlavor->Name()), "Default");
  EXPECT_EQ(BoxInt32(gCPU->indexFlavor.get()), 0);
  EXPECT_EQ(BoxInt32(gState->IndexCPU.get()), 0);
  // The build creates no current segment. That waits for the reset at the start of a pass.
  EXPECT_FALSE(gState->Segment);
  EXPECT_EQ(platform.Texts(), Strings{});
}

TEST_F(CompileTest, SixteenTreesWithSharedRulesAndKindCodes) {
  ASSERT_EQ(dlg->InitMeta(), True);
  // The order is a contract, since the symbol dump goes by position: 0 to 3 are the CPU's tables,
  // 4 to 7 the flavor's trees and 8 to 15 the user's.
  EXPECT_EQ(TreeNames(), (Strings{"Mnemonics", "Registers", "AdrsModes", "Opcodes", "Commands", "Directives",
                                  "PsudoOps", "Operators", "Labels", "Variables", "Functions", "Segments",
                                  "MiniMacs", "Ambiguous", "Macros", "Structures"}));
  const MetaFlavor& fl = *gFlavor;
  // The CPU's and the flavor's own trees, not copies.
  EXPECT_EQ(Tree(u"Mnemonics"), fl.NowCPU->Mnemonics);
  EXPECT_EQ(Tree(u"Opcodes"), fl.NowCPU->Opcodes);
  EXPECT_EQ(Tree(u"Commands"), Setting<ScopeRoot>(fl.Identifier, u"Commands"));
  EXPECT_EQ(Tree(u"PsudoOps"), Setting<ScopeRoot>(fl.Operation, u"PsudoOps"));
  EXPECT_EQ(Tree(u"Operators"), Setting<ScopeRoot>(fl.Parameter, u"Operators"));

  struct Row {
    TextView tree;
    std::shared_ptr<MetaList> list;
    TextView rule;
    std::int32_t kind;
  };
  const Row rows[] = {
      {u"Labels", fl.Identifier, u"Label", ltAmbiguous},  // shares its rule with Ambiguous
      {u"Variables", fl.Identifier, u"Variable", ltVariables},
      {u"Segments", fl.Identifier, u"Segment", ltSegments},
      {u"MiniMacs", fl.Identifier, u"MiniMac", ltMiniMacs},
      {u"Ambiguous", fl.Identifier, u"Label", ltAmbiguous},
      {u"Macros", fl.Operation, u"Macro", ltMacros},
      {u"Structures", fl.Operation, u"Structure", ltStructures},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(U8(r.tree));
    auto tree = Tree(r.tree);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->rule, Setting<NameRule>(r.list, r.rule));
    // The kind code is stored in the rule and not in the tree, so Labels and Ambiguous, with one
    // rule between them, cannot have different codes.
    EXPECT_EQ(tree->rule->labelType, r.kind);
  }
  auto functions = Tree(u"Functions");
  // Only the rule is shared with the flavor's own Functions tree. The entries are copied.
  EXPECT_EQ(functions->rule, Setting<ScopeRoot>(fl.Parameter, u"Functions")->rule);
  EXPECT_EQ(functions->rule->labelType, ltFunctions);

  // The dialog's references are the listed trees.
  EXPECT_EQ(dlg->treeRef(Compile::trLabels), Tree(u"Labels"));
  EXPECT_EQ(dlg->treeRef(Compile::trOperators), Tree(u"Operators"));
  EXPECT_EQ(dlg->treeRef(Compile::trStructures), Tree(u"Structures"));
  // This reference has no tree in the list and stays null after a full build.
  EXPECT_FALSE(dlg->treeRef(Compile::trFlags));
  EXPECT_EQ(gScanner->opers, Tree(u"Operators")->flat);
  EXPECT_EQ(platform.Texts(), Strings{});
}

TEST_F(CompileTest, FunctionsAreSeparateCopiesInReverseOrder) {
  ASSERT_EQ(dlg->InitMeta(), True);
  const UserList& builtin = *Setting<ScopeRoot>(gFlavor->Parameter, u"Functions")->root->List();
  const UserList& copies = *Tree(u"Functions")->root->List();
  ASSERT_GT(builtin.count(), 1);
  ASSERT_EQ(copies.count(), builtin.count());
  for (std::int32_t i = 0; i < builtin.count(); ++i) {
    // The copies run backwards: with 5 built-in functions, copy 0 matches item 4 and copy 4
    // matches item 0.
    auto from = As<UserDatum>(builtin.Item(builtin.count() - 1 - i));
    auto copy = As<UserDatum>(copies.Item(i));
    ASSERT_TRUE(from && copy);
    // The copy must be a separate object, so that what a compile changes in it does not reach the
    // flavor's own entry.
    EXPECT_NE(from, copy);
    EXPECT_EQ(copy->Name(), from->Name());
    EXPECT_EQ(copy->location, from->location);
    EXPECT_EQ(copy->DefLocation, from->DefLocation);
  }
}

TEST_F(CompileTest, SecondBuildIsRefused) {
  ASSERT_EQ(dlg->InitMeta(), True);
  const auto state = gState;
  EXPECT_EQ(dlg->InitMeta(), False);
  EXPECT_EQ(platform.Texts(), Strings{"Meta already init!"});
  // The refused call must leave the existing registry in place and not replace part of it.
  EXPECT_EQ(gState, state);
}

TEST_F(CompileTest, ReleaseTwiceAndWithoutBuild) {
  dlg->Release();
  dlg->Release();
  ExpectGlobalsClear();
  ASSERT_EQ(dlg->InitMeta(), True);
  // Keeps the old list alive to the end of the test. Otherwise the new list could be given the
  // same address, and the comparison below would prove nothing.
  const auto cpus = gCPUs;
  dlg->Release();
  ExpectGlobalsClear();
  EXPECT_FALSE(dlg->meta());
  for (std::int32_t t = 0; t < Compile::trCount; ++t)
    EXPECT_FALSE(dlg->treeRef(static_cast<Compile::TreeRef>(t)));
  dlg->Release();
  EXPECT_EQ(platform.Texts(), Strings{});

  // A new dialog builds everything again, the CPU list included.
  Compile next(view);
  // dlg still exists at this point, but it has been released, so the globals are free for a second
  // dialog.
  ASSERT_EQ(next.InitMeta(), True);
  EXPECT_TRUE(gCPUs);
  EXPECT_NE(gCPUs, cpus);
  EXPECT_EQ(gCPUs->count(), 1);
  next.Release();
  ExpectGlobalsClear();
}

TEST_F(CompileTest, ReleaseOfAHalfBuiltRegistry) {
  // A build that stopped before the scanner and the parser.
  ASSERT_EQ(dlg->InitMeta(), True);
  gParser->Release();
  gParser.reset();
  gScanner.reset();
  // The meta list has its own references to the parser and scanner, so clearing the globals alone
  // would not remove them.
  dlg->meta()->Remove(u"Parser");
  dlg->meta()->Remove(u"Scanner");
  platform.Clear();
  dlg->Release();
  ExpectGlobalsClear();
  dlg->Release();
  EXPECT_EQ(platform.Texts(), Strings{});
}

TEST_F(CompileTest, FailedBuildStopsTheCompileWithItsMessage) {
  ASSERT_EQ(dlg->InitMeta(), True);
  platform.Clear();
  dlg->cmdSrc = u"never-opened.asm";
  // Activate builds the registry itself, so the build above makes its own attempt fail. It must
  // stop there, before the source is opened, and therefore the named file need not exist.
  dlg->Activate();
  EXPECT_EQ(platform.Texts(), Strings{"Meta already init!"});
  EXPECT_TRUE(dlg->stopped());
  // No source was entered: the nesting index is still -1 and the file list empty.
  EXPECT_EQ(gState->source->IndexNest, -1);
  EXPECT_EQ(gState->source->Files->count(), 0);
  EXPECT_FALSE(view.enabled[CompileControl::NextLine]);
  EXPECT_FALSE(view.enabled[CompileControl::OK]);
}

TEST_F(CompileTest, InfoBoxIsClearedWhenTheDialogGoes) {
  dlg->macTest = std::make_shared<UserMacro>();
  dlg->Activate();
  EXPECT_EQ(gInfoBox, &view.info);
  dlg.reset();
  // gInfoBox points into the view, which the dialog does not own. Left set, it would still lead to
  // that view after the dialog has gone.
  EXPECT_EQ(gInfoBox, nullptr);
  ExpectGlobalsClear();
}

}  // namespace
}  // namespace kl
