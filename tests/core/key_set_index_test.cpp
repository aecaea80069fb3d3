// The exact look-ups of a key set (FindIndex, GetIndex) against its sorted
// keys, through every kind of change: whatever serves them, a hit gives the
// item index that the binary search finds and a miss GetIndex's miss code.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "alloc/small_alloc.h"
#include "core/name_rule.h"
#include "core/user_datum.h"
#include "core/user_list.h"
#include "support/recording_platform.h"

namespace kl {
namespace {

using test::RecordingPlatform;

// The answers the sorted keys give, by a plain scan.
std::int32_t ScanIndex(const KeySet& keys, TextView key) {
  std::int32_t last = -1;
  for (std::int32_t loc = 0; loc < keys.m_used; ++loc)
    if (keys.KeyAt(loc) == key) last = loc;
  return last;
}

// Checks every look-up answer for the keys present and for near misses.
void ExpectLookUpsAgree(const KeySet& keys, const std::string& when) {
  for (std::int32_t loc = 0; loc <= keys.m_used; ++loc) {
    Text probes[] = {loc < keys.m_used ? Text(keys.KeyAt(loc)) : Text(u"zz"), Text()};
    probes[1] = probes[0] + u"x";
    for (const Text& key : probes) {
      const std::int32_t found = keys.FindKey(key);
      const std::int32_t scan = ScanIndex(keys, key);
      ASSERT_EQ(found >= 0, scan >= 0) << when;
      const std::int32_t want = found >= 0 ? keys.IndexAt(found) : found;
      EXPECT_EQ(keys.GetIndex(key, False), want) << when;
      EXPECT_EQ(keys.FindIndex(key), found >= 0 ? want : -1) << when;
    }
  }
}

Text RandomKey(std::mt19937& gen) {
  static constexpr char16_t kChars[] = u"ABCD12";
  std::uniform_int_distribution<int> len(1, 3);
  std::uniform_int_distribution<int> ch(0, 5);
  Text key;
  for (int n = len(gen); n > 0; --n) key += kChars[ch(gen)];
  return key;
}

// Adds, deletes, moves and empties at random, checking after each change.
void RunRandomChanges(KeySet& keys, unsigned seed, bool allowEqualKeys) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> what(0, 9);
  for (int step = 0; step < 1500; ++step) {
    const int w = what(gen);
    const std::string when = "seed " + std::to_string(seed) + " step " + std::to_string(step);
    if (w <= 5) {
      Text key = RandomKey(gen);
      std::int32_t loc = keys.FindKey(key);
      if (loc >= 0) {
        if (!allowEqualKeys) continue;
        loc = -1 - (loc + 1);
      }
      ASSERT_GT(keys.AddKey(key, loc, keys.m_used), 0) << when;
    } else if (w <= 7 && keys.m_used > 0) {
      std::uniform_int_distribution<std::int32_t> at(0, keys.m_used - 1);
      ASSERT_GE(keys.DeleteKey(at(gen)), 0) << when;
    } else if (w == 8 && keys.m_used > 0) {
      std::uniform_int_distribution<std::int32_t> at(0, keys.m_used - 1);
      Text key = RandomKey(gen);
      if (!allowEqualKeys && keys.FindKey(key) >= 0) continue;
      ASSERT_GE(keys.MoveKey(at(gen), key), 0) << when;
    } else if (w == 9 && step % 7 == 0) {
      keys.DeleteAll();
    }
    ExpectLookUpsAgree(keys, when);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(KeySetIndex, UniqueSetAgreesThroughEveryChange) {
  RecordingPlatform platform;
  for (unsigned seed : {1u, 2u, 3u}) {
    KeySet keys;
    RunRandomChanges(keys, seed, false);
  }
  EXPECT_TRUE(platform.boxes.empty());
}

// Equal keys in a set marked unique (a rename onto a present key can make
// them): the binary search decides which one answers.
TEST(KeySetIndex, EqualKeysInAUniqueSetAnswerAsTheSearchDoes) {
  RecordingPlatform platform;
  for (unsigned seed : {4u, 5u}) {
    KeySet keys;
    RunRandomChanges(keys, seed, true);
  }
  EXPECT_TRUE(platform.boxes.empty());
}

TEST(KeySetIndex, NonUniqueSetGivesTheLastOfEqualKeys) {
  RecordingPlatform platform;
  KeySet keys;
  keys.unique = False;
  RunRandomChanges(keys, 6, true);
  // A set that becomes unique later is still answered by its keys.
  keys.unique = True;
  ExpectLookUpsAgree(keys, "made unique");
}

// The empty key and keys of 14 characters and more (every length from 15 on
// shares one mark of the lengths present): taking out one key of a length
// leaves the others of that length found, in a few keys and in many (in one
// block and in several).
TEST(KeySetIndex, KeysOfEveryLengthStayFoundAsOthersGo) {
  RecordingPlatform platform;
  for (const int extra : {0, 20, 2 * KeySet::kBlockMax}) {
    KeySet keys;
    const auto add = [&](const Text& key) { ASSERT_GT(keys.AddKey(key, keys.FindKey(key), keys.m_used), 0); };
    for (int k = 0; k < extra; ++k) add(u"E" + NumText(k));
    const Text keysOfLength[] = {Text(),          Text(14, u'a'), Text(15, u'b'), Text(16, u'c'),
                                 Text(100, u'd'), Text(1, u'x'),  Text(1, u'y')};
    for (const Text& key : keysOfLength) add(key);
    const std::string when = "extra " + std::to_string(extra);
    ExpectLookUpsAgree(keys, when + " all added");
    const struct {
      Text gone;           // taken out (DeleteKey), or moved when `to` is given
      const char16_t* to;  // the new key of a move
      Text stillThere;     // a key of the same length (or of 15 and more) that stays
    } steps[] = {
        {Text(16, u'c'), nullptr, Text(100, u'd')}, {Text(1, u'x'), nullptr, Text(1, u'y')},
        {Text(), nullptr, Text(15, u'b')},          {Text(100, u'd'), u"q", Text(15, u'b')},
        {Text(1, u'y'), nullptr, Text(1, u'q')},
    };
    for (const auto& s : steps) {
      const std::int32_t loc = keys.FindKey(s.gone);
      ASSERT_GE(loc, 0) << when;
      if (s.to) {
        ASSERT_GE(keys.MoveKey(loc, Text(s.to)), 0) << when;
      } else {
        ASSERT_GE(keys.DeleteKey(loc), 0) << when;
      }
      EXPECT_EQ(keys.FindIndex(s.gone), -1) << when;
      EXPECT_GE(keys.FindIndex(s.stillThere), 0) << when;
      ExpectLookUpsAgree(keys, when + " after a step");
    }
    keys.DeleteAll();
    EXPECT_EQ(keys.FindIndex(Text(15, u'b')), -1) << when;
    add(Text(15, u'b'));
    EXPECT_EQ(keys.FindIndex(Text(15, u'b')), 0) << when;
  }
  EXPECT_TRUE(platform.boxes.empty());
}

TEST(KeySetIndex, ReleaseAndReuse) {
  RecordingPlatform platform;
  KeySet keys;
  for (int k = 0; k < 40; ++k) keys.AddKey(u"K" + NumText(k), keys.FindKey(u"K" + NumText(k)), k);
  EXPECT_EQ(keys.FindIndex(u"K17"), 17);
  keys.Release();
  EXPECT_EQ(keys.FindIndex(u"K17"), -1);
  for (int k = 0; k < 40; ++k) keys.AddKey(u"N" + NumText(k), keys.FindKey(u"N" + NumText(k)), k);
  EXPECT_EQ(keys.FindIndex(u"K17"), -1);
  EXPECT_EQ(keys.FindIndex(u"N17"), 17);
  ExpectLookUpsAgree(keys, "after release");
}

// A key's entry (its characters with it) comes from the build's allocator:
// in the sanitizer and fuzz builds the system's, which checks it.
TEST(KeySetIndex, EntriesComeFromTheBuildsAllocator) {
  KeySet keys;
  ASSERT_GT(keys.AddKey(u"KEY", keys.FindKey(u"KEY"), 0), 0);
  EXPECT_EQ(alloc::InSlab(keys.KeyAt(0).data()), !alloc::SystemAllocator());
  EXPECT_EQ(keys.FindIndex(u"KEY"), 0);
  keys.Release();
}

// Slab numbers from 2^24 up stand in the hash table without hash bits: a set
// whose entries lie on both sides of that line answers as its keys do.
TEST(KeySetIndex, EntriesFarIntoTheSlabs) {
  if (alloc::SystemAllocator()) GTEST_SKIP() << "key entries come from the system allocator in this build";
  RecordingPlatform platform;
  std::vector<void*> filler;  // 256-byte blocks until new slabs lie past the line
  for (;;) {
    void* block = alloc::Allocate(alloc::kMaxSmall);
    if (!block) break;
    filler.push_back(block);
    if (!alloc::InSlab(block) || alloc::SlabNumber(block) > (1u << 24)) break;
  }
  const bool far = !filler.empty() && alloc::InSlab(filler.back());
  KeySet keys;
  if (far) {
    // Enough entries that the small keys' size takes a new slab, past the line.
    for (int k = 0; k < 9000; ++k) {
      const Text key = u"K" + NumText(k);
      ASSERT_GT(keys.AddKey(key, keys.FindKey(key), k), 0);
    }
    EXPECT_EQ(keys.FindIndex(u"K0"), 0);
    EXPECT_EQ(keys.FindIndex(u"K8999"), 8999);
    ExpectLookUpsAgree(keys, "far into the slabs");
    for (int k = 0; k < 9000; k += 3) ASSERT_GE(keys.DeleteKey(keys.FindKey(u"K" + NumText(k))), 0);
    ExpectLookUpsAgree(keys, "after deletes");
  }
  keys.Release();
  for (void* block : filler) alloc::Deallocate(block);
  if (!far) GTEST_SKIP() << "no slabs this far";
  EXPECT_TRUE(platform.boxes.empty());
}

// Through a list: removal renumbers items, a rename keeps its item index.
TEST(KeySetIndex, ListLookUpsFollowRemoveAndRename) {
  RecordingPlatform platform;
  UserList list;
  list.Init(std::make_shared<NameRule>(), nullptr, True);
  for (int k = 0; k < 50; ++k) {
    auto item = std::make_shared<UserDatum>();
    item->Define(u"n" + NumText(k), Datum::Null(), Text());
    ASSERT_EQ(list.Add(item), k);
  }
  EXPECT_EQ(list.FindKeyIndex(u"N20"), 20);
  list.Remove(Datum::Number(10));
  EXPECT_EQ(list.FindKeyIndex(u"N20"), 19);
  EXPECT_EQ(list.FindKeyIndex(u"N10"), -1);
  EXPECT_EQ(list.ReName(u"n20", u"m20"), 19);
  EXPECT_EQ(list.FindKeyIndex(u"N20"), -1);
  EXPECT_EQ(list.FindKeyIndex(u"M20"), 19);
  EXPECT_EQ(list.FindName(u"m20"), 19);
  EXPECT_EQ(list.FindName(u"n20"), list.mkeys->FindKey(u"N20"));
  ExpectLookUpsAgree(*list.mkeys, "list");
  list.RemoveAll();
  EXPECT_EQ(list.FindKeyIndex(u"M20"), -1);
  EXPECT_TRUE(platform.boxes.empty());
}

}  // namespace
}  // namespace kl
