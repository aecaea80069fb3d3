#include "core/user_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/recording_platform.h"

namespace kl {
namespace {

using test::RecordingPlatform;
using test::U8;
using Texts = std::vector<std::string>;

// A named item that counts its releases.
class Named : public Object {
 public:
  explicit Named(Text name) : name_(std::move(name)) {}
  TextView ClassName() const override { return u"Named"; }
  const Text& Name() const override { return name_; }
  void ReName(const Text& newName) override { name_ = newName; }
  void Release() override { ++releases; }
  // Stays 0 as long as a list merely drops its reference.
  int releases = 0;

 private:
  Text name_;
};

std::shared_ptr<Named> N(const char16_t* name) {
  return std::make_shared<Named>(name);
}
// A text index is taken as a name, even if it consists of digits.
Datum T(const char16_t* s) {
  return Datum::FromText(s);
}
// A numeric index is taken as a position, counted from 0.
Datum Num(double v) {
  return Datum::Number(v);
}

class UserListTest : public ::testing::Test {
 protected:
  // The shared list is unique: the last argument makes it refuse a second item with an equal key.
  void SetUp() override { list.Init(std::make_shared<NameRule>(), nullptr, True); }
  // Makes a list of the given names; returns the items in order.
  std::vector<std::shared_ptr<Named>> Fill(std::initializer_list<const char16_t*> names) {
    std::vector<std::shared_ptr<Named>> r;
    for (auto n : names) {
      r.push_back(N(n));
      // Add returns the position of the new item, which in a list without removals is the old
      // count.
      EXPECT_EQ(list.Add(r.back()), static_cast<std::int32_t>(r.size() - 1));
    }
    return r;
  }
  std::string Name(std::int32_t i) const {
    ObjRef o = list.ItemPtr(i) ? list.ItemRef(i) : nullptr;
    return o ? U8(o->Name()) : "<nothing>";
  }
  // Declared before the list, so it is built first and destroyed last and is in place for the
  // whole life of the list.
  RecordingPlatform platform;
  UserList list;
};

TEST_F(UserListTest, AddKeepsInsertionOrderAndFindsByFoldedName) {
  auto items = Fill({u"Zeta", u"alpha", u"Mid"});
  EXPECT_EQ(list.count(), 3);
  EXPECT_EQ(list.FindName(u"ALPHA"), 1);
  EXPECT_EQ(list.FindName(u"zeta"), 0);
  // False says that the name is already in key form and skips the folding, so only the capital
  // spelling matches.
  EXPECT_EQ(list.FindName(u"MID", False), 2);
  // A miss gives -1 minus the place in key order where the name would go. "Mid" sorts between MID
  // (1) and ZETA (2), so the place is 2 and the result -3. Subtracting the extra 1 keeps a miss at
  // place 0 negative.
  EXPECT_EQ(list.FindName(u"Mid", False), -1 - 2);  // not in key form: after MID
  EXPECT_EQ(list.Item(u"mid"), items[2]);
  EXPECT_EQ(list.Item(0), items[0]);
  // Key order: ALPHA, MID, ZETA.
  EXPECT_EQ(list.FastItem(0), items[1]);
  // FastItem counts in key order, not in the order of adding: ZETA is the last key but the first
  // item.
  EXPECT_EQ(list.FastItem(2), items[0]);
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(UserListTest, AddRefusals) {
  Fill({u"Foo"});
  // The key is the folded name, so FOO collides with Foo.
  EXPECT_EQ(list.Add(N(u"FOO")), -1);
  EXPECT_EQ(list.Add(nullptr), -1);
  EXPECT_EQ(platform.Texts(), (Texts{"Blocked duplicate add", "Can't add nothing to user list"}));
  platform.Clear();
  EXPECT_EQ(list.Add(N(u"1st")), -1);  // invalid name: silent
  EXPECT_EQ(list.Add(N(u"")), -1);
  EXPECT_TRUE(platform.boxes.empty());
  EXPECT_EQ(list.count(), 1);
  // The extra True lets in a name that the rule rejects; the item is then found by its folded name
  // like the others.
  EXPECT_EQ(list.Add(N(u"1st"), True), 1);
  EXPECT_EQ(list.FindName(u"1ST"), 1);
}

TEST_F(UserListTest, NonUniqueListKeepsEqualKeysInAddOrder) {
  UserList multi;
  multi.Init(std::make_shared<NameRule>(), nullptr, False);
  // Three spellings that fold to the one key DUP.
  auto a = N(u"Dup"), b = N(u"dup"), c = N(u"DUP");
  EXPECT_EQ(multi.Add(a), 0);
  EXPECT_EQ(multi.Add(N(u"Other")), 1);
  EXPECT_EQ(multi.Add(b), 2);
  EXPECT_EQ(multi.Add(c), 3);
  // Among equal keys the search gives the one added last, here c at position 3.
  EXPECT_EQ(multi.FindName(u"dup"), 3);
  EXPECT_EQ(multi.Item(u"DUP"), c);
  // By name it takes the last one added, with a warning.
  EXPECT_EQ(multi.Remove(T(u"dup")), 3);
  EXPECT_EQ(platform.Texts(), (Texts{"Remove by name in non-unique list"}));
  // With c gone, b at position 2 is the latest of the equal keys.
  EXPECT_EQ(multi.FindName(u"dup"), 2);
  // By number it takes exactly that item.
  EXPECT_EQ(multi.Remove(Num(0)), 2);
  // Position 0 was a, so b must survive although it has the same key. Other moves to 0 and b to 1.
  EXPECT_EQ(multi.Item(u"dup"), b);
  EXPECT_EQ(multi.FindName(u"dup"), 1);
  EXPECT_EQ(multi.FindName(u"other"), 0);
  // Renaming onto an existing key of a non-unique list is a severe error.
  EXPECT_EQ(multi.ReName(u"Other", u"DUP"), -9);
  EXPECT_EQ(platform.Texts().back(), "Severe rename error");
  // The failed rename must leave both the key and the object's own name as they were.
  EXPECT_EQ(multi.FindName(u"other"), 0);
  EXPECT_EQ(U8(multi.Item(0)->Name()), "Other");
}

TEST_F(UserListTest, RemovingTheMiddleItemRenumbersTheLaterOnes) {
  // Four ways to name the same middle item: a number, its exact name, the name in other case, and
  // an integer. Each has to leave the list in the same state.
  const Datum how[] = {Num(1), T(u"B"), T(u"b"), Datum::Integer(1)};
  for (const Datum& index : how) {
    UserList l;
    l.Init(std::make_shared<NameRule>(), nullptr);
    auto a = N(u"A"), b = N(u"B"), c = N(u"C");
    l.Add(a);
    l.Add(b);
    l.Add(c);
    // Remove returns the number of items left, not a position; on refusal it returns -1.
    EXPECT_EQ(l.Remove(index), 2);
    EXPECT_EQ(l.count(), 2);
    EXPECT_EQ(l.FindName(u"C"), 1);
    EXPECT_EQ(l.Item(1), c);
    EXPECT_LT(l.FindName(u"B"), 0);
    EXPECT_EQ(b->releases, 0);  // dropped, not released
    // The new item goes to the end, at position 2, right after the renumbered C.
    EXPECT_EQ(l.Add(N(u"D")), 2);
    EXPECT_EQ(l.FindName(u"D"), 2);
  }
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(UserListTest, RemoveRefusals) {
  Fill({u"A", u"B"});
  EXPECT_EQ(list.Remove(T(u"Q")), -1);
  EXPECT_EQ(list.Remove(Num(2)), -1);
  EXPECT_EQ(list.Remove(Num(-1)), -1);
  EXPECT_EQ(list.Remove(Datum::Null()), -1);
  // An object is not accepted as an index, even though its name matches an item.
  EXPECT_EQ(list.Remove(Datum::Obj(N(u"A"))), -1);
  // For a position out of range Remove has its own message; Item says "Bad numeric index" in that
  // case.
  EXPECT_EQ(platform.Texts(), (Texts{"Named item not found during Remove", "Index not found in keyset",
                                     "Index not found in keyset", "Index neither numeric nor string",
                                     "Index neither numeric nor string"}));
  EXPECT_EQ(list.count(), 2);
}

struct IndexCase {
  const char* what;
  Datum index;
  const char* item;  // name of the item found, or "<nothing>"
  const char* box;   // message, or ""
};

TEST_F(UserListTest, IndexArguments) {
  Fill({u"X", u"Y"});
  // Now the number 1 and the text "1" mean different items, Y and this one, so a mix-up of the two
  // kinds of index would show.
  list.Add(N(u"1"), True);  // item 2, named "1"
  // Halves go to the even neighbour: 0.5 gives 0 and 1.5 gives 2. The bytes 1, 0 select position
  // 1. 4294967296 is 2 to the power of 32; cut to 32 bits it would become 0 and wrongly find X, so
  // the range check must come before the narrowing. A missing name gives null without a message, a
  // bad position gives one.
  const IndexCase cases[] = {
      {"number", Num(1), "Y", ""},
      {"text of digits is a name", T(u"1"), "1", ""},
      {"name folded", T(u"y"), "Y", ""},
      {"missing name", T(u"Q"), "<nothing>", ""},
      {"integer", Datum::Integer(2), "1", ""},
      {"byte", Datum::Byte(0), "X", ""},
      {"bytes", Datum::Bytes(ByteArray{1, 0}), "Y", ""},
      {"error bytes count", Datum::ErrorBytes(2), "1", ""},
      {"half rounds to even", Num(0.5), "X", ""},
      {"one and a half rounds to even", Num(1.5), "1", ""},
      {"rounds", Num(1.4), "Y", ""},
      {"empty reads as 0", Datum::Empty(), "X", ""},
      {"true is -1", Datum::TruthValue(True), "<nothing>", "Bad numeric index"},
      {"negative", Num(-1), "<nothing>", "Bad numeric index"},
      {"count", Num(3), "<nothing>", "Bad numeric index"},
      {"too big for 32 bits", Num(4294967296.0), "<nothing>", "Bad numeric index"},
      {"not a number", Num(std::nan("")), "<nothing>", "Bad numeric index"},
      {"null", Datum::Null(), "<nothing>", "Index neither numeric nor string"},
      {"error value", Datum::Error(5), "<nothing>", "Index neither numeric nor string"},
      {"nothing", Datum::Nothing(), "<nothing>", "Index neither numeric nor string"},
  };
  for (const auto& c : cases) {
    platform.Clear();
    ObjRef o = list.Item(c.index);
    EXPECT_EQ(o ? U8(o->Name()) : "<nothing>", c.item) << c.what;
    EXPECT_EQ(platform.Texts(), *c.box ? Texts{c.box} : Texts{}) << c.what;
  }
}

TEST_F(UserListTest, ClearedEntryKeepsItsKey) {
  auto items = Fill({u"A", u"B", u"C"});
  // Storing null empties the entry but keeps its place and key, so the count stays 3 and the name
  // is still found and still taken.
  list.SetItem(T(u"b"), nullptr);
  EXPECT_EQ(list.count(), 3);
  EXPECT_EQ(list.FindName(u"B"), 1);
  EXPECT_EQ(list.Item(u"B"), nullptr);
  EXPECT_EQ(list.Item(1), nullptr);
  EXPECT_EQ(list.Add(N(u"B")), -1);
  EXPECT_EQ(platform.Texts(), (Texts{"Blocked duplicate add"}));
  EXPECT_EQ(items[1]->releases, 0);
  list.SetItem(Num(1), nullptr);  // clearing again: nothing to do
  EXPECT_EQ(list.FindName(u"B"), 1);
}

TEST_F(UserListTest, ClearedEntryTakesOnlyAnObjectWithItsKey) {
  Fill({u"A", u"Bee", u"C"});
  list.SetItem(Num(1), nullptr);
  // With no object left to compare names with, the key decides: OTHER is not BEE, so the entry
  // stays empty.
  list.SetItem(Num(1), N(u"Other"));
  EXPECT_EQ(platform.Texts(), (Texts{"Name of data item (or key index rules) changed"}));
  EXPECT_EQ(list.Item(1), nullptr);
  auto again = N(u"bEE");  // same key, other spelling
  list.SetItem(Num(1), again);
  EXPECT_EQ(list.Item(u"BEE"), again);
  // While the entry was empty only "A" and "C" counted, with length 1; the returned item brings
  // the maximum back to 3.
  EXPECT_EQ(list.maxLen, 3);  // its length counts again
  EXPECT_EQ(list.mkeys->maxLen, 3);
  EXPECT_EQ(platform.boxes.size(), 1u);
}

TEST_F(UserListTest, ItemAssignmentReplacesOnlyTheSameName) {
  auto items = Fill({u"A", u"B"});
  list.SetItem(T(u"B"), N(u"C"));
  EXPECT_EQ(platform.Texts(), (Texts{"Name of data item (or key index rules) changed"}));
  EXPECT_EQ(list.Item(1), items[1]);
  platform.Clear();
  // An occupied entry is stricter than a cleared one: the new object's name must match the old one
  // letter for letter, so "b" cannot replace "B" even though the keys are equal.
  list.SetItem(Num(1), N(u"b"));  // names compare exactly
  EXPECT_EQ(platform.Texts(), (Texts{"Name of data item (or key index rules) changed"}));
  auto twin = N(u"B");
  list.SetItem(Num(1), twin);
  EXPECT_EQ(list.Item(u"B"), twin);
  // The replaced object is dropped, not released.
  EXPECT_EQ(items[1]->releases, 0);
  list.SetItem(T(u"Q"), twin);  // missing name: nothing happens
  list.SetItem(Num(7), twin);
  EXPECT_EQ(platform.Texts().back(), "Bad numeric index");
}

// What a reader derives from the keys and their items holds while the key
// set's stamp stays: every assignment that changes an item moves it, one
// that changes nothing does not.
TEST_F(UserListTest, ItemAssignmentMovesTheStampOfTheKeys) {
  auto items = Fill({u"A", u"B"});
  const KeySet& keys = *list.mkeys;
  struct Step {
    const char* what;
    std::function<void()> change;
    bool moves;
  };
  const Step steps[] = {
      {"replaced", [&] { list.SetItem(Num(1), N(u"B")); }, true},
      {"by itself", [&] { list.SetItem(Num(1), list.Item(1)); }, false},
      {"refused", [&] { list.SetItem(Num(1), N(u"C")); }, false},
      {"cleared", [&] { list.SetItem(Num(0), nullptr); }, true},
      {"cleared again", [&] { list.SetItem(Num(0), nullptr); }, false},
      {"filled", [&] { list.SetItem(Num(0), N(u"a")); }, true},
  };
  for (const Step& s : steps) {
    const std::uint64_t before = keys.Stamp();
    s.change();
    EXPECT_EQ(keys.Stamp() != before, s.moves) << s.what;
  }
}

TEST_F(UserListTest, ClearedEntriesAreRemovedAndSkippedSafely) {
  // Unique list, by number and by name; and a list that is not unique.
  for (int variant = 0; variant < 3; ++variant) {
    UserList l;
    l.Init(std::make_shared<NameRule>(), nullptr, variant == 2 ? False : True);
    auto a = N(u"AAAA"), b = N(u"B"), c = N(u"CC");
    l.Add(a);
    l.Add(b);
    l.Add(c);
    l.SetItem(Num(1), nullptr);
    // The lengths left are 4 and 2, since the cleared B is not counted.
    EXPECT_EQ(l.minLen, 2) << variant;  // the cleared name no longer counts
    // There is no object whose name could be changed, so only the key becomes BB. The result is
    // the position of the entry, 1.
    EXPECT_EQ(l.ReName(u"B", u"BB"), 1) << variant;
    EXPECT_EQ(l.FindName(u"BB"), 1);
    EXPECT_EQ(l.Remove(variant == 1 ? T(u"BB") : Num(1)), 2) << variant;
    EXPECT_EQ(l.FindName(u"CC"), 1);
    EXPECT_LT(l.FindName(u"BB"), 0);
    EXPECT_EQ(l.Item(1), c);
    EXPECT_EQ(l.minLen, 2);
    EXPECT_EQ(l.maxLen, 4);
    l.SetItem(Num(0), nullptr);
    l.Release();
    // Its entry was cleared before Release, so the list no longer refers to it; c is still held
    // and gets its one call.
    EXPECT_EQ(a->releases, 0);
    EXPECT_EQ(c->releases, 1);
  }
}

TEST_F(UserListTest, RenameKeepsEveryItemIndex) {
  auto items = Fill({u"First", u"Second", u"Third"});
  // The key moves from first to last in sorted order (SECOND, THIRD, ZULU), but the item stays at
  // position 0, which is also the return value.
  EXPECT_EQ(list.ReName(u"first", u"Zulu"), 0);
  EXPECT_TRUE(platform.boxes.empty());
  EXPECT_EQ(list.FindName(u"Second"), 1);
  EXPECT_EQ(list.FindName(u"Third"), 2);
  EXPECT_EQ(list.FindName(u"Zulu"), 0);
  EXPECT_LT(list.FindName(u"First"), 0);
  EXPECT_EQ(list.Item(0), items[0]);
  EXPECT_EQ(U8(items[0]->Name()), "Zulu");
  // Lengths are now 4, 6 and 5, so the minimum falls from 5 to 4 through the rename.
  EXPECT_EQ(list.minLen, 4);
  EXPECT_EQ(list.maxLen, 6);
  // Remove still finds the right items after the rename.
  EXPECT_EQ(list.Remove(Num(1)), 2);
  EXPECT_EQ(list.FindName(u"Zulu"), 0);
  EXPECT_EQ(list.FindName(u"Third"), 1);
}

TEST_F(UserListTest, RenameRefusals) {
  Fill({u"One", u"Two"});
  // NINE sorts before ONE, so the miss code is -1 - 0 = -1. It equals the value returned for a
  // refused rename, so a caller cannot tell the two apart by it.
  EXPECT_EQ(list.ReName(u"Nine", u"Ten"), list.FindName(u"Nine"));  // the miss code
  EXPECT_LT(list.ReName(u"Nine", u"Ten"), 0);
  EXPECT_EQ(list.ReName(u"One", u"TWO"), -1);
  EXPECT_EQ(list.ReName(u"One", u"one"), -1);  // its own key is taken too
  EXPECT_EQ(list.ReName(u"One", u"1x"), -1);
  EXPECT_TRUE(platform.boxes.empty());
  // As with Add, the extra True accepts a name that the rule rejects.
  EXPECT_EQ(list.ReName(u"One", u"1x", True), 0);
  EXPECT_EQ(list.FindName(u"1X"), 0);
  EXPECT_EQ(list.FindName(u"Two"), 1);
}

TEST_F(UserListTest, NameLengthsAsWritten) {
  Fill({u"ab", u"abcd"});
  EXPECT_EQ(list.minLen, 2);
  EXPECT_EQ(list.maxLen, 4);
  // Removing the shortest name means the minimum must be found anew among the rest. When the last
  // item goes, both lengths return to 0.
  list.Remove(T(u"AB"));
  EXPECT_EQ(list.minLen, 4);
  EXPECT_EQ(list.maxLen, 4);
  list.Remove(Num(0));
  EXPECT_EQ(list.minLen, 0);
  EXPECT_EQ(list.maxLen, 0);
}

TEST_F(UserListTest, CapacityGrowsBy32) {
  // Exactly 32 items fill the first block, so the next Add has to enlarge the storage without
  // losing a key or a position.
  for (int k = 0; k < 32; ++k) list.Add(std::make_shared<Named>(u"N" + NumText(k)));
  EXPECT_EQ(list.CountX(), 32);
  list.Add(N(u"Last"));
  EXPECT_EQ(list.CountX(), 64);
  EXPECT_EQ(list.FindName(u"N17"), 17);
  EXPECT_EQ(list.FindName(u"LAST"), 32);
  // Empties items and keys but keeps the storage: CountX stays at 64, while Release brings it to
  // 0.
  list.RemoveAll();
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.CountX(), 64);
  EXPECT_LT(list.FindName(u"N17"), 0);
  EXPECT_EQ(list.Add(N(u"N17")), 0);
}

TEST_F(UserListTest, FastItemRefusals) {
  Fill({u"A"});
  EXPECT_EQ(list.FastItem(1), nullptr);
  EXPECT_EQ(list.FastItem(-1), nullptr);
  EXPECT_EQ(platform.Texts(), (Texts{"Bad loc for keyset of userList", "Bad loc for keyset of userList"}));
}

TEST_F(UserListTest, InitOnceAndSelectRules) {
  list.Init(std::make_shared<NameRule>(), nullptr, False);
  // The refused second Init asked for a list that is not unique; the setting from SetUp must
  // remain.
  EXPECT_EQ(list.mkeys->unique, True);
  list.SelectRules(1);
  EXPECT_EQ(platform.Texts(), (Texts{"User named list Already init", "Not yet!"}));
}

TEST_F(UserListTest, OnlyReleaseReleasesTheItems) {
  auto items = Fill({u"A", u"B", u"C", u"D"});
  // Passed to Init as its second argument. The list keeps a shared reference to it, and the use
  // counts checked below show that destruction lets go of both this and the rule.
  auto flat = std::make_shared<UserList>();
  auto rule = std::make_shared<NameRule>();
  {
    UserList l;
    l.Init(rule, flat);
    // The same objects also sit in the fixture's list, so a release by one of these short-lived
    // lists would show in their counts.
    for (auto& it : items) l.Add(it);
    l.Remove(Num(0));
    l.RemoveAll();
  }
  {
    UserList l;
    l.Init(rule, flat);
    for (auto& it : items) l.Add(it);
  }  // destroyed
  for (auto& it : items) EXPECT_EQ(it->releases, 0);
  EXPECT_EQ(flat.use_count(), 1);
  EXPECT_EQ(rule.use_count(), 1);

  // A cleared entry gives Release nothing to call, which is why this item's count stays 0 below.
  list.SetItem(Num(2), nullptr);
  list.Release();
  EXPECT_EQ(items[0]->releases, 1);
  EXPECT_EQ(items[1]->releases, 1);
  EXPECT_EQ(items[2]->releases, 0);
  EXPECT_EQ(items[3]->releases, 1);
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.CountX(), 0);
  EXPECT_EQ(list.mkeys, nullptr);
  list.Release();  // finds nothing the second time
  EXPECT_EQ(items[0]->releases, 1);
  // A released list takes Init again.
  list.Init(std::make_shared<NameRule>(), nullptr);
  // Position 0 again: nothing of the former contents is left after Release and a new Init.
  EXPECT_EQ(list.Add(items[0]), 0);
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(UserListTest, ListWithoutInitRefusesQuietly) {
  UserList l;
  EXPECT_EQ(l.Add(N(u"A")), -1);
  // Without a key set there is no place to report, so the plain -1 is returned.
  EXPECT_EQ(l.FindName(u"A"), -1);
  EXPECT_EQ(l.Item(u"A"), nullptr);
  EXPECT_EQ(l.ReName(u"A", u"B"), -1);
  l.RemoveAll();
  l.Release();
  EXPECT_TRUE(platform.boxes.empty());
  // Of the calls tried here, Remove is the one that shows a message on a list without Init.
  EXPECT_EQ(l.Remove(Num(0)), -1);
  EXPECT_EQ(platform.Texts(), (Texts{"Index not found in keyset"}));
}

}  // namespace
}  // namespace kl
