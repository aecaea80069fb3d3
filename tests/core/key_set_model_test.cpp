// A key set against a plain model: one sorted vector of keys and item
// indices, searched by the halving search and changed by moving its tail.
// Random adds, deletes, renames, length fixes and searches, in sets large
// enough to hold many blocks, must give the same answers, locations and
// item indices as the model, step by step.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/name_rule.h"
#include "support/recording_platform.h"

namespace kl {
namespace {

using test::RecordingPlatform;

// The model. Every answer follows the halving search and the moves of
// whole arrays, one key at a time.
class SortedVectorModel {
 public:
  struct Entry {
    Text key;
    std::int32_t index;
  };

  bool unique = true;

  std::int32_t Used() const { return static_cast<std::int32_t>(entries_.size()); }
  const Entry& At(std::int32_t loc) const { return entries_[static_cast<size_t>(loc)]; }
  std::int32_t minLen = 0;
  std::int32_t maxLen = 0;
  std::int32_t alloc = 0;

  std::int32_t FindKeyIn(TextView key, std::int32_t first, std::int32_t last) const {
    std::int32_t lo = first;
    std::int32_t n = last - first;
    while (n > 0) {
      const std::int32_t half = n / 2;
      const std::int32_t mid = lo + half;
      const int c = key.compare(At(mid).key);
      if (c == 0 && unique) return mid;
      if (c < 0) {
        n = half;
      } else {
        lo = mid + 1;
        n = n - half - 1;
      }
    }
    if (!unique && lo >= 1 && At(lo - 1).key == key) return lo - 1;
    return -1 - lo;
  }
  std::int32_t FindKey(TextView key) const { return FindKeyIn(key, 0, Used()); }

  std::int32_t FindLoc(std::int32_t index) const {
    for (std::int32_t loc = Used() - 1; loc >= 0; --loc)
      if (At(loc).index == index) return loc;
    return -1;
  }

  std::int32_t AddKey(TextView key, std::int32_t loc, std::int32_t index) {
    const std::int32_t p = -1 - loc;
    if (loc >= 0 || p > Used() || index < 0 || index > Used()) return 0;
    if (alloc < Used() + 1) alloc += 32;
    const auto len = static_cast<std::int32_t>(key.size());
    if (minLen == 0 || len < minLen) minLen = len;
    if (len > maxLen) maxLen = len;
    entries_.insert(entries_.begin() + p, Entry{Text(key), index});
    return Used();
  }

  void FixLengths(std::int32_t keyLen, std::int32_t loc) {
    if (Used() < 2) {
      minLen = maxLen = 0;
      return;
    }
    const auto walk = [&](std::int32_t bound, bool shortest) {
      bool found = false, any = false;
      std::int32_t best = 0;
      for (std::int32_t k = Used() - 1; k >= 0; --k) {
        if (k == loc) continue;
        const auto len = static_cast<std::int32_t>(At(k).key.size());
        found = found || len == bound;
        if (!any || (shortest ? len < best : len > best)) best = len;
        any = true;
      }
      return found ? bound : best;
    };
    const std::int32_t newMin = keyLen == minLen ? walk(minLen, true) : minLen;
    const std::int32_t newMax = keyLen == maxLen ? walk(maxLen, false) : maxLen;
    minLen = newMin;
    maxLen = newMax;
  }

  // Removes the entry at loc without renumbering; its item index, or -1.
  std::int32_t TakeOut(std::int32_t loc) {
    if (loc < 0 || loc >= Used()) return -1;
    const std::int32_t idx = At(loc).index;
    if (idx < 0 || idx >= Used()) return -1;
    FixLengths(static_cast<std::int32_t>(At(loc).key.size()), loc);
    entries_.erase(entries_.begin() + loc);
    return idx;
  }

  std::int32_t DeleteKey(std::int32_t loc) {
    const std::int32_t idx = TakeOut(loc);
    if (idx < 0) return -1;
    for (Entry& e : entries_)
      if (e.index > idx) --e.index;
    return Used();
  }

  std::int32_t MoveKey(std::int32_t loc, const Text& key) {
    const std::int32_t index = TakeOut(loc);
    if (index < 0) return -1;
    std::int32_t to = FindKey(key);
    if (to >= 0) to = -1 - (to + 1);
    AddKey(key, to, index);
    return -1 - to;
  }

  void DeleteAll() {
    entries_.clear();
    minLen = maxLen = 0;
  }

