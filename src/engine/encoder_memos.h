// What the instruction encoder (DoMnemonic, kl_mnemonics.cpp) keeps from one
// instruction to the next: where each mnemonic's mode rows and each row's
// addressing mode stand in their key sets, and the room of its working
// arrays. The statement compiler owns it (SourceParser::Encoder) and its
// Release empties it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/datum.h"
#include "core/name_rule.h"
#include "core/text.h"
#include "engine/key_memo.h"

namespace kl {

// The matching state of one addressing mode. The texts are views of the
// table rows, which outlive the call.
struct ModeCursor {
  TextView name;             // mode name
  TextView pattern;          // its ModePattern
  size_t patNdx = 0;         // next unread character of the pattern (0-based)
  std::int32_t srcNdx = 0;   // where this mode goes on reading the statement text
  TextView opcode;           // its OpcodePattern
  std::int32_t memoNdx = 0;  // the operand read next; -(index + 1) while marked by a literal

  bool Marked() const { return memoNdx < 0; }
  std::int32_t MemoValue() const { return Marked() ? -memoNdx - 1 : memoNdx; }
};

// One operand token that some mode has read: its kind, and a register value
// or Null. The kind is the text of head and tail together: views of the
// pattern and of a tree name, which outlive the instruction.
struct OperandMemo {
  TextView head;
  TextView tail;
  Datum value;
};

// The index that keys.GetIndex(name, True) gives for the name a row bears,
// found by the row instead of a hash of its name. An answer is kept with the
// stamp of the keys (unique to one key set and changed by every change of
// it), the folding of their rule and the name it is for.
class RowPlaces {
 public:
  // Before Index, once per instruction: notes a change of the rule's folding.
  void Sync(const KeySet& keys) { foldGen_ = folds_.Of(keys); }

  std::int32_t Index(const void* row, TextView name, const KeySet& keys) {
    MemoSlot& s = slots_[(reinterpret_cast<std::uintptr_t>(row) >> 4) % kSlots];
    return s.Get(name, keys.Stamp(), foldGen_, [&] { return keys.GetIndex(name, True); });
  }

  void Release() {
    for (MemoSlot& s : slots_) s = MemoSlot{};
    foldGen_ = 0;
  }

 private:
  static constexpr size_t kSlots = 256;  // a few hundred rows in a CPU table

  FoldGeneration folds_;
  std::uint64_t foldGen_ = 0;  // 0 until the first Sync
  std::array<MemoSlot, kSlots> slots_{};
};

struct EncoderMemos {
  RowPlaces mnemonics;  // each mnemonic's child of the "Mnemonics" root, by the mnemonic's entry
  RowPlaces modes;      // each mode row's addressing mode among the "AdrsModes" keys
  // The working arrays' room, taken on entry and handed back on exit.
  std::vector<ModeCursor> cursors;
  std::vector<OperandMemo> operands;

  void Release() {
    mnemonics.Release();
    modes.Release();
    std::vector<ModeCursor>().swap(cursors);
    std::vector<OperandMemo>().swap(operands);
  }
};

}  // namespace kl
