// KeyMemo: what KeySet::GetIndex(name, True) gave for recent names, for hot
// paths that look the same few names up in the same lists over and over (the
// addressing modes of an instruction, the end symbol of a bracket).
#pragma once

#include <array>
#include <cstdint>

#include "core/name_rule.h"

namespace kl {

// The folding of the rule last seen, and a generation that moves when it changes.
class FoldGeneration {
 public:
  [[gnu::always_inline]] std::uint64_t Of(const KeySet& keys) {
    const NameRule& rule = keys.mRule ? *keys.mRule : RuleOrDefault(keys.mRule);
    if (!fold_.FoldsLike(rule)) {
      fold_.labelCase = rule.labelCase;
      fold_.StrictCase = rule.StrictCase;
      fold_.nUsedChars = rule.nUsedChars;
      fold_.DropChars = rule.DropChars;
      ++gen_;
    }
    return gen_;
  }

 private:
  NameRule fold_;
  std::uint64_t gen_ = 1;
};

// One remembered index of a name, kept with the stamp of its keys and the
// fold generation it was found with.
struct MemoSlot {
  Text name;
  std::uint64_t stamp = 0;  // no key set has stamp 0
  std::uint64_t foldGen = 0;
  std::int32_t index = -1;

  template <class Find>
  std::int32_t Get(TextView asked, std::uint64_t keyStamp, std::uint64_t gen, Find&& find) {
    if (stamp != keyStamp || foldGen != gen || !SameText(name, asked)) {
      index = find();
      stamp = keyStamp;
      foldGen = gen;
      name.assign(asked);
    }
    return index;
  }
};

class KeyMemo {
 public:
  // keys.GetIndex(name, True). An answer is kept with the stamp of the keys,
  // which changes with every change of them and is shared by no other key
  // set, and with the folding of the rule it was found with.
  std::int32_t GetIndex(const KeySet& keys, TextView name) {
    const std::uint64_t gen = folds_.Of(keys);
    const std::uint64_t stamp = keys.Stamp();
    return slots_[SlotOf(name, stamp)].Get(name, stamp, gen, [&] { return keys.GetIndex(name, True); });
  }

  // Forgets every answer.
  void Release() {
    for (MemoSlot& s : slots_) s = MemoSlot{};
  }

 private:
  static constexpr size_t kSlots = 64;  // SlotOf takes 6 bits
  static size_t SlotOf(TextView name, std::uint64_t stamp) {
    // The names asked are short: every character counts, so that the few
    // names of one list do not push each other out.
    std::uint32_t h = 2166136261u ^ static_cast<std::uint32_t>(stamp);
    for (const char16_t c : name) h = (h ^ c) * 16777619u;
    return (h * 0x9E3779B1u) >> 26;  // the top bits: 64 slots
  }

  FoldGeneration folds_;
  std::array<MemoSlot, kSlots> slots_{};
};

}  // namespace kl