 private:
  std::vector<Entry> entries_;
};

// How the keys of a phase are made.
enum class Keys {
  Few,         // of 1 to 3 characters out of 4: many equal keys
  Many,        // of 1 to 8 characters out of 6: mostly distinct, of many lengths
  Wide,        // of 1 to 18 characters around 0 and 255 and beyond: long equal beginnings
  Ascending,   // each after all before it
  Descending,  // each before all before it
  Seam,        // right after a key at a multiple of the block size: where full blocks meet
};

struct Phase {
  const char* what;
  int steps;
  Keys keys;
  // Weights of the changes: add, delete, move (rename), fix lengths, empty.
  int add, del, move, fix, empty;
};

class KeySetModelTest : public ::testing::Test {
 protected:
  void Start(bool unique, bool equalKeysAllowed, unsigned seed) {
    keys_ = std::make_unique<KeySet>();
    model_ = SortedVectorModel();
    SetUnique(unique);
    equalAllowed_ = equalKeysAllowed;
    gen_.seed(seed);
    counter_ = 0;
    peak_ = 0;
  }

  void SetUnique(bool unique) {
    keys_->unique = unique ? True : False;
    model_.unique = unique;
  }

  Text MakeKey(Keys kind) {
    switch (kind) {
      case Keys::Few:
        return RandomKey(u"AB1_", 1, 3);
      case Keys::Many:
        return RandomKey(u"ABCxyz", 1, 8);
      case Keys::Wide: {
        static constexpr char16_t kWide[] = {0, u'A', 0xFE, 0xFF, 0x100, 0xFFFF};
        return RandomKey(TextView(kWide, 6), 1, 18);
      }
      case Keys::Ascending:
        return u"K" + PaddedCount(counter_++);
      case Keys::Descending:
        return u"D" + PaddedCount(99999 - counter_++);
      case Keys::Seam: {
        const std::int32_t blocks = std::max(1, model_.Used() / KeySet::kBlockMax);
        const std::int32_t loc = std::min(KeySet::kBlockMax * Pick(1, blocks), model_.Used()) - 1;
        return loc >= 0 ? model_.At(loc).key + u"0" : Text(u"S");
      }
    }
    return Text();
  }

  Text RandomKey(TextView chars, int shortest, int longest) {
    Text key;
    for (int n = Pick(shortest, longest); n > 0; --n) key += chars[static_cast<size_t>(Pick(0, Len(chars) - 1))];
    return key;
  }
  static int Len(TextView t) { return static_cast<int>(t.size()); }

  // Five digits: short keys, so that a key put right after one differs
  // from the next within its first characters.
  static Text PaddedCount(int n) {
    Text t = NumText(n);
    return Text(5 - std::min<size_t>(5, t.size()), u'0') + t;
  }

  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen_); }

  // A key to look for: present, or near one present, or anything.
  Text ProbeKey(Keys kind) {
    const std::int32_t used = model_.Used();
    switch (Pick(0, 3)) {
      case 0:
        if (used > 0) return model_.At(Pick(0, used - 1)).key;
        break;
      case 1:
        if (used > 0) return model_.At(Pick(0, used - 1)).key + u"A";
        break;
      case 2:
        if (used > 0) {
          Text key = model_.At(Pick(0, used - 1)).key;
          key.pop_back();
          return key;
        }
        break;
      default:
        break;
    }
    return MakeKey(kind == Keys::Few || kind == Keys::Wide ? kind : Keys::Many);
  }

