// TreePlaces: where the statement compiler and its executors find the name
// trees they ask for by name ("Labels", "Variables", the CPU tables the
// encoder reads) in the name-space list, gNameTrees.
#pragma once

#include <array>
#include <cstdint>

#include "core/scope_tree.h"
#include "core/text.h"
#include "core/user_list.h"
#include "engine/globals.h"
#include "engine/key_memo.h"

namespace kl {

class TreePlaces {
 public:
  enum Tree : std::uint8_t { Labels, Variables, Mnemonics, AdrsModes, Registers, Flags, kTrees };

  // The tree as gNameTrees->Item(its name) gives it (nullptr where that is
  // no tree), and the same as a reference.
  [[gnu::always_inline]] ScopeRoot* Get(Tree which) {
    const ObjRef* item = Item(which);
    return item ? TreeOf(item->get()) : nullptr;
  }
  [[gnu::always_inline]] ScopeRootRef Ref(Tree which) {
    const ObjRef* item = Item(which);
    if (!item) return nullptr;
    if (*item && IsExactly<ScopeRoot>(**item)) return std::static_pointer_cast<ScopeRoot>(*item);
    return As<ScopeRoot>(*item);
  }
  // The tree named by `name` as written ("Registers", "Flags" or any other
  // name), as gNameTrees->Item(name) gives it.
  ScopeRoot* Named(TextView name);

  // Forgets what was read. Idempotent.
  void Release();

 private:
  // The item of gNameTrees at the index GetIndex(name, True) gives for the
  // tree's name, as Item(name) answers (nullptr: none); the indexes are read
  // again for every tree when the list's keys or the folding of their rule
  // changed since (the keys' stamp changes with every change of them and is
  // never given to two key sets).
  [[gnu::always_inline]] const ObjRef* Item(Tree which) {
    const UserList* trees = gNameTrees.get();
    if (!trees || !trees->mkeys) return nullptr;  // a list without keys finds no name
    const KeySet& keys = *trees->mkeys;
    if (&keys != keys_ || keys.Stamp() != stamp_ || folds_.Of(keys) != foldGen_) Read(keys);
    const std::int32_t index = at_[which];
    if (index >= 0 && index < trees->count()) return &trees->ItemRef(index);
    return OutOfItems(index);
  }
  void Read(const KeySet& keys);
  // Item at an index that names no item: "KeySet returned bad array index!" past the items.
  static const ObjRef* OutOfItems(std::int32_t index);
  // A tree is the usual item: its type is told without the cast's call.
  [[gnu::always_inline]] static ScopeRoot* TreeOf(Object* item) {
    if (item && IsExactly<ScopeRoot>(*item)) return static_cast<ScopeRoot*>(item);
    return AsPtr<ScopeRoot>(item);
  }

  const KeySet* keys_ = nullptr;
  std::uint64_t stamp_ = 0;  // no key set has stamp 0
  FoldGeneration folds_;
  std::uint64_t foldGen_ = 0;  // no generation is 0
  std::array<std::int32_t, kTrees> at_{};
};

}  // namespace kl
