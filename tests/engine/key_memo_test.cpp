/*
 * Compares the index a KeyMemo returns with the one the key set finds itself, so no expected
 * positions are written down. The tests ask one memo for the same names again and again while keys
 * are added, removed or renamed, while the rule's folding changes, or while two lists take turns.
 * An answer remembered from an earlier state then shows up as a mismatch.
 */
#include "engine/key_memo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/user_datum.h"
#include "core/user_list.h"
#include "support/recording_platform.h"

namespace kl {
namespace {

using test::U8;

// Each list gets a rule of its own, so changing the folding of one cannot affect another.
UserListRef MakeList(const std::vector<Text>& names) {
  auto list = std::make_shared<UserList>();
  list->Init(std::make_shared<NameRule>(), nullptr, True);
  for (const Text& n : names) {
    auto d = std::make_shared<UserDatum>();
    d->Define(n, Datum::Null(), Text());
    list->Add(d);
  }
  return list;
}

// The memo's answer is the key set's own, whatever happened to the keys or to
// the rule's folding since the name was last asked.
class KeyMemoTest : public ::testing::Test {
 protected:
  void ExpectSame(const UserList& list, const std::vector<Text>& names) {
    for (const Text& n : names) {
      SCOPED_TRACE(U8(n));
      EXPECT_EQ(memo.GetIndex(*list.mkeys, n), list.mkeys->GetIndex(n, True));
    }
  }

  test::RecordingPlatform platform;
  KeyMemo memo;
  // Mixes present keys, another spelling of one, a missing name and the empty name, so remembered
  // misses are tested as well as hits.
  const std::vector<Text> asked{u"Z", u"ZX", u"zx", u"A", u"AX", u"AY", u"IX", u"IY", u"Acc", u"Q", u""};
};

TEST_F(KeyMemoTest, FollowsEveryChangeOfTheKeys) {
  const UserListRef list = MakeList({u"Z", u"ZX", u"A", u"AX", u"AY", u"IX", u"IY", u"Acc"});
  ExpectSame(*list, asked);
  ExpectSame(*list, asked);  // answered from the memo

  ASSERT_GE(list->Remove(Datum::FromText(u"AX")), 0);
  ExpectSame(*list, asked);
  // Turns Q from a miss into a hit and IY from a hit into a miss.
  ASSERT_GE(list->ReName(u"IY", u"Q"), 0);
  ExpectSame(*list, asked);
  auto back = std::make_shared<UserDatum>();
  back->Define(u"AX", Datum::Null(), Text());
  ASSERT_GE(list->Add(back), 0);
  ExpectSame(*list, asked);
  list->RemoveAll();
  ExpectSame(*list, asked);
  EXPECT_TRUE(platform.Texts().empty());
}

TEST_F(KeyMemoTest, FollowsTheFoldingOfTheRule) {
  const UserListRef list = MakeList({u"Z", u"ZX", u"Acc"});
  ExpectSame(*list, asked);
  // The keys were made folded; a rule that now keeps the case finds "zx" no more.
  list->mkeys->mRule->StrictCase = True;
  // Only the rule is changed from here on; no key is touched, so the memo must notice the folding
  // itself.
  list->mkeys->mRule->labelCase = 2;
  ExpectSame(*list, asked);
  list->mkeys->mRule->nUsedChars = 1;
  ExpectSame(*list, asked);
  list->mkeys->mRule->DropChars = u"X";
  ExpectSame(*list, asked);
}

TEST_F(KeyMemoTest, ListsAndManyNamesSideBySide) {
  std::vector<Text> many;
  // Gives 300 distinct names that stay distinct when case is folded: 0 gives NAa, 1 gives NBa, 26
  // gives NAb and 299 gives NNl.
  for (int i = 0; i < 300; ++i)
    many.push_back(u"N" + Text(1, char16_t(u'A' + i % 26)) + Text(1, char16_t(u'a' + i / 26)));
  const UserListRef first = MakeList(many);
  // NAa is in both lists, so an answer must belong to its list and not to the name alone.
  const UserListRef second = MakeList({u"NAa", u"Z"});
  for (int round = 0; round < 3; ++round) {
    ExpectSame(*first, many);
    ExpectSame(*second, many);
    ExpectSame(*second, asked);
  }
}

}  // namespace
}  // namespace kl