  void Step(const Phase& phase, const std::string& when) {
    const int total = phase.add + phase.del + phase.move + phase.fix + phase.empty;
    int w = Pick(0, total - 1);
    const std::uint64_t stamp = keys_->Stamp();
    bool changed = false;
    const std::int32_t used = model_.Used();
    if ((w -= phase.add) < 0) {
      Text key = MakeKey(phase.keys);
      std::int32_t loc = model_.FindKey(key);
      ASSERT_EQ(keys_->FindKey(key), loc) << when;
      if (loc >= 0) {
        if (!equalAllowed_) return;
        loc = -1 - (loc + 1);  // after the last equal key, as an owner adds
      }
      const std::int32_t index = Pick(0, used);  // any index AddKey takes
      ASSERT_EQ(keys_->AddKey(key, loc, index), model_.AddKey(key, loc, index)) << when;
      changed = true;
    } else if ((w -= phase.del) < 0) {
      const std::int32_t loc = Pick(-1, used);  // the ends are refused
      const std::int32_t result = model_.DeleteKey(loc);
      ASSERT_EQ(keys_->DeleteKey(loc), result) << when << " delete at " << loc;
      changed = result >= 0;
    } else if ((w -= phase.move) < 0) {
      const std::int32_t loc = Pick(-1, used);
      Text key = MakeKey(phase.keys == Keys::Few || phase.keys == Keys::Wide ? phase.keys : Keys::Many);
      if (!equalAllowed_ && model_.FindKey(key) >= 0) return;
      const std::int32_t result = model_.MoveKey(loc, key);
      ASSERT_EQ(keys_->MoveKey(loc, key), result) << when << " move at " << loc;
      changed = result >= 0;
    } else if ((w -= phase.fix) < 0) {
      // As a list clears an entry: the key stays, the lengths leave it out.
      const std::int32_t loc = Pick(-1, used);
      const std::int32_t len = loc >= 0 && loc < used ? static_cast<std::int32_t>(model_.At(loc).key.size())
                                                      : Pick(0, 9);
      keys_->FixLengths(len, loc);
      model_.FixLengths(len, loc);
    } else {
      keys_->DeleteAll();
      model_.DeleteAll();
      changed = true;
    }
    if (changed) {
      EXPECT_NE(keys_->Stamp(), stamp) << when;
    } else {
      EXPECT_EQ(keys_->Stamp(), stamp) << when;
    }
    peak_ = std::max(peak_, model_.Used());
    ExpectSameCounts(when);
    for (int k = 0; k < 4; ++k) ExpectSameSearch(ProbeKey(phase.keys), when);
    ExpectSameAround(Pick(0, std::max(0, model_.Used() - 1)), when);
  }

  void ExpectSameCounts(const std::string& when) {
    ASSERT_EQ(keys_->m_used, model_.Used()) << when;
    EXPECT_EQ(keys_->m_alloc, model_.alloc) << when;
    EXPECT_EQ(keys_->minLen, model_.minLen) << when;
    EXPECT_EQ(keys_->maxLen, model_.maxLen) << when;
  }

  // Every search of one key: the whole order, a part of it, and the item
  // index look-ups that answer by a hash table where there is one.
  void ExpectSameSearch(const Text& key, const std::string& when) {
    const std::int32_t loc = model_.FindKey(key);
    ASSERT_EQ(keys_->FindKey(key), loc) << when << " key " << test::U8(key);
    const std::int32_t want = loc >= 0 ? model_.At(loc).index : loc;
    EXPECT_EQ(keys_->GetIndex(key, False), want) << when;
    EXPECT_EQ(keys_->FindIndex(key), loc >= 0 ? want : -1) << when;
    const std::int32_t used = model_.Used();
    const std::int32_t first = Pick(0, used);
    const std::int32_t last = Pick(first, used);
    EXPECT_EQ(keys_->FindKeyIn(key, first, last), model_.FindKeyIn(key, first, last))
        << when << " in " << first << ".." << last;
  }

  // The locations around one, where a block may end.
  void ExpectSameAround(std::int32_t center, const std::string& when) {
    for (std::int32_t loc = center - 2; loc <= center + 2; ++loc) ExpectSameAt(loc, when);
    ExpectSameAt(model_.Used(), when);  // past the end: the empty text and -1
  }

  void ExpectSameAt(std::int32_t loc, const std::string& when) {
    const bool in = loc >= 0 && loc < model_.Used();
    EXPECT_EQ(keys_->KeyAt(loc), in ? TextView(model_.At(loc).key) : TextView()) << when << " at " << loc;
    EXPECT_EQ(keys_->IndexAt(loc), in ? model_.At(loc).index : -1) << when << " at " << loc;
  }

  // Every location and every key, and FindLoc of a few item indices.
  void ExpectSameEverywhere(const std::string& when) {
    for (std::int32_t loc = 0; loc < model_.Used(); ++loc) {
      ExpectSameAt(loc, when);
      if (loc == 0 || model_.At(loc).key != model_.At(loc - 1).key) ExpectSameSearch(model_.At(loc).key, when);
      if (::testing::Test::HasFailure()) return;
    }
    for (int k = 0; k < 8; ++k) {
      const std::int32_t index = Pick(-1, model_.Used());
      EXPECT_EQ(keys_->FindLoc(index), model_.FindLoc(index)) << when << " index " << index;
    }
  }

  void Run(const std::vector<Phase>& phases, const std::string& what) {
    for (const Phase& phase : phases) {
      for (int step = 0; step < phase.steps; ++step) {
        const std::string when = what + ", " + phase.what + " step " + std::to_string(step);
        Step(phase, when);
        if (step % 256 == 255) ExpectSameEverywhere(when);
        if (::testing::Test::HasFailure()) return;
      }
      ExpectSameEverywhere(what + ", end of " + phase.what);
      if (::testing::Test::HasFailure()) return;
    }
  }

