// Shared pieces of the scope tree tests: a tree with the default label rule,
// and small stand-ins for items.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/name_rule.h"
#include "core/scope_tree.h"
#include "core/user_datum.h"
#include "support/recording_platform.h"

namespace kl::test {

// A named item that records its PassReset and Release calls.
class SpyItem : public Object {
 public:
  SpyItem(Text name, std::vector<std::string>* log = nullptr) : name_(std::move(name)), log_(log) {}
  TextView ClassName() const override { return u"SpyItem"; }
  const Text& Name() const override { return name_; }
  void PassReset() override {
    ++resets;
    if (log_) log_->push_back(U8(name_));
  }
  void Release() override { ++releases; }
  int resets = 0;
  int releases = 0;

 private:
  Text name_;
  std::vector<std::string>* log_;
};

// An output segment as SumNode sees it.
class FakeSegment : public Object, public SpannedItem {
 public:
  FakeSegment(Text name, Datum lo, Datum hi)
      : name_(std::move(name)), lo_(std::move(lo)), hi_(std::move(hi)) {}
  TextView ClassName() const override { return u"FakeSegment"; }
  const Text& Name() const override { return name_; }
  Datum LowestValue() const override { return lo_; }
  Datum HighestValue() const override { return hi_; }

 private:
  Text name_;
  Datum lo_;
  Datum hi_;
};

inline UserDatumRef Sym(const Text& name, Datum value = Datum(), const Text& defLoc = Text()) {
  auto d = std::make_shared<UserDatum>();
  d->SetName(name);
  d->value = std::move(value);
  d->DefLocation = defLoc;
  return d;
}

// Path of a scope, as UTF-8.
inline std::string PathOf(const ScopeNode& n) {
  Text p;
  n.GetScopeName(p);
  return U8(p);
}

class ScopeTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rule = std::make_shared<NameRule>();
    tree = std::make_shared<ScopeRoot>();
    tree->Init(u"Labels", rule, nullptr);
  }
  void TearDown() override {
    if (tree) tree->Release();
  }
  RecordingPlatform rec;
  NameRuleRef rule;
  ScopeRootRef tree;
};

}  // namespace kl::test
