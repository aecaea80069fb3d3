// FrozenOperators: what the operator scan needs of one operator table, read
// once when the scanner has built the table and never changed after.
//
// The table's keys as a prefix tree: a walk along the text meets every key
// that the text begins with, so the candidates at a position are the
// entries of the keys met, longest first and, within one text, the one added
// last first, as the binary searches of each length find them. Beside the
// tree, for each key and for each phase sign and mode mask, the candidate
// that CheckOperator chooses among that key's entries: the choice at a
// position is the one of the longest key met that has one. And, by character:
// the least Priority of the entries active in each mode mask whose keys
// begin with it (NextOperatorEntry passes a place where no answer can
// begin), and whether a blank or a comment opener begins with it.
//
// The tables stand for the table as it was read: Holds tells whether the
// table is still that one (its keys' stamp, which every change of the keys
// and of the items behind them moves, and the folding of its rule). Where it
// is not, or where the walk cannot stand for the searches (a rule that drops
// characters or cuts keys short, keys out of order, a mode mask outside
// 0..31, very long keys), the scanner answers by the searches themselves.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/user_list.h"
#include "defs/user_operator.h"

namespace kl {

class FrozenOperators {
 public:
  // One entry of the table where its key stands at a position.
  struct Candidate {
    UserOperator* op = nullptr;  // null: the entry is no operator
    std::int32_t index = -1;     // its item index in the table
    std::int32_t loc = -1;       // its key's location
  };

  // The longest key the tree holds; a table with a longer one is not frozen.
  static constexpr std::int32_t kMaxKeyLen = 64;

  // Reads the table as it stands; leaves the tables empty where they cannot
  // answer for it (Holds is then false).
  void Freeze(const UserList& opers);
  void Clear();

  // Whether the tables answer for opers as it is now. Inline: it is asked at
  // every token.
  [[gnu::always_inline]] bool Holds(const UserList& opers) const {
    const KeySet* keys = opers.mkeys.get();
    if (!keys || keys->Stamp() != stamp_) return false;
    // Only the fields that keyNameInto reads decide how a text meets the keys.
    const NameRule* rule = keys->mRule.get();
    return rule && rule->labelCase == labelCase_ && rule->StrictCase == strictCase_ &&
           rule->nUsedChars <= 0 && rule->DropChars.empty();
  }

  // Whether an entry that CheckOperator reports (an operator type outside
  // 1..6) is active in some mode: then a choice with a phase visits the
  // candidates, which reports them.
  bool Reports() const { return reports_; }

  const Candidate& At(std::int32_t cand) const { return cands_[static_cast<size_t>(cand)]; }

  // The candidate CheckOperator chooses at `at` (the text there, at least
  // maxLen characters) among the keys of minLen to maxLen characters, or -1.
  // The phase is not examined for its reports (see Reports).
  [[gnu::always_inline]] std::int32_t Choose(std::int32_t valPhase, std::int32_t modes, const char16_t* at,
                                             std::int32_t maxLen, std::int32_t minLen) const {
    std::int32_t node = Root(at[0]);
    if (node < 0) return -1;
    const std::size_t slot = ChoiceSlot(valPhase, modes);
    std::int32_t best = -1;
    // Most characters begin keys of one character only: one round.
    for (std::int32_t depth = 1;; ++depth) {
      const Node& n = nodes_[static_cast<size_t>(node)];
      if (n.choices >= 0 && depth >= minLen) {
        const std::int16_t c = choices_[static_cast<size_t>(n.choices) + slot];
        if (c >= 0) best = c;
      }
      if (n.child < 0 || depth >= maxLen) break;
      node = Child(n, at[depth]);
      if (node < 0) break;
    }
    return best;
  }

  // Calls visit(candidate, length) for the candidates at `at`, in the scan's
  // order, until it returns true; false when it never did.
  template <class Visit>
  [[gnu::always_inline]] bool VisitAt(const char16_t* at, std::int32_t maxLen, std::int32_t minLen,
                                      Visit&& visit) const {
    std::int32_t node = Root(at[0]);
    if (node < 0) return false;
    if (const Node& k = nodes_[static_cast<size_t>(node)]; k.child < 0 || maxLen <= 1) {
      // Most characters begin keys of one character only: no walk.
      if (minLen > 1) return false;
      for (std::int32_t c = k.first; c < k.end; ++c)
        if (visit(cands_[static_cast<size_t>(c)], 1)) return true;
      return false;
    }
    std::array<std::int32_t, kMaxKeyLen> met;  // the nodes where a key ends, by depth - 1
    std::int32_t deepest = 0;
    for (std::int32_t depth = 1;; ++depth) {
      const Node& n = nodes_[static_cast<size_t>(node)];
      met[static_cast<size_t>(depth - 1)] = depth >= minLen ? node : -1;
      deepest = depth;
      if (n.child < 0 || depth >= maxLen) break;
      node = Child(n, at[depth]);
      if (node < 0) break;
    }
    for (std::int32_t depth = deepest; depth >= 1; --depth) {
      const std::int32_t k = met[static_cast<size_t>(depth - 1)];
      if (k < 0) continue;
      const Node& n = nodes_[static_cast<size_t>(k)];
      for (std::int32_t c = n.first; c < n.end; ++c)
        if (visit(cands_[static_cast<size_t>(c)], depth)) return true;
    }
    return false;
  }

