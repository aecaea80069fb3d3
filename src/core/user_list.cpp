/*
 * Keeps objects in insertion order beside a key set that maps each folded name to an item index.
 * Lookups by name go through the key set and lookups by number straight to the items, both ending
 * in a checked index. Changes must keep three things in step: the items, the keys with their
 * indexes, and the shortest and longest name lengths. Init creates the key set, without which Add
 * fails; Release drops it again, after which Init may be called anew.
 */
#include "core/user_list.h"

#include <algorithm>
#include <cmath>

#include "core/kl_utility.h"
#include "core/platform.h"

namespace kl {

namespace {

std::int32_t Len(size_t n) {
  return static_cast<std::int32_t>(n);
}

// The key set of a list that was never initialised (or was released): empty.
const KeySet& NoKeys() {
  static const KeySet none;
  return none;
}

// Rounded to a 32-bit integer (half to even); -1, never a valid index, when it has no such form.
std::int32_t RoundIndex(double v) {
  // The range is tested before the cast, which is undefined for values that do not fit. The test
  // is negated so that NaN, which fails both comparisons, also gives -1. 2.5 gives 2 and 3.5 gives
  // 4.
  const double r = std::nearbyint(v);
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return -1;
  return static_cast<std::int32_t>(r);
}

void TakeLength(std::int32_t len, std::int32_t& minLen, std::int32_t& maxLen) {
  // A minLen of 0 means no length taken yet: after lengths 5 and 3 the range is 3 to 5.
  if (minLen == 0 || len < minLen) minLen = len;
  if (len > maxLen) maxLen = len;
}

}  // namespace

void UserList::Init(NameRuleRef rules, std::shared_ptr<UserList> /*flat*/, Truth unique) {
  if (mkeys) {
    MsgBox(u"User named list Already init");
    return;
  }
  // The key set doubles as the mark that Init has run.
  mkeys = std::make_shared<KeySet>();
  mkeys->mRule = std::move(rules);
  mkeys->unique = unique;
  minLen = maxLen = 0;
}

void UserList::SelectRules(std::int32_t /*index*/) {
  MsgBox(u"Not yet!");
}

std::int32_t UserList::Add(const ObjRef& data, Truth Meta) {
  if (!data) {
    MsgBox(u"Can't add nothing to user list");
    return -1;
  }
  if (!mkeys) return -1;
  const NameRule& rule = RuleOrDefault(mkeys->mRule);
  const Text& name = data->Name();
  Text key = rule.keyName(name);
  // The rule judges the folded key, not the name as written.
  if (rule.IsNameValid(key, Meta) == False) return -1;
  std::int32_t loc = mkeys->FindKey(key);
  if (loc >= 0) {
    if (mkeys->unique != False) {
      MsgBox(u"Blocked duplicate add");
      return -1;
    }
    // A negative loc carries an insert position p as -1 - p. An equal key at 3 gives -5, which
    // stands for position 4.
    loc = -1 - (loc + 1);  // after the last equal key
  }
  // The room is counted in steps of 32; the items grow only with the entries.
  if (alloc_ < count_ + 1) alloc_ += 32;
  // A null slot may already be there, left by a removal or by an AddKey that failed, and is then
  // reused.
  if (items_.size() < static_cast<size_t>(count_) + 1) items_.emplace_back();
  // The key goes in before the item and the count, so a failure here leaves the visible entries
  // unchanged.
  if (mkeys->AddKey(std::move(key), loc, count_) <= 0) return -2;
  TakeLength(Len(name.size()), minLen, maxLen);
  items_[static_cast<size_t>(count_)] = data;
  return count_++;
}

std::int32_t UserList::FindName(TextView name, Truth fixName) const {
  return (mkeys ? *mkeys : NoKeys()).GetIndex(name, fixName);
}

// loc is a position in the sorted keys, not an item index, so counting it up from 0 visits the
// items in key order.
ObjRef UserList::FastItem(std::int32_t loc) const {
  const KeySet& keys = mkeys ? *mkeys : NoKeys();
  if (loc < 0 || loc >= keys.m_used) {
    MsgBox(u"Bad loc for keyset of userList");
    return nullptr;
  }
  const std::int32_t i = keys.IndexAt(loc);
  if (i < 0 || i >= count_) {
    MsgBox(u"Bad index from keyset!!");
    return nullptr;
  }
  return items_[static_cast<size_t>(i)];
}

std::int32_t UserList::ReName(const Text& oldName, const Text& newName, Truth Meta) {
  // An index of 0 or more implies that the list has entries and hence a key set, so mkeys needs no
  // test below.
  const std::int32_t i = ResolveName(oldName);
  if (i < 0) return i;
  const NameRule& rule = RuleOrDefault(mkeys->mRule);
  Text newKey = rule.keyName(newName);
  if (rule.IsNameValid(newKey, Meta) == False) return -1;
  if (mkeys->FindKey(newKey) >= 0) {
    if (mkeys->unique != False) return -1;
    MsgBox(u"Severe rename error");
    return -9;
  }
  // The entry keeps its item index: no item moves and no other key is renumbered.
  std::int32_t loc = mkeys->GetLoc(oldName, True);
  // Where names repeat, the lookup may land on another entry's equal key; the search by item index
  // then finds the right one.
  if (loc < 0 || mkeys->IndexAt(loc) != i) loc = mkeys->FindLoc(i);
  if (mkeys->MoveKey(loc, std::move(newKey)) < 0) {
    MsgBox(u"Severe rename error");
    return -9;
  }
  FixNameLengths(Len(oldName.size()), i);
  TakeLength(Len(newName.size()), minLen, maxLen);
  // The object is renamed last because oldName may refer to its own name text. A cleared entry has
  // only its key changed.
  if (const ObjRef& item = items_[static_cast<size_t>(i)]) item->ReName(newName);
  return i;
}

// Finds both the key position and the item index, whichever way the entry was named, and returns
// the new count, or -1 on failure. Later items move down by one, so item indexes held by callers
// go stale: after removing 1 from three items, the former item 2 is item 1.
std::int32_t UserList::Remove(const Datum& index) {
  const KeySet& keys = mkeys ? *mkeys : NoKeys();
  std::int32_t i;
  std::int32_t loc;
  double v;
  if (index.IsText()) {
    const Text key = RuleOrDefault(keys.mRule).keyName(index.text());
    if (keys.unique == False) MsgBox(u"Remove by name in non-unique list");
    loc = keys.FindKey(key);
    if (loc < 0) {
      MsgBox(u"Named item not found during Remove");
      return -1;
    }
    if (loc >= count_) {
      MsgBox(u"KeySet returned bad array index!");
      return -1;
    }
    i = keys.FastIndex(loc);
  } else if (NumericReading(index, v)) {
    i = RoundIndex(v);
    loc = -1;
    if (keys.unique == False) {
      loc = keys.FindLoc(i);
    } else if (i >= 0 && i < count_) {
      // A cleared entry has no name to look up; nor has an item renamed behind the list's back.
      const Object* item = items_[static_cast<size_t>(i)].get();
      if (item) loc = keys.GetLoc(item->Name(), True);
      if (loc < 0 || keys.IndexAt(loc) != i) loc = keys.FindLoc(i);
    }
    if (loc < 0 || loc >= count_) {
      MsgBox(u"Index not found in keyset");
      return -1;
    }
  } else {
    MsgBox(u"Index neither numeric nor string");
    return -1;
  }
  if (i < 0 || i >= count_) {
    MsgBox(u"Bad numeric index for remove");
    return -1;
  }
  // Done before the items change, so that a failure leaves them as they were.
  if (mkeys->DeleteKey(loc) < 0) return -1;
  const auto at = static_cast<size_t>(i);
  // Must run before the shift, while i and count_ still describe the old layout.
  if (items_[at]) FixNameLengths(Len(items_[at]->Name().size()), i);
  // The item is dropped, not released: its owner decides that.
  ObjRef gone = std::move(items_[at]);
  std::move(items_.begin() + i + 1, items_.begin() + count_, items_.begin() + i);
  --count_;
  items_[static_cast<size_t>(count_)].reset();
  return count_;
}

void UserList::RemoveAll() {
  // The references move to a local that dies at the end of the function, so an object destroyed
  // with its last reference finds the list already empty. The null slots and the key set stay for
  // later calls of Add.
  std::vector<ObjRef> gone(std::make_move_iterator(items_.begin()),
                           std::make_move_iterator(items_.begin() + count_));
  count_ = 0;
  minLen = maxLen = 0;
  if (mkeys) mkeys->DeleteAll();
}

void UserList::SetItem(const Datum& index, const ObjRef& data) {
  const std::int32_t i = ResolveIndex(index);
  if (i < 0) return;
  ObjRef& slot = items_[static_cast<size_t>(i)];
  if (!data) {
    // Cleared, not removed: the key stays and still answers i.
    if (slot) {
      FixNameLengths(Len(slot->Name().size()), i);
      const std::int32_t loc = mkeys->FindLoc(i);
      if (loc >= 0) mkeys->FixLengths(Len(mkeys->KeyAt(loc).size()), loc);
      slot.reset();
      mkeys->ItemsChanged();
    }
    return;
  }
  if (slot) {
    // The names must match exactly, case included. Refilling a cleared entry below compares folded
    // keys instead, since the old name is gone.
    if (data->Name() != slot->Name()) {
      MsgBox(u"Name of data item (or key index rules) changed");
      return;
    }
    if (slot != data) mkeys->ItemsChanged();
    slot = data;
    return;
  }
  // A cleared entry takes an object that bears the key kept for it.
  const std::int32_t loc = mkeys->FindLoc(i);
  const Text key = RuleOrDefault(mkeys->mRule).keyName(data->Name());
  if (loc < 0 || key != mkeys->KeyAt(loc)) {
    MsgBox(u"Name of data item (or key index rules) changed");
    return;
  }
  slot = data;
  mkeys->ItemsChanged();
  // Clearing took this entry out of both length ranges, so its name and its key are counted again.
  TakeLength(Len(data->Name().size()), minLen, maxLen);
  TakeLength(Len(key.size()), mkeys->minLen, mkeys->maxLen);
}

ObjRef UserList::Item(const Datum& index) const {
  const std::int32_t i = ResolveIndex(index);
  return i >= 0 ? items_[static_cast<size_t>(i)] : nullptr;
}

ObjRef UserList::Item(TextView name) const {
  const std::int32_t i = ResolveName(name);
  return i >= 0 ? items_[static_cast<size_t>(i)] : nullptr;
}

void UserList::Release() {
  // Last to first; an item's Release may reach back into this list.
  for (size_t k = items_.size(); k-- > 0;) {
    // An item's Release may have released this list and emptied the vector; k then lies past its
    // end.
    if (k >= items_.size()) continue;
    // Moved out first, so a call back into the list finds a null slot and cannot release the item
    // twice.
    ObjRef item = std::move(items_[k]);
    if (item) item->Release();
  }
  std::vector<ObjRef>().swap(items_);
  alloc_ = 0;
  count_ = 0;
  minLen = maxLen = 0;
  if (mkeys) {
    // Detached before its own Release, so the list already counts as uninitialised by then.
    KeySetRef keys = std::move(mkeys);
    keys->Release();
  }
}

std::int32_t UserList::ResolveName(TextView name) const {
  const std::int32_t i = (mkeys ? *mkeys : NoKeys()).GetIndex(name, True);
  if (i < 0) return i;
  if (i >= count_) {
    MsgBox(u"KeySet returned bad array index!");
    return -1;
  }
  return i;
}

std::int32_t UserList::ResolveIndex(const Datum& index) const {
  // A text is taken as a name even when it looks like a number: "3" seeks the entry named 3, not
  // item 3.
  if (index.IsText()) return ResolveName(index.text());
  double v;
  if (!NumericReading(index, v)) {
    MsgBox(u"Index neither numeric nor string");
    return -1;
  }
  const std::int32_t i = RoundIndex(v);
  if (i < 0 || i >= count_) {
    MsgBox(u"Bad numeric index");
    return -1;
  }
  return i;
}

void UserList::FixNameLengths(std::int32_t nameLen, std::int32_t skipIndex) {
  RecomputeLengths(
      nameLen, count_, skipIndex,
      [this](std::int32_t k) {
        const Object* item = items_[static_cast<size_t>(k)].get();
        // A cleared entry answers -1, because 0 is the length of an empty name.
        return item ? Len(item->Name().size()) : -1;
      },
      minLen, maxLen);
}

}  // namespace kl
