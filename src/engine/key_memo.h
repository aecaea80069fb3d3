// KeyMemo: what KeySet::GetIndex(name, True) gave for recent names, for hot
// paths that look the same few names up in the same lists over and over (the
// addressing modes of an instruction, the end symbol of a bracket).
#pragma once

#include <array>
#include <cstdint>

#include "core/name_rule.h"

namespace kl {

class KeyMemo {
 public:
  // keys.GetIndex(name, True). An answer is kept with the stamp of the keys,
  // which changes with every change of them and is shared by no other key
  // set, and with the folding of the rule it was found with.
  std::int32_t GetIndex(const KeySet& keys, TextView name) {
    const NameRule& rule = keys.mRule ? *keys.mRule : RuleOrDefault(keys.mRule);
    if (!fold_.FoldsLike(rule)) {
      fold_.labelCase = rule.labelCase;
      fold_.StrictCase = rule.StrictCase;
      fold_.nUsedChars = rule.nUsedChars;
      fold_.DropChars = rule.DropChars;
      ++foldGen_;
    }
    const std::uint64_t stamp = keys.Stamp();
    Slot& s = slots_[SlotOf(name, stamp)];
    if (s.stamp != stamp || s.foldGen != foldGen_ || !SameText(s.name, name)) {
      s.index = keys.GetIndex(name, True);
      s.stamp = stamp;
      s.foldGen = foldGen_;
      s.name.assign(name);
    }
    return s.index;
  }

 private:
  struct Slot {
    Text name;
    std::uint64_t stamp = 0;  // no key set has stamp 0
    std::uint64_t foldGen = 0;
    std::int32_t index = -1;
  };
  static constexpr size_t kSlots = 64;  // SlotOf takes 6 bits
  static size_t SlotOf(TextView name, std::uint64_t stamp) {
    // The names asked are short: every character counts, so that the few
    // names of one list do not push each other out.
    std::uint32_t h = 2166136261u ^ static_cast<std::uint32_t>(stamp);
    for (const char16_t c : name) h = (h ^ c) * 16777619u;
    return (h * 0x9E3779B1u) >> 26;  // the top bits: 64 slots
  }

  NameRule fold_;
  std::uint64_t foldGen_ = 1;
  std::array<Slot, kSlots> slots_{};
};

}  // namespace kl
