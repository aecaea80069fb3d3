// UserList: named objects in insertion order (0-based item index) with a
// sorted KeySet over their names, folded by the list's NameRule; unique or not.
// The list refers to its items and releases them only in its own Release.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/name_rule.h"
#include "core/object.h"

namespace kl {

class UserList : public Object {
 public:
  TextView ClassName() const override { return u"UserList"; }
  using Object::ReName;

  KeySetRef mkeys;  // none until Init
  std::int32_t minLen = 0;
  std::int32_t maxLen = 0;

  // Must be called once before any other operation; a second call shows
  // "User named list Already init".
  // flat: the tree-wide list the caller keeps beside this one; the list itself
  // never reads it, so it keeps no reference to it.
  void Init(NameRuleRef rules, std::shared_ptr<UserList> flat, Truth unique = True);
  void SelectRules(std::int32_t index);
  std::int32_t count() const { return count_; }
  std::int32_t CountX() const { return alloc_; }
  // The new item's index; -1 or -2 on failure.
  std::int32_t Add(const ObjRef& data, Truth Meta = False);
  std::int32_t FindName(TextView name, Truth fixName = True) const;
  // The item index of a key (already in key form), or -1: FindName(key, False)
  // for a caller that only tells hits from misses.
  std::int32_t FindKeyIndex(TextView key) const { return mkeys ? mkeys->FindIndex(key) : -1; }
  ObjRef FastItem(std::int32_t loc) const;
  std::int32_t ReName(const Text& oldName, const Text& newName, Truth Meta = False);
  // index: a Text is a name, a value with a numeric reading an item index.
  std::int32_t Remove(const Datum& index);
  void RemoveAll();
  // `Item` assign: replaces or (with nullptr) clears an entry.
  void SetItem(const Datum& index, const ObjRef& data);
  // `Item` read: the item, or nullptr (Nothing).
  ObjRef Item(const Datum& index) const;
  ObjRef Item(std::int32_t index) const { return Item(Datum::Number(index)); }
  ObjRef Item(TextView name) const;
  void Release() override;

  // Unchecked fast access for hot paths: the item at i, or nullptr outside.
  Object* ItemPtr(std::int32_t i) const {
    return (i >= 0 && i < count_) ? items_[static_cast<size_t>(i)].get() : nullptr;
  }
  const ObjRef& ItemRef(std::int32_t i) const { return items_[static_cast<size_t>(i)]; }

 private:
  std::int32_t ResolveIndex(const Datum& index) const;
  std::int32_t ResolveName(TextView name) const;
  void FixNameLengths(std::int32_t nameLen, std::int32_t skipIndex);

  std::vector<ObjRef> items_;  // count_ long at least; null past count_
  std::int32_t count_ = 0;
  std::int32_t alloc_ = 0;  // the room counted in steps of 32, as CountX shows it
};

using UserListRef = std::shared_ptr<UserList>;

}  // namespace kl