  // For ScanNext: the first candidate of the longest key at `at` of minLen
  // to maxLen characters (its length in len), or -1.
  [[gnu::always_inline]] std::int32_t LongestAt(const char16_t* at, std::int32_t maxLen, std::int32_t minLen,
                                                std::int32_t& len) const {
    std::int32_t node = Root(at[0]);
    std::int32_t found = -1;
    for (std::int32_t depth = 1; node >= 0; ++depth) {
      const Node& n = nodes_[static_cast<size_t>(node)];
      if (n.first < n.end && depth >= minLen) {
        found = n.first;
        len = depth;
      }
      if (n.child < 0 || depth >= maxLen) break;
      node = Child(n, at[depth]);
    }
    return found;
  }
  // The candidate after cand within its key, or -1.
  std::int32_t NextOfKey(std::int32_t cand) const {
    const auto next = static_cast<size_t>(cand) + 1;
    return next < cands_.size() && keyOf_[next] == keyOf_[static_cast<size_t>(cand)]
               ? static_cast<std::int32_t>(next)
               : -1;
  }
  // The candidate of a key location, or -1.
  std::int32_t CandidateAt(std::int32_t loc) const {
    return loc >= 0 && static_cast<size_t>(loc) < candOfLoc_.size() ? candOfLoc_[static_cast<size_t>(loc)]
                                                                    : -1;
  }

  // By character as written (below 128), for the modes: the least Priority
  // of the entries active in them whose keys begin with it; INT32_MAX: none.
  using Least = std::array<std::int32_t, 128>;
  const Least& LeastPriorities(std::int32_t modes) const { return least_[static_cast<size_t>(modes & 31)]; }
  // Whether a key begins with a character from 128 on.
  bool WideKeys() const { return !wideRoots_.empty(); }

  // Whether the text at p (n characters) begins with a key that has an
  // entry whose activity or mode change depends on skipping: a text where no
  // such key begins reads alike whether skipping or not.
  bool SkipMayMatterAt(const char16_t* p, std::size_t n) const {
    const char16_t c = p[0];
    if (c < 128 ? (skipFirst_[c >> 6] >> (c & 63) & 1) == 0 : !skipWide_) return false;
    for (const Text& key : skipKeys_) {
      if (key.size() > n) continue;
      std::size_t i = 0;
      while (i < key.size() && Fold(p[i]) == key[i]) ++i;
      if (i == key.size()) return true;
    }
    return false;
  }

  // Whether a blank or a comment opener may begin with the character c; loc:
  // the key location of the one key that begins with c where it is a blank
  // of one character, else -1.
  bool BlankMayBegin(char16_t c, std::int32_t& loc) const {
    loc = -1;
    if (c >= 128) return WideKeys();
    if ((blankFirst_[c >> 6] >> (c & 63) & 1) == 0) return false;
    loc = blankOne_[c];
    return true;
  }

 private:
  struct Node {
    char16_t ch = 0;
    std::int32_t child = -1;    // the first node one character longer
    std::int32_t sibling = -1;  // the next node of the same parent
    // The candidates of the key that ends here: cands_[first, end), the one
    // added last first; none where no key ends here.
    std::int32_t first = 0;
    std::int32_t end = 0;
    std::int32_t choices = -1;  // where its choices begin in choices_; -1 where no key ends here
  };

  // The phase signs (operator expected, anything, operand expected) by the
  // 32 mode masks: the place of a choice among a key's.
  static constexpr std::size_t kChoicesPerKey = 3 * 32;
  static std::size_t ChoiceSlot(std::int32_t valPhase, std::int32_t modes) {
    const std::size_t phase = valPhase > 0 ? 2 : valPhase < 0 ? 0 : 1;
    return phase * 32 + static_cast<std::size_t>(modes & 31);
  }

  char16_t Fold(char16_t c) const { return c < 128 ? fold_[c] : c; }
  [[gnu::always_inline]] std::int32_t Root(char16_t c) const { return c < 128 ? roots_[c] : WideRoot(c); }
  std::int32_t WideRoot(char16_t c) const;
  [[gnu::always_inline]] std::int32_t Child(const Node& n, char16_t raw) const {
    const char16_t c = Fold(raw);
    std::int32_t node = n.child;
    while (node >= 0 && nodes_[static_cast<size_t>(node)].ch != c)
      node = nodes_[static_cast<size_t>(node)].sibling;
    return node;
  }
  std::int32_t AddPath(TextView key, std::int32_t* root);
  void ReadChoices(Node& n);
  bool ReadLeast(const KeySet& keys);
  void ReadBlanks(const KeySet& keys);
  void ReadSkipKeys(const KeySet& keys);

  std::vector<Node> nodes_;
  std::vector<Candidate> cands_;
  std::vector<std::int16_t> choices_;      // by key node, then ChoiceSlot: the candidate chosen, -1 none
  std::vector<std::int32_t> candOfLoc_;    // by key location
  std::vector<std::int32_t> keyOf_;        // by candidate: its key's node
  std::array<std::int32_t, 128> roots_{};  // by character as written: the node of its key form, -1 none
  std::vector<std::pair<char16_t, std::int32_t>> wideRoots_;  // the other first characters, sorted
  std::array<char16_t, 128> fold_{};                          // the rule's key form of each character
  std::array<Least, 32> least_{};
  std::array<std::uint64_t, 2> blankFirst_{};  // bit c: a blank or comment opener begins with c
  std::array<std::int32_t, 128> blankOne_{};
  std::vector<Text> skipKeys_;                // the keys SkipMayMatterAt looks for
  std::array<std::uint64_t, 2> skipFirst_{};  // bit c: one of them begins with c
  bool skipWide_ = false;
  bool reports_ = false;

  // What the tables were read from (stamp 0: nothing; no key set has it).
  std::uint64_t stamp_ = 0;
  std::int32_t labelCase_ = 0;
  Truth strictCase_ = False;
};

}  // namespace kl
