// A run of the engine without the windows: the real 6502 CPU and flavor, the
// name-space list with the user trees, the scanner, the statement compiler
// with its evaluator, a run state whose active source is a macro text, and an
// information box that collects the reports. Installs the globals for one
// test and tears them down after it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kl_utility.h"
#include "core/platform.h"
#include "core/scope_tree.h"
#include "core/user_datum.h"
#include "core/user_list.h"
#include "defs/cpu.h"
#include "defs/meta_flavor.h"
#include "engine/globals.h"
#include "engine/kl_eval.h"
#include "engine/meta_scanner.h"
#include "engine/meta_state.h"
#include "engine/source_parser.h"
#include "engine/source_set.h"
#include "engine/user_segment.h"
#include "support/recording_platform.h"

namespace kl::test {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gInfoBox = &info;
    gState = std::make_shared<MetaState>();
    gState->grumfFactor->SetValue(Datum::Number(10000));
    gState->cryFactor->SetValue(Datum::Number(1000));
    gState->warnFactor->SetValue(Datum::Number(0));
    gState->Radix->SetValue(Datum::Integer(10));

    gCPU = std::make_shared<CPU>();
    ASSERT_EQ(gCPU->InitCPU(u"6502"), True);
    gFlavor = As<MetaFlavor>(gCPU->flavors->Item(0));
    ASSERT_TRUE(gFlavor);
    BuildNameTrees();

    gScanner = std::make_shared<MetaScanner>();
    gScanner->InitOperators(Tree(u"Operators"), gNameTrees);
    gParser = std::make_shared<SourceParser>();
    ASSERT_TRUE(gEval);
    gParser->InitPass();
    gEval->Radix = 10;

    segment = std::make_shared<UserSegment>();
    gState->Segment = segment;
    // Whatever the tests constructed shows no boxes from here on unless they say so.
    platform.Clear();
  }

  void TearDown() override {
    if (gParser) gParser->Release();
    gParser.reset();
    gEval.reset();
    if (gScanner) gScanner->Release();
    gScanner.reset();
    for (const ScopeRootRef& tree : userTrees_) tree->Release();
    userTrees_.clear();
    if (gNameTrees) gNameTrees->RemoveAll();
    gNameTrees.reset();
    if (gState) gState->Release();
    gState.reset();
    if (gCPU) gCPU->Release();
    gCPU.reset();
    gFlavor.reset();
    segment.reset();
    gInfoBox = nullptr;
  }

  // Makes `text` the active source (a macro, read line by line) and the
  // scanner's source; the first line is read and returned.
  Text OpenSource(const Text& text) {
    auto mac = std::make_shared<UserMacro>();
    mac->SetName(u"MacTest");
    mac->value = text;
    mac->DefValue = text;
    SourceSet& set = *gState->source;
    set.AddMacro(mac, u"Kolvane_Test");
    EXPECT_EQ(set.OpenMacro(), True);
    gScanner->source = set.ActSource;
    Text line;
    set.ActSource->GetLine(line);
    return line;
  }

  ScopeRootRef Tree(TextView name) const { return As<ScopeRoot>(gNameTrees->Item(name)); }

  // A symbol of a user tree's current scope, defined in this pass.
  UserDatumRef Define(TextView tree, const Text& name, const Datum& value, const Text& where = u"Z0L1") {
    auto ud = std::make_shared<UserDatum>();
    ud->Define(name, value, where);
    EXPECT_GE(Tree(tree)->scope()->List()->Add(ud, False), 0);
    return ud;
  }

  UserDatumRef MiniMac(const Text& name, const Text& text) {
    auto mm = std::make_shared<UserDatum>();
    mm->Define(name, Datum::FromText(text), u"Z0L1");
    EXPECT_GE(Tree(u"MiniMacs")->root->List()->Add(mm, False), 0);
    return mm;
  }

  // The reports of the information box, one entry per message line.
  std::vector<std::string> Reports() const {
    std::vector<std::string> out;
    const std::string all = U8(info.Contents());
    size_t at = 0;
    while (at < all.size()) {
      size_t end = all.find("\r\n", at);
      if (end == std::string::npos) end = all.size();
      const std::string line = all.substr(at, end - at);
      if (line.rfind("( at ", 0) != 0) out.push_back(line);
      at = end + 2;
    }
    return out;
  }

  RecordingPlatform platform;
  StringSink info;
  UserSegmentRef segment;

 private:
  template <class T>
  static std::shared_ptr<T> Entry(const std::shared_ptr<MetaList>& list, TextView key) {
    return list ? As<T>(list->Item(key)) : nullptr;
  }

  void AddTree(const ScopeRootRef& tree) {
    ASSERT_TRUE(tree);
    ASSERT_GE(gNameTrees->Add(tree, False), 0);
  }

  void AddUserTree(const Text& name, const NameRuleRef& rule, std::int32_t kind) {
    ASSERT_TRUE(rule);
    auto tree = std::make_shared<ScopeRoot>();
    tree->Init(name, rule, nullptr);
    rule->labelType = kind;
    if (name == u"Functions") {
      // The built-in functions, copied in reverse order.
      auto builtIn = Entry<ScopeRoot>(gFlavor->Parameter, u"Functions");
      ASSERT_TRUE(builtIn && builtIn->root && builtIn->root->List());
      const UserListRef rows = builtIn->root->List();
      for (std::int32_t i = rows->count() - 1; i >= 0; --i) {
        auto row = As<UserDatum>(rows->Item(i));
        if (!row) continue;
        auto copy = std::make_shared<UserDatum>();
        copy->LetMe(row.get());
        tree->root->List()->Add(copy, False);
      }
    }
    userTrees_.push_back(tree);
    AddTree(tree);
  }

  void BuildNameTrees() {
    gNameTrees = std::make_shared<UserList>();
    gNameTrees->Init(std::make_shared<NameRule>(), nullptr, True);
    const CPUid& set = *gFlavor->NowCPU;
    AddTree(set.Mnemonics);
    AddTree(set.Registers);
    AddTree(set.AdrsModes);
    AddTree(set.Opcodes);
    if (set.flags) AddTree(set.flags);
    AddTree(Entry<ScopeRoot>(gFlavor->Identifier, u"Commands"));
    AddTree(Entry<ScopeRoot>(gFlavor->Operation, u"Directives"));
    AddTree(Entry<ScopeRoot>(gFlavor->Operation, u"PsudoOps"));
    AddTree(Entry<ScopeRoot>(gFlavor->Parameter, u"Operators"));
    const NameRuleRef labelRule = Entry<NameRule>(gFlavor->Identifier, u"Label");
    AddUserTree(u"Labels", labelRule, ltLabels);
    AddUserTree(u"Variables", Entry<NameRule>(gFlavor->Identifier, u"Variable"), ltVariables);
    AddUserTree(u"Functions", Entry<ScopeRoot>(gFlavor->Parameter, u"Functions")->rule, ltFunctions);
    AddUserTree(u"Segments", Entry<NameRule>(gFlavor->Identifier, u"Segment"), ltSegments);
    AddUserTree(u"MiniMacs", Entry<NameRule>(gFlavor->Identifier, u"MiniMac"), ltMiniMacs);
    AddUserTree(u"Ambiguous", labelRule, ltAmbiguous);
    AddUserTree(u"Macros", Entry<NameRule>(gFlavor->Operation, u"Macro"), ltMacros);
    AddUserTree(u"Structures", Entry<NameRule>(gFlavor->Operation, u"Structure"), ltStructures);
  }

  std::vector<ScopeRootRef> userTrees_;
};

}  // namespace kl::test
