// Scope trees: every name space is a ScopeRoot (a named tree with one rule, a
// root scope and a current scope) of ScopeNodes (a scope's items, its child
// scopes, a cheap scope and an import list). FoundVar is the found-identifier
// record that look-ups return.
//
// Parents are weak back-references, so a tree never keeps itself alive.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/meta_data.h"
#include "core/name_rule.h"
#include "core/object.h"
#include "core/user_list.h"

namespace kl {

class ScopeRoot;

// What SumNode needs of an output segment (the engine's UserSegment
// implements it): the bounds written in this pass, Null while undefined.
class SpannedItem {
 public:
  virtual ~SpannedItem();
  virtual Datum LowestValue() const = 0;
  virtual Datum HighestValue() const = 0;
};

// The name of a scope's cheap scope. Nearly every scope holds the anonymous
// one or none, which cost no text: a scope keeps a text only for another name.
class CheapName {
 public:
  static constexpr TextView kAnonymous = u"CheapAnonymous";

  CheapName& operator=(TextView name) {
    anonymous_ = name == kAnonymous;
    if (anonymous_ || name.empty())
      own_.reset();
    else if (own_)
      own_->assign(name);
    else
      own_ = std::make_unique<Text>(name);
    return *this;
  }
  operator TextView() const { return anonymous_ ? kAnonymous : own_ ? TextView(*own_) : TextView(); }

 private:
  std::unique_ptr<Text> own_;
  bool anonymous_ = false;
};

class ScopeNode : public Object, public std::enable_shared_from_this<ScopeNode> {
 public:
  TextView ClassName() const override { return u"ScopeNode"; }
  using Object::Name;

  std::shared_ptr<ScopeNode> cheapScope;
  // Overlappable, so that the members below fill the flag's padding.
  [[no_unique_address]] CheapName cheapName;

 private:
  bool inited_ = false;  // Init done, Release not yet

 public:
  std::int32_t sloppyIndex = 0;
  UserListRef Imports;
  UserListRef Exports;

  // flat is the tree's own (ScopeRoot::flat); the scopes keep no reference to it.
  void Init(const std::shared_ptr<ScopeNode>& parent, const Text& name, NameRuleRef rules, UserListRef flat);
  std::shared_ptr<ScopeNode> Parent() const { return parent_.lock(); }
  // The parent without reference-count traffic, for walks up the chain while
  // the tree stands; null where Parent() is.
  ScopeNode* ParentPtr() const { return parent_.expired() ? nullptr : parentPtr_; }
  const Text& Name() const override { return name_; }
  // The scope's items; made on first use, so that the many scopes that never
  // hold an item cost no list. Null before Init and after Release.
  const UserListRef& List() const {
    if (!list_ && inited_) MakeList();
    return list_;
  }
  // The items when a list was made, else null: for readers that want no list
  // made (no list holds no item).
  UserList* Items() const { return list_.get(); }
  void SetItem(const Datum& index, const ObjRef& vData);
  ObjRef Item(const Datum& index) const;
  // The root of the tree; name receives this scope's path (" a b").
  std::shared_ptr<ScopeNode> GetScopeName(Text& name) const;
  std::shared_ptr<ScopeNode> Child(const Datum& index) const;
  std::shared_ptr<ScopeNode> Child(TextView name) const { return Child(Datum::FromText(Text(name))); }
  const UserListRef& Kids() const { return kids_; }
  std::shared_ptr<ScopeNode> MakeChild(const Text& name, const ObjRef& sibling, Truth Meta = False);
  void Release() override;
  void ResetNode();
  double SumNode() const;
  // The first scope, this one first, then the children from the last made to
  // the first, depth first, whose items hold the key (already in key form).
  // A cleared entry still holds its key: the record then carries Nothing.
  std::shared_ptr<class FoundVar> FindItem(TextView mangled) const;
  Text DumpSym(const Text& txtInd, ScopeRoot* tree) const;
  const NameRuleRef& Rules() const { return rules_; }

 private:
  // One scope's own part of Release, ResetNode, SumNode and DumpSym; the public
  // operations walk the tree with explicit stacks.
  void ReleaseOwn();
  void ResetOwn();
  double SumOwn() const;
  void DumpOwn(Text& out, const Text& txtInd, const Text& ind, ScopeRoot* tree) const;
  static Text QuoteName(TextView text);
  void MakeList() const;

  Text name_;
  std::weak_ptr<ScopeNode> parent_;
  ScopeNode* parentPtr_ = nullptr;  // what parent_ refers to, while it does
  mutable UserListRef list_;
  UserListRef kids_;
  NameRuleRef rules_;
};

using ScopeNodeRef = std::shared_ptr<ScopeNode>;

// Calls f(item) for every item held in the scopes of the tree from `top`
// down (cleared entries left out), with an explicit stack: no recursion, and
// no list made for a scope that has none. The order is not specified.
template <class F>
void ForEachItem(const ScopeNode* top, F f) {
  std::vector<const ScopeNode*> todo;
  if (top) todo.push_back(top);
  while (!todo.empty()) {
    const ScopeNode* node = todo.back();
    todo.pop_back();
    if (const UserList* items = node->Items()) {
      for (std::int32_t i = 0; i < items->count(); ++i)
        if (const Object* item = items->ItemPtr(i)) f(*item);
    }
    if (const UserList* kids = node->Kids().get()) {
      for (std::int32_t i = 0; i < kids->count(); ++i)
        if (const auto* kid = AsPtr<ScopeNode>(kids->ItemPtr(i))) todo.push_back(kid);
    }
  }
}

class ScopeRoot : public Object {
 public:
  ScopeRoot();
  TextView ClassName() const override { return u"ScopeRoot"; }

  ScopeNodeRef root;
  NameRuleRef rule;
  UserListRef flat;
  Text scopePath;
  std::int32_t RefCount = 0;
  std::int32_t DefCount = 0;
  std::int32_t AllCount = 0;
  // One of the CPU's and the flavor's tables: once the registry is built,
  // nothing adds to it, takes from it or changes its scope.
  bool fixedTable = false;
  // Its place in the registry's list of trees (-1: in none), as the
  // registry was built.
  std::int32_t treeIndex = -1;

  const Text& Name() const override;
  void SetItem(const Datum& index, const ObjRef& vData);
  ObjRef Item(const Datum& index) const;
  const ScopeNodeRef& scope() const { return scope_; }
  ObjRef Meta(TextView name) const;
  void Release() override;
  void Init(const Text& name, NameRuleRef rules, UserListRef flatList);
  Text DumpSym(const Text& txtInd, Truth doCount = False);
  // `scope` assign.
  void SetScope(const ScopeNodeRef& ns);
  ScopeNodeRef BuildScope(const Text& s);

 private:
  // Replaces the registry entry "Scope" by the current scope.
  void NoteScope();

  std::shared_ptr<MetaList> meta_;
  std::shared_ptr<MetaData> nameBox_;
  Text nameCache_;
  ScopeNodeRef scope_;
};

using ScopeRootRef = std::shared_ptr<ScopeRoot>;

class FoundVar : public Object {
 public:
  TextView ClassName() const override { return u"FoundVar"; }

  ScopeRootRef tree;
  ScopeNodeRef scope;
  ObjRef obj;
  ObjRef prefix;  // a UserOperator; kept, never set
  ObjRef suffix;  // a UserOperator; kept, never set
  Truth isNew = False;

  // Read and written as the value of the identifier it found.
  bool HasValue() const override { return true; }
  Datum GetValue() const override;
  void SetValue(const Datum& v) override;
};

using FoundVarRef = std::shared_ptr<FoundVar>;

}  // namespace kl