  RecordingPlatform platform_;
  std::unique_ptr<KeySet> keys_;
  SortedVectorModel model_;
  bool equalAllowed_ = false;
  std::mt19937 gen_;
  int counter_ = 0;
  std::int32_t peak_ = 0;
};

// Growth to several thousand keys (many blocks, split where the keys land),
// churn, and shrinking back, which merges the blocks left small.
const std::vector<Phase>& MixedPhases() {
  static const std::vector<Phase> phases = {
      {"grow", 4000, Keys::Many, 20, 1, 1, 1, 0},
      {"churn", 3000, Keys::Many, 4, 4, 3, 1, 0},
      {"shrink", 4000, Keys::Many, 1, 10, 1, 1, 0},
      {"few keys", 3000, Keys::Few, 5, 3, 2, 1, 0},
      {"wide keys", 3000, Keys::Wide, 10, 2, 2, 1, 0},
      {"wide keys going", 3000, Keys::Wide, 2, 10, 2, 1, 0},
      {"empty and refill", 2000, Keys::Many, 10, 2, 2, 1, 1},
  };
  return phases;
}

// Keys in order: each lands at an end of the order, past full blocks.
const std::vector<Phase>& OrderedPhases() {
  static const std::vector<Phase> phases = {
      {"ascending", 4 * KeySet::kBlockMax, Keys::Ascending, 1, 0, 0, 0, 0},
      {"at the seams", 64, Keys::Seam, 1, 0, 0, 0, 0},
      {"ascending on", 1000, Keys::Ascending, 10, 1, 0, 0, 0},
      {"descending", 3000, Keys::Descending, 10, 1, 0, 0, 0},
      {"ascending again", 1500, Keys::Ascending, 10, 0, 1, 0, 0},
      {"renames", 3000, Keys::Many, 0, 1, 10, 1, 0},
      {"drain", 8000, Keys::Many, 0, 10, 1, 0, 0},
  };
  return phases;
}

struct SetKind {
  const char* what;
  bool unique;
  bool equalKeys;  // equal keys may be added (after the last equal one) and renamed onto
  unsigned seed;
};

// In a set marked unique, equal keys come from a rename onto a present key
// or an add at a chosen place: the halving search decides which answers.
const SetKind kSetKinds[] = {
    {"UniqueDistinct", true, false, 11},
    {"UniqueDistinctOtherSeed", true, false, 13},
    {"UniqueWithEqualKeys", true, true, 21},
    {"NonUnique", false, true, 31},
};

void PrintTo(const SetKind& kind, std::ostream* os) {
  *os << kind.what;
}

class KeySetModelKinds : public KeySetModelTest, public ::testing::WithParamInterface<SetKind> {};

TEST_P(KeySetModelKinds, AgreesWithTheModelThroughEveryChange) {
  const SetKind& kind = GetParam();
  Start(kind.unique, kind.equalKeys, kind.seed);
  Run(MixedPhases(), "mixed");
  EXPECT_GT(peak_, 4 * KeySet::kBlockMax);
  Start(kind.unique, kind.equalKeys, kind.seed + 1);
  Run(OrderedPhases(), "ordered");
  EXPECT_GT(peak_, 8 * KeySet::kBlockMax);
  EXPECT_TRUE(platform_.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Sets, KeySetModelKinds, ::testing::ValuesIn(kSetKinds),
                         [](const ::testing::TestParamInfo<SetKind>& param) { return std::string(param.param.what); });

// A set that took equal keys is marked unique later (or the other way):
// the searches follow the flag from then on.
TEST_F(KeySetModelTest, UniquenessChangedWithKeysInPlace) {
  Start(false, true, 41);
  const std::vector<Phase> grow = {{"grow", 3000, Keys::Few, 1, 0, 0, 0, 0},
                                   {"grow on", 3000, Keys::Many, 4, 1, 1, 0, 0}};
  Run(grow, "non-unique");
  SetUnique(true);
  ExpectSameEverywhere("made unique");
  Run({{"churn", 2000, Keys::Many, 2, 2, 2, 1, 0}}, "made unique");
  SetUnique(false);
  ExpectSameEverywhere("made non-unique");
  Run({{"churn", 2000, Keys::Few, 2, 2, 2, 1, 0}}, "made non-unique");
  EXPECT_TRUE(platform_.boxes.empty());
}

}  // namespace
}  // namespace kl
