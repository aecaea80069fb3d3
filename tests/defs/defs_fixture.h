// Small helpers for the defs tests: a built 6502 CPU, look-ups into a
// flavor's settings, and readable forms of values.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kl_utility.h"
#include "core/scope_tree.h"
#include "core/user_datum.h"
#include "defs/cpu.h"
#include "defs/meta_flavor.h"
#include "defs/user_operator.h"
#include "support/recording_platform.h"

namespace kl::test {

inline Text T(std::string_view s) {
  return FromUtf8(s);
}

// A CPU after InitCPU(type); asserts that it built.
inline CPURef BuiltCPU(const char16_t* type) {
  auto cpu = std::make_shared<CPU>();
  EXPECT_EQ(cpu->InitCPU(type), True);
  return cpu;
}

inline MetaFlavorRef FlavorOf(const CPU& cpu, std::int32_t index = 0) {
  return As<MetaFlavor>(cpu.flavors->Item(index));
}

// A settings list of the flavor ("Identifier", "Parameter" ...).
inline std::shared_ptr<MetaList> Field(const MetaFlavor& f, const char16_t* key) {
  return As<MetaList>(f.Item(key));
}

inline ScopeRootRef OperatorTree(const MetaFlavor& f) {
  return As<ScopeRoot>(Field(f, u"Parameter")->Item(u"Operators"));
}

// The item list of a child scope of the "Operators" tree.
inline UserListRef OperatorScope(const MetaFlavor& f, const char16_t* child) {
  auto node = OperatorTree(f)->root->Child(child);
  return node ? node->List() : nullptr;
}

inline std::vector<UserOperatorRef> Operators(const UserListRef& list) {
  std::vector<UserOperatorRef> out;
  for (std::int32_t i = 0; i < list->count(); ++i) out.push_back(As<UserOperator>(list->Item(i)));
  return out;
}

// The names of a list's items in item order.
inline std::vector<std::string> Names(const UserListRef& list) {
  std::vector<std::string> out;
  for (std::int32_t i = 0; i < list->count(); ++i) {
    auto item = list->Item(i);
    out.push_back(item ? U8(item->Name()) : "<nothing>");
  }
  return out;
}

// The value of a named item of a list; Null when there is no such item.
inline Datum ValueOf(const UserListRef& list, const char16_t* name) {
  ObjRef item = list->Item(name);
  return item ? item->GetValue() : Datum::Null();
}

// The name rule of a flavor setting: a rule entry, or the rule of a tree entry.
inline NameRuleRef RuleOf(const MetaFlavor& f, const char16_t* list, const char16_t* key) {
  ObjRef item = Field(f, list)->Item(key);
  if (auto tree = As<ScopeRoot>(item)) return tree->rule;
  return As<NameRule>(item);
}

// The fields of a built-in operator row.
struct OperatorFields {
  std::string text;
  const char* role;
  const char* action;
  Int16 prio, prioAlt;
  std::int32_t type, mask, newMode;
  const char* transform = "";
};

// Every field of a built-in row; Ends is left to the caller.
inline void ExpectOperator(const UserOperator& op, const OperatorFields& w, const Text& defLoc) {
  EXPECT_EQ(U8(op.Name()), w.text);
  EXPECT_EQ(U8(op.location), w.role);
  ASSERT_TRUE(op.value.IsText());
  EXPECT_EQ(U8(op.value.text()), w.action);
  ASSERT_TRUE(op.DefValue.IsText());
  EXPECT_EQ(U8(op.DefValue.text()), w.action);
  EXPECT_EQ(op.DefLocation, defLoc);
  EXPECT_EQ(op.Priority, w.prio);
  EXPECT_EQ(op.PrioAlt, w.prioAlt);
  EXPECT_EQ(op.mType, w.type);
  EXPECT_EQ(op.ModeMask, w.mask);
  EXPECT_EQ(op.NewMode, w.newMode);
  EXPECT_EQ(op.PrefixSpace, 0);
  EXPECT_EQ(U8(op.Transform), w.transform);
  EXPECT_EQ(op.Begins, nullptr);
}

// A readable form of a plain value, its kind included.
inline std::string Show(const Datum& v) {
  if (v.IsText()) return "Text:" + U8(v.text());
  return U8(FormatDatum(v));
}

}  // namespace kl::test
