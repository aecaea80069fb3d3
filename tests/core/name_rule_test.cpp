/*
 * Checks the rule that decides which characters make a name and how a name becomes a key, and then
 * the sorted set that stores such keys with their item indices. The rule tests run tables of names
 * through differently set rules, and compare the quick readings (one first character, or reading
 * on from a later place) with the full ones. The set tests build small sets and compare their
 * whole content as one string. A miss is coded as -1 minus the place where the key belongs, and
 * adding takes that same code, so a search has to come before each add. Refused calls are checked
 * through the recorded message boxes.
 */
#include "core/name_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/recording_platform.h"

namespace kl {
namespace {

using test::RecordingPlatform;
using test::U8;
using Texts = std::vector<std::string>;

// Each call gives a separate rule, so a case that changes its own leaves the others with the
// defaults.
NameRuleRef MakeRule() {
  return std::make_shared<NameRule>();
}

NameRuleRef HexRule() {
  auto r = MakeRule();
  // Letters are no longer taken as such and must stand in the sets. Both sets are needed, since
  // the first character is looked up in one and the later ones in the other.
  r->AllAlpha = False;
  r->ExtraChars = u"0123456789ABCDEF";
  r->FirstExtra = u"0123456789ABCDEF";
  return r;
}

// ---- NameRule ----

struct KeyCase {
  const char* what;
  Truth strict;
  std::int32_t labelCase;
  const char16_t* drop;
  std::int32_t used;
  const char16_t* name;
  const char16_t* key;
};

TEST(NameRule, KeyNameFoldsDropsAndCuts) {
  // Dropping comes before cutting: with "_" dropped and three characters used, a_bcdef becomes
  // abcdef and then ABC, whereas cutting first would leave AB. Without strict case, 0 folds down
  // and both 1 and 2 fold up. With it, 1 folds up, 2 keeps the name as written, and other numbers
  // fold down.
  const KeyCase cases[] = {
      {"default folds up", False, 2, u"", 0, u"aBc9_z", u"ABC9_Z"},
      {"not strict, case 1", False, 1, u"", 0, u"aBc", u"ABC"},
      {"not strict, case 0", False, 0, u"", 0, u"aBc", u"abc"},
      {"strict upper", True, 1, u"", 0, u"aBc", u"ABC"},
      {"strict as written", True, 2, u"", 0, u"aBc", u"aBc"},
      {"strict lower", True, 0, u"", 0, u"aBc", u"abc"},
      {"strict, other case is lower", True, 7, u"", 0, u"aBc", u"abc"},
      {"non-ASCII letters stay", False, 2, u"", 0, u"\u00e9a", u"\u00e9A"},
      {"drop chars", False, 2, u"_.", 0, u"a_b.c_", u"ABC"},
      {"used chars after drop", False, 2, u"_", 3, u"a_bcdef", u"ABC"},
      {"used chars longer than name", False, 2, u"", 9, u"ab", u"AB"},
  };
  for (const auto& c : cases) {
    // A new rule per case, so that no setting carries over to the next.
    NameRule r;
    r.StrictCase = c.strict;
    r.labelCase = c.labelCase;
    r.DropChars = c.drop;
    r.nUsedChars = c.used;
    EXPECT_EQ(U8(r.keyName(c.name)), U8(c.key)) << c.what;
    // Longer than the keys expected here, so that text not replaced would show at the end.
    Text buf = u"left over from before";
    r.keyNameInto(c.name, buf);
    EXPECT_EQ(U8(buf), U8(c.key)) << c.what;
  }
}

struct ValidCase {
  const char* what;
  NameRuleRef rule;
  Text name;
  Truth meta;
  Truth valid;
};

NameRuleRef Strict(std::int32_t labelCase) {
  auto r = MakeRule();
  r->StrictCase = True;
  r->labelCase = labelCase;
  return r;
}

TEST(NameRule, IsNameValid) {
  auto underscore = MakeRule();
  underscore->FirstExtra = u"_";
  auto tiny = MakeRule();
  tiny->MaxChars = 3;
  // The name is tested as it stands, without folding: the hex rule refuses "f", and a strict upper
  // case rule refuses "ABc". The meta argument turns the test off, so that even an empty name
  // passes.
  const ValidCase cases[] = {
      {"letter then digit", MakeRule(), u"A1", False, True},
      {"mixed case", MakeRule(), u"aBc", False, True},
      {"begins with a digit", MakeRule(), u"1A", False, False},
      {"empty", MakeRule(), u"", False, False},
      {"255 characters", MakeRule(), Text(255, u'A'), False, True},
      {"256 characters", MakeRule(), Text(256, u'A'), False, False},
      {"operator inside", MakeRule(), u"A+B", False, False},
      {"non-ASCII letter", MakeRule(), u"\u00e9", False, False},
      {"meta accepts empty", MakeRule(), u"", True, True},
      {"meta accepts anything", MakeRule(), u"1+!", True, True},
      {"strict upper refuses lower", Strict(1), u"ABc", False, False},
      {"strict upper", Strict(1), u"ABC", False, True},
      {"strict lower refuses upper", Strict(0), u"abC", False, False},
      {"strict as written", Strict(2), u"aBc", False, True},
      {"hex digits anywhere", HexRule(), u"0F9A", False, True},
      {"hex refuses G", HexRule(), u"0G", False, False},
      {"hex does not fold", HexRule(), u"f", False, False},
      {"first extra", underscore, u"_A1", False, True},
      {"first extra only first", underscore, u"A_", False, False},
      {"max chars", tiny, u"ABC", False, True},
      {"over max chars", tiny, u"ABCD", False, False},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rule->IsNameValid(c.name, c.meta), c.valid) << c.what;
  // The key of a mixed-case name under the hex rule is upper case, hence valid.
  EXPECT_EQ(HexRule()->IsNameValid(HexRule()->keyName(u"0fa")), True);
}

struct LenCase {
  const char* what;
  NameRuleRef rule;
  Text text;
  std::int32_t len;
};

TEST(NameRule, ValidLen) {
  auto tiny = MakeRule();
  tiny->MaxChars = 3;
  auto drop = MakeRule();
  drop->DropChars = u"_";
  auto hexStrict = HexRule();
  hexStrict->StrictCase = True;
  // Unlike IsNameValid, this reading folds before it tests, so the hex rule takes three characters
  // of "fa0+". A dropped character counts when more of the name follows it, as in "A_B+" with 3,
  // but not at the end: "AB_+" gives 2.
  const LenCase cases[] = {
      {"name then operator", MakeRule(), u"Name+1", 4},
      {"name then blank", MakeRule(), u"A1 B", 2},
      {"whole text", MakeRule(), u"abc", 3},
      {"longer than MaxChars", MakeRule(), Text(300, u'a'), 255},
      {"small MaxChars", tiny, u"ABCDE", 3},
      {"cannot begin a name", MakeRule(), u"1abc", 0},
      {"empty", MakeRule(), u"", 0},
      {"strict upper stops at lower", Strict(1), u"ABc", 2},
      {"strict lower stops at upper", Strict(0), u"abC", 2},
      {"hex rule folds before testing", HexRule(), u"fa0+", 3},
      {"hex rule stops at a letter outside", HexRule(), u"FG", 1},
      {"strict hex rule does not fold", hexStrict, u"fa", 0},
      {"dropped char inside the name", drop, u"A_B+", 3},
      {"dropped char after the name", drop, u"AB_+", 2},
      {"dropped char alone", drop, u"_+", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rule->ValidLen(c.text), c.len) << c.what;
}

// CanBegin is IsNameValid of the one-character key, for every kind of rule.
TEST(NameRule, CanBeginAgreesWithIsNameValid) {
  // Two strict settings, three cases and two alphabets make twelve rules; the one with MaxChars 0
  // is added after them.
  std::vector<NameRuleRef> rules;
  for (Truth strict : {False, True}) {
    for (std::int32_t labelCase : {0, 1, 2}) {
      for (Truth alpha : {True, False}) {
        auto r = MakeRule();
        r->StrictCase = strict;
        r->labelCase = labelCase;
        r->AllAlpha = alpha;
        // One lower and one upper case letter, so that the direction of folding matters when
        // AllAlpha is off.
        r->FirstExtra = u"_.aB";
        rules.push_back(r);
      }
    }
  }
  auto none = MakeRule();
  // Even one character is too long here, so no character may begin a name.
  none->MaxChars = 0;
  rules.push_back(none);
  for (const auto& r : rules) {
    // Runs past ASCII and past 0xFF, so that characters beyond one byte are tried as well.
    for (char16_t c = 0; c < 0x180; ++c) {
      const char16_t key = r->KeyChar(c);
      // CanBegin is given the raw character, IsNameValid its key. The comparison with True turns
      // the Truth into a bool.
      EXPECT_EQ(r->CanBegin(c), r->IsNameValid(TextView(&key, 1), False) == True)
          << "char " << int(c) << " strict " << r->StrictCase << " case " << r->labelCase << " alpha "
          << r->AllAlpha << " max " << r->MaxChars;
    }
  }
}

// Read on from any place inside the run of letters a name begins with (or
// from its first character), the reading gives what ValidLen gives.
TEST(NameRule, ValidLenFromAgreesWithValidLen) {
  const TextView names[] = {u"lda #1",       u"Loop_12,x", u"_a.b c", u"9abc", u"abcdefghijkl",
                            u"a",            u"x\u00e9y",  u"ab.9_c"};
  for (std::int32_t labelCase : {0, 1, 2}) {
    for (std::int32_t used : {0, 3}) {
      for (std::int32_t maxChars : {255, 4, 1}) {
        auto r = MakeRule();
        r->labelCase = labelCase;
        r->nUsedChars = used;
        r->MaxChars = maxChars;
        r->FirstExtra = u"_9";
        r->ExtraChars += u"_.";
        // Reading on from inside a run of letters skips the letters before it, which is right just
        // for a rule that takes them all.
        ASSERT_TRUE(r->TakesEveryLetter());
        for (TextView name : names) {
          const std::int32_t len = r->ValidLen(name);
          // The reading below starts after the first character and relies on it having been
          // accepted.
          if (len == 0 || !r->CanBegin(name[0])) continue;
          std::int32_t run = 0;
          while (run < static_cast<std::int32_t>(name.size()) && IsAsciiLetter(name[static_cast<size_t>(run)])) ++run;
          // The starting place stays within the run of letters and within MaxChars, but is at
          // least 1. "Loop_12,x" has a run of 4 and is read from 1 to 4, or from 1 alone if
          // MaxChars is 1. "_a.b c" has a run of 0 and is read from 1.
          const std::int32_t last = std::min(std::max(run, 1), maxChars);
          for (std::int32_t from = 1; from <= last; ++from)
            EXPECT_EQ(r->ValidLenFrom(name, from), len)
                << U8(Text(name)) << " from " << from << " case " << labelCase << " max " << maxChars;
        }
      }
    }
  }
}

// The first character is taken by the set of first characters alone, every
// later one by the other set alone.
TEST(NameRule, ValidLenReadsEachSetAtItsOwnPlaces) {
  auto r = MakeRule();
  r->FirstExtra = u"$";
  r->ExtraChars = u"0123456789.";
  ASSERT_TRUE(r->TakesEveryLetter());
  // In "$a1.b$" the first $ begins the name, the next four characters are taken by the other set,
  // and the last $ ends it at 5. "$$" stops after 1 for the same reason.
  const struct {
    TextView name;
    std::int32_t len;
  } cases[] = {
      {u"1ab", 0}, {u".ab", 0}, {u"$a1.b$", 5}, {u"$$", 1}, {u"a$", 1}, {u"q.9 x", 3}, {u"$", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(r->ValidLen(c.name), c.len) << U8(Text(c.name));
    // Reading from 1 takes the first character as accepted, so names of length 0 are left out.
    if (c.len > 0) {
      EXPECT_EQ(r->ValidLenFrom(c.name, 1), c.len) << U8(Text(c.name));
    }
  }
}

// Sets of every size (searched in blocks of eight, the last overlapping the
// one before): each member is found wherever it stands, nothing else is.
TEST(NameRule, EveryMemberOfASetOfAnySizeIsTaken) {
  for (int size = 1; size <= 24; ++size) {
    auto r = MakeRule();
    // Without the default members, the size of the set is exactly the number added next.
    r->ExtraChars.clear();
    for (int k = 0; k < size; ++k) r->ExtraChars.push_back(static_cast<char16_t>(0x100 + k));
    // The a is accepted as a letter, so 2 means that c belongs to the set and 1 that it does not.
    const auto lenAfterA = [&](char16_t c) {
      const char16_t text[] = {u'a', c};
      return r->ValidLenFrom(TextView(text, 2), 1);
    };
    for (int k = 0; k < size; ++k) {
      EXPECT_EQ(lenAfterA(static_cast<char16_t>(0x100 + k)), 2) << "size " << size << " member " << k;
      EXPECT_EQ(r->ValidLen(Text{u'a', static_cast<char16_t>(0x100 + k)}), 2)
          << "size " << size << " member " << k;
    }
    // The nearest neighbours on both sides of the members, a blank, and zero, which would be found
    // if unfilled room in a set were searched.
    for (const char16_t out :
         {char16_t(0xFF), static_cast<char16_t>(0x100 + size), char16_t(u' '), char16_t(0)})
      EXPECT_EQ(lenAfterA(out), 1) << "size " << size << " outsider " << int(out);
  }
}

// ---- KeySet ----

class KeySetTest : public ::testing::Test {
 protected:
  // Adds a key the way an owner does (after the last equal key), with the next item index.
  void Add(const char16_t* key) {
    // A hit has to be turned into a miss code for the place after it: a key found at 1 gives -1 -
    // 2 = -3, which inserts at 2. A miss already has that form.
    std::int32_t loc = keys.FindKey(key);
    if (loc >= 0) loc = -1 - (loc + 1);
    // The count before the add is the next free item index. AddKey answers the new count, or 0
    // when it refuses.
    ASSERT_GT(keys.AddKey(key, loc, keys.m_used), 0);
  }
  std::string Keys() const {
    std::string s;
    // Listed in key order, so the index after each colon shows when the key was added, as long as
    // nothing was deleted or moved.
    for (std::int32_t k = 0; k < keys.m_used; ++k)
      s += U8(keys.KeyAt(k)) + ":" + std::to_string(keys.IndexAt(k)) + " ";
    return s;
  }
  RecordingPlatform platform;
  KeySet keys;
};

TEST_F(KeySetTest, KeysOrderBy16BitCode) {
  for (auto k : {u"b", u"\uFF21", u"A", u"a", u"1", u"AB", u"_"}) Add(k);
  // The order is by code alone: digits, upper case, underscore, lower case, and then U+FF21, shown
  // here by its three UTF-8 bytes.
  EXPECT_EQ(Keys(), "1:4 A:2 AB:5 _:6 a:3 b:0 \xEF\xBC\xA1:1 ");
  EXPECT_EQ(keys.FindKey(u"AB"), 2);
  // AA belongs between A at 1 and AB at 2, so its place is 2 and the answer -3.
  EXPECT_EQ(keys.FindKey(u"AA"), -1 - 2);
  EXPECT_EQ(keys.FindKey(u"0"), -1);
  EXPECT_EQ(keys.FindKey(u"\uFFFF"), -1 - keys.m_used);
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(KeySetTest, EmptySetMissesAtZero) {
  EXPECT_EQ(keys.FindKey(u"A"), -1);
  EXPECT_EQ(keys.FindKey(u""), -1);
  EXPECT_EQ(KeySet::MangleIndex(3), -4);
  EXPECT_EQ(keys.FindLoc(0), -1);
}

TEST_F(KeySetTest, NonUniqueFindsLastOfEqualKeysAndInsertsAfterIt) {
  keys.unique = False;
  for (auto k : {u"A", u"B", u"B", u"B", u"C"}) Add(k);
  EXPECT_EQ(keys.FindKey(u"B"), 3);
  EXPECT_EQ(keys.FindKey(u"A"), 0);
  EXPECT_EQ(keys.FindKey(u"C"), 4);
  EXPECT_EQ(keys.FindKey(u"BB"), -1 - 4);
  // Goes in at 4, right after the last B. C moves to location 5 but keeps its item index 4, since
  // inserting renumbers no items.
  EXPECT_EQ(keys.AddKey(u"B", -1 - (3 + 1), 5), 6);
  EXPECT_EQ(Keys(), "A:0 B:1 B:2 B:3 B:5 C:4 ");
  EXPECT_EQ(keys.FindKey(u"B"), 4);
}

TEST_F(KeySetTest, UniqueSetFindsAnyHit) {
  for (auto k : {u"A", u"B", u"C", u"D", u"E"}) Add(k);
  for (std::int32_t k = 0; k < 5; ++k) EXPECT_EQ(keys.FindKey(keys.KeyAt(k)), k);
}

// The arrays grow with the keys only; the room counted by m_alloc past the
// used keys reads as empty, and so does anything past it.
TEST_F(KeySetTest, RoomPastTheUsedKeysReadsEmpty) {
  for (auto k : {u"C", u"A", u"B"}) Add(k);
  keys.DeleteKey(keys.FindKey(u"A"));  // item 0 goes: the later ones move down
  // A was item 1, so B drops from 2 to 1, while C, added before it, stays 0.
  EXPECT_EQ(Keys(), "B:1 C:0 ");
  EXPECT_EQ(keys.m_alloc, 32);
  // Just past the used keys, the last place counted by m_alloc, the first beyond it, and one far
  // away.
  for (std::int32_t loc : {2, 3, 31, 32, 1000}) {
    EXPECT_EQ(keys.KeyAt(loc), u"") << loc;
    EXPECT_EQ(keys.IndexAt(loc), -1) << loc;
  }
  EXPECT_EQ(keys.FindLoc(1), 0);
  EXPECT_EQ(keys.FindLoc(2), -1);
  keys.DeleteAll();
  EXPECT_EQ(keys.KeyAt(0), u"");
  EXPECT_EQ(keys.IndexAt(0), -1);
  Add(u"D");
  EXPECT_EQ(Keys(), "D:0 ");
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(KeySetTest, CapacityGrowsBy32) {
  for (int k = 0; k < 32; ++k) {
    Text key = u"K" + NumText(k);
    // The keys differ, so this is a miss each time and can be handed to AddKey as it is.
    std::int32_t loc = keys.FindKey(key);
    keys.AddKey(key, loc, keys.m_used);
    if (k == 0) {
      EXPECT_EQ(keys.m_alloc, 32);
    }
  }
  EXPECT_EQ(keys.m_alloc, 32);
  Add(u"K32");
  EXPECT_EQ(keys.m_alloc, 64);
  EXPECT_EQ(keys.m_used, 33);
  // Emptying keeps the counted room at 64; Release, in contrast, sets it back to 0.
  keys.DeleteAll();
  EXPECT_EQ(keys.m_alloc, 64);
  EXPECT_EQ(keys.m_used, 0);
  EXPECT_EQ(keys.FindKey(u"K1"), -1);
}

TEST_F(KeySetTest, DeleteKeyRenumbersLaterItems) {
  for (auto k : {u"E", u"D", u"C", u"B", u"A"}) Add(k);  // A:4 B:3 C:2 D:1 E:0
  // Item 2 is C. The answer is the number of keys left, and items 3 and 4 become 2 and 3.
  EXPECT_EQ(keys.DeleteKey(keys.FindLoc(2)), 4);
  EXPECT_EQ(Keys(), "A:3 B:2 D:1 E:0 ");
  EXPECT_EQ(keys.IndexAt(4), -1);
  EXPECT_TRUE(keys.KeyAt(4).empty());
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(KeySetTest, BadLocationsAreRefusedAndChangeNothing) {
  Add(u"A");
  Add(u"B");
  const std::string before = Keys();
  EXPECT_EQ(keys.DeleteKey(-1), -1);
  EXPECT_EQ(keys.DeleteKey(2), -1);
  // DeleteKey refuses without a box, while the calls that follow show one each.
  EXPECT_TRUE(platform.boxes.empty());
  EXPECT_EQ(U8(keys.keyName(2)), "");
  EXPECT_EQ(U8(keys.keyName(-1)), "");
  EXPECT_EQ(keys.keyIndex(2), -1);
  EXPECT_EQ(keys.FastIndex(-1), -1);
  EXPECT_EQ(keys.AddKey(u"C", 0, 2), 0);       // not a miss code
  EXPECT_EQ(keys.AddKey(u"C", -1 - 3, 2), 0);  // past the end
  // An index equal to the count is allowed, as it names the next item. With two keys, 2 would pass
  // and 3 does not.
  EXPECT_EQ(keys.AddKey(u"C", -1 - 2, 3), 0);  // index past the count
  EXPECT_EQ(keys.AddKey(u"C", -1 - 2, -1), 0);
  // Eight refusals, eight boxes, in the order of the calls above.
  EXPECT_EQ(platform.Texts(),
            (Texts{"Bad loc for keyName", "Bad loc for keyName", "Bad loc for keyIndex", "Bad loc for keyset",
                   "Bad location to insert name", "Bad location to insert name",
                   "Bad index for m_array/k_index", "Bad index for m_array/k_index"}));
  EXPECT_EQ(Keys(), before);
  EXPECT_EQ(keys.m_used, 2);
  EXPECT_EQ(U8(keys.keyName(1)), "B");
  EXPECT_EQ(keys.keyIndex(1), 1);
  EXPECT_EQ(keys.FastIndex(0), 0);
}

TEST_F(KeySetTest, LengthsFollowDeletions) {
  for (auto k : {u"AAA", u"B", u"CCCCC", u"DDD"}) Add(k);
  EXPECT_EQ(keys.minLen, 1);
  EXPECT_EQ(keys.maxLen, 5);
  keys.DeleteKey(keys.FindKey(u"B"));  // the only shortest key
  // AAA, CCCCC and DDD are left, so the shortest length has to be found again among them.
  EXPECT_EQ(keys.minLen, 3);
  keys.DeleteKey(keys.FindKey(u"AAA"));  // another key keeps length 3
  EXPECT_EQ(keys.minLen, 3);
  EXPECT_EQ(keys.maxLen, 5);
  keys.DeleteKey(keys.FindKey(u"CCCCC"));
  EXPECT_EQ(keys.minLen, 3);
  EXPECT_EQ(keys.maxLen, 3);
  // Takes out DDD, the last key. An empty set has 0 for both lengths.
  keys.DeleteKey(0);
  EXPECT_EQ(keys.minLen, 0);
  EXPECT_EQ(keys.maxLen, 0);
}

TEST_F(KeySetTest, GetLocFoldsThroughTheRule) {
  keys.mRule = MakeRule();
  Add(u"ABC");
  Add(u"XY");
  EXPECT_EQ(keys.GetLoc(u"abc"), 0);
  EXPECT_EQ(keys.GetIndex(u"xy"), 1);
  // With False the key is searched as given: "xy" sorts after both upper case keys, which gives
  // place 2 and -3.
  EXPECT_EQ(keys.GetIndex(u"xy", False), -1 - 2);
  EXPECT_EQ(keys.GetIndex(u"XY", False), 1);
  // Folded to B, which belongs between ABC and XY at place 1.
  EXPECT_EQ(keys.GetIndex(u"b"), -1 - 1);
}

TEST_F(KeySetTest, MoveKeyKeepsEveryItemIndex) {
  for (auto k : {u"A", u"B", u"C"}) Add(k);
  // The answer is the new location, counted after A was taken out: B and C move to 0 and 1, and D
  // lands at 2. It keeps item index 0, so whatever is stored under that index still matches.
  EXPECT_EQ(keys.MoveKey(0, u"D"), 2);
  EXPECT_EQ(Keys(), "B:1 C:2 D:0 ");
  EXPECT_EQ(keys.minLen, 1);
  EXPECT_EQ(keys.MoveKey(3, u"E"), -1);
}

TEST_F(KeySetTest, ReleaseEmptiesAndDropsTheRule) {
  auto rule = MakeRule();
  keys.mRule = rule;
  Add(u"A");
  keys.Release();
  EXPECT_EQ(keys.m_used, 0);
  EXPECT_EQ(keys.m_alloc, 0);
  EXPECT_EQ(keys.mRule, nullptr);
  // The set has given up its share of the rule, and the local reference is the last one.
  EXPECT_EQ(rule.use_count(), 1);
  // A second release must do no harm, and the set can be filled again afterwards, with its room
  // counted from 0.
  keys.Release();
  Add(u"B");
  EXPECT_EQ(keys.m_alloc, 32);
  EXPECT_EQ(keys.FindKey(u"B"), 0);
}

}  // namespace
}  // namespace kl
