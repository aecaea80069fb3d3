/*
 * Checks one operator record from its single Define through copying, renaming and access by
 * property name. Define stores its arguments step by step and stops at the first bad number, so
 * the tests also look at what a refused record still holds. LetValue makes working copies that
 * share the Begins and Ends lists without owning them, and that decides what Release may empty.
 * Where messages matter, a RecordingPlatform catches the message boxes, and their texts, in order,
 * are part of the expected result.
 */
#include "defs/user_operator.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/user_datum.h"
#include "defs/defs_fixture.h"
#include "support/recording_platform.h"

namespace kl {
namespace {

using test::RecordingPlatform;
using test::U8;

// An Ends list with one terminator, as the flavor builders make them.
UserListRef EndsWith(const char16_t* text, Int16 value) {
  // The rule's extra first characters cover the closing symbols that the tests use as names. The
  // number travels as the value of the row, so EndsWith(u")", 8) gives a list whose Item(0) is
  // named ")" and holds 8.
  auto list = std::make_shared<UserList>();
  auto rule = std::make_shared<NameRule>();
  rule->FirstExtra = u")]}\"";
  list->Init(rule, nullptr, True);
  auto row = std::make_shared<UserDatum>();
  row->Define(text, Datum::Integer(value), u"Test");
  list->Add(row, True);
  return list;
}

// Varies just the five range-checked numbers and the Ends list, so a different outcome between two
// calls comes from those. Begins is always null here, which matters to Release: see
// RowWithoutBeginsReleasesNothing.
Truth DefineWith(UserOperator& op, Int16 prio1, Int16 prio2, std::int32_t type, std::int32_t mask,
                 std::int32_t newMode, UserListRef ends = nullptr) {
  return op.Define(u"+", u"Add", u"act", u"Loc", prio1, prio2, type, mask, newMode, -5, u"xf", nullptr,
                   std::move(ends));
}

TEST(UserOperatorDefine, StoresEveryField) {
  RecordingPlatform rp;
  UserOperator op;
  auto ends = EndsWith(u")", 8);
  // The second text lands in location and the fourth in DefLocation, while the third fills both
  // value and DefValue. All of them are plain texts, so exchanged arguments would still compile;
  // the distinct strings here expose that.
  ASSERT_EQ(
      op.Define(u"(", u"Eval_Begin", u"act", u"Meta.X", 68, 8, otPrefix, 31, 31, -5, u"xf", nullptr, ends),
      True);
  EXPECT_EQ(op.Name(), u"(");
  EXPECT_EQ(op.mname, u"(");
  EXPECT_EQ(op.value.text(), u"act");
  EXPECT_EQ(op.DefValue.text(), u"act");
  EXPECT_EQ(op.location, u"Eval_Begin");
  EXPECT_EQ(op.DefLocation, u"Meta.X");
  EXPECT_EQ(op.Priority, 68);
  EXPECT_EQ(op.PrioAlt, 8);
  EXPECT_EQ(op.mType, otPrefix);
  EXPECT_EQ(op.ModeMask, 31);
  EXPECT_EQ(op.NewMode, 31);
  EXPECT_EQ(op.PrefixSpace, -5);  // no range check
  EXPECT_EQ(op.Transform, u"xf");
  EXPECT_EQ(op.Begins, nullptr);
  EXPECT_EQ(op.Ends, ends);
  // Define makes the record an owner even though Begins is null; a copy made by LetValue is not
  // one.
  EXPECT_TRUE(op.OwnsLists());
  EXPECT_EQ(op.GetLocation(), u"Eval_Begin");
  EXPECT_EQ(op.GetDefLocation(), u"Meta.X");
  EXPECT_TRUE(rp.boxes.empty());
}

// The numbers are checked in argument order, and each one is stored once it has passed. Accepted
// are 0 to 127 for both priorities, 1 to 6 for the type and 0 to 31 for the two modes. With {5, 6,
// 2, 32, 1} the mask fails: 5, 6 and type 2 stay in the record, while ModeMask and everything
// after it keep their zeros.
TEST(UserOperatorDefine, RangeChecksStopAtTheFirstFailure) {
  struct Case {
    Int16 prio1, prio2;
    std::int32_t type, mask, newMode;
    Int16 wantPriority, wantPrioAlt;
    std::int32_t wantType, wantMask;
  } cases[] = {
      {128, 0, 1, 1, 1, 0, 0, 0, 0},  // prio1 above 127
      {-1, 0, 1, 1, 1, 0, 0, 0, 0},   // prio1 negative
      {5, 128, 1, 1, 1, 5, 0, 0, 0},  // prio2
      {5, 6, 7, 1, 1, 5, 6, 0, 0},    // type 7: priorities stay stored
      {5, 6, 0, 1, 1, 5, 6, 0, 0},    // type 0
      {5, 6, 2, 32, 1, 5, 6, 2, 0},   // mask 32
      {5, 6, 2, 3, 32, 5, 6, 2, 3},   // new mode 32
      {5, 6, 2, 3, -1, 5, 6, 2, 3},   // new mode negative
  };
  for (const auto& c : cases) {
    RecordingPlatform rp;
    UserOperator op;
    EXPECT_EQ(DefineWith(op, c.prio1, c.prio2, c.type, c.mask, c.newMode), False);
    // The text is the same for every failed check, so the stored fields are the way to tell which
    // one stopped Define.
    EXPECT_EQ(rp.Texts(), std::vector<std::string>{"Error defining operator"});
    EXPECT_EQ(op.Priority, c.wantPriority);
    EXPECT_EQ(op.PrioAlt, c.wantPrioAlt);
    EXPECT_EQ(op.mType, c.wantType);
    EXPECT_EQ(op.ModeMask, c.wantMask);
    EXPECT_EQ(op.NewMode, 0);
    EXPECT_EQ(op.PrefixSpace, 0);
    EXPECT_EQ(op.value.text(), u"");
    // DefValue is written before the checks and value after them, so a refused record has the one
    // without the other.
    EXPECT_EQ(op.DefValue.text(), u"act");
    EXPECT_EQ(op.Name(), u"+");  // named: a later Define is refused
    rp.Clear();
    // These numbers are all valid, so the refusal can come only from the name that the failed call
    // left behind. A record that failed once can't be repaired by calling Define again.
    EXPECT_EQ(DefineWith(op, 1, 1, 1, 1, 1), False);
    EXPECT_EQ(rp.Texts(), std::vector<std::string>{"Blocked data define"});
  }
}

TEST(UserOperatorDefine, AcceptsTheRangeLimits) {
  RecordingPlatform rp;
  UserOperator a, b;
  // The two records take opposite ends of each range: 127 and 0 change places between the
  // priorities, the types are 6 and 1, and the modes are 31 and 0.
  EXPECT_EQ(DefineWith(a, 127, 0, 6, 31, 31), True);
  EXPECT_EQ(DefineWith(b, 0, 127, 1, 0, 0), True);
  EXPECT_TRUE(rp.boxes.empty());
}

TEST(UserOperatorDefine, SecondDefineIsBlockedAndChangesNothing) {
  RecordingPlatform rp;
  UserOperator op;
  ASSERT_EQ(DefineWith(op, 10, 10, 5, 1, 0), True);
  // Every number here would pass the range checks, so the message must be the one for a repeated
  // Define and not the one for a bad number.
  EXPECT_EQ(op.Define(u"-", u"Sub", u"x", u"L", 20, 20, 5, 1, 0, 0, u""), False);
  EXPECT_EQ(rp.Texts(), std::vector<std::string>{"Blocked data define"});
  EXPECT_EQ(op.Name(), u"+");
  EXPECT_EQ(op.Priority, 10);
}

// Every code stands for one token, found again from it exactly and without
// regard to case; a token in other letter case is another token to the exact
// look-up.
TEST(UserOperatorRole, CodesAndTokens) {
  // Holds the upper-case forms, so two tokens that differ only in letter case count as duplicates;
  // the look-up without regard to case could not tell them apart.
  std::set<Text> texts;
  // Codes run without gaps from 1 to kOpRoleCount - 1. Other has the empty text, which the first
  // check in the loop rejects, so it must stay outside this range.
  for (std::size_t code = 1; code < kOpRoleCount; ++code) {
    const auto role = static_cast<OpRole>(code);
    const Text text(OpRoleText(role));
    ASSERT_FALSE(text.empty()) << code;
    EXPECT_TRUE(texts.insert(UpperAscii(text)).second) << U8(text) << " twice without regard to case";
    EXPECT_EQ(OpRoleOf(text), role) << U8(text);
    EXPECT_EQ(OpRoleOfNoCase(text), role) << U8(text);
    EXPECT_EQ(OpRoleOfNoCase(UpperAscii(text)), role) << U8(text);
    EXPECT_EQ(OpRoleOfNoCase(LowerAscii(text)), role) << U8(text);
    // A token without lower-case letters would equal its upper-case form and rightly be found, so
    // it is left out here.
    if (UpperAscii(text) != text) {
      EXPECT_EQ(OpRoleOf(UpperAscii(text)), OpRole::Other) << U8(text);
    }
    // A token one character longer or shorter is no known one.
    EXPECT_EQ(OpRoleOfNoCase(text + u"_"), OpRole::Other) << U8(text);
    // This also limits new tokens: one that is an existing token plus a single character would
    // make this line fail, because its shortened form would then be known.
    EXPECT_EQ(OpRoleOfNoCase(TextView(text).substr(0, text.size() - 1)), OpRole::Other) << U8(text);
  }
  EXPECT_EQ(OpRoleText(OpRole::Other), u"");
  for (TextView other : {u"", u"Scope_Redo2", u"Blank ", u"NoSuchRole"}) {
    EXPECT_EQ(OpRoleOf(other), OpRole::Other) << U8(other);
    EXPECT_EQ(OpRoleOfNoCase(other), OpRole::Other) << U8(other);
  }
}

// The code follows the token where Define, LetValue and SetRole write it; a
// token written directly leaves the code, which a copy reads again.
TEST(UserOperatorRole, SetWithTheToken) {
  RecordingPlatform rp;
  UserOperator op;
  EXPECT_EQ(op.role, OpRole::Other);
  ASSERT_EQ(op.Define(u"<", u"Low_Byte", u"", u"Loc", 46, 46, otPrefix, 1, 0, 0, u""), True);
  EXPECT_EQ(op.role, OpRole::LowByte);
  UserOperator refused;
  // Priority 200 is above 127, so Define fails, but only after token and role are in place.
  EXPECT_EQ(refused.Define(u"<", u"Low_Byte", u"", u"Loc", 200, 46, otPrefix, 1, 0, 0, u""), False);
  EXPECT_EQ(refused.role, OpRole::LowByte);  // stored with the token before the checks
  UserOperator custom;
  // Define uses the exact look-up: "low_byte" is accepted as a token but gets no role of its own.
  ASSERT_EQ(custom.Define(u"@", u"low_byte", u"", u"Loc", 1, 1, otVoid, 1, 0, 0, u""), True);
  EXPECT_EQ(custom.role, OpRole::Other);

  op.location = u"High_Byte";
  EXPECT_EQ(op.role, OpRole::LowByte);
  UserOperator copy;
  copy.LetValue(op);
  EXPECT_EQ(copy.role, OpRole::HighByte);
  copy.SetRole(u"Scope_Redo");
  EXPECT_EQ(copy.location, u"Scope_Redo");
  EXPECT_EQ(copy.role, OpRole::ScopeRedo);
  copy.SetRole(u"Whatever");
  EXPECT_EQ(copy.role, OpRole::Other);
  // The single box comes from the refused Define. An unknown token, as in custom or in
  // SetRole(u"Whatever"), is no error and shows nothing.
  EXPECT_EQ(rp.Texts(), std::vector<std::string>{"Error defining operator"});
}

TEST(UserOperatorCopy, LetValueCopiesAndSharesTheLists) {
  RecordingPlatform rp;
  UserOperator src;
  auto ends = EndsWith(u")", 8);
  ASSERT_EQ(DefineWith(src, 68, 8, 2, 1, 0, ends), True);
  UserOperator copy;
  copy.LetValue(src);
  EXPECT_EQ(copy.Name(), src.Name());
  EXPECT_EQ(test::Show(copy.value), test::Show(src.value));
  EXPECT_EQ(test::Show(copy.DefValue), test::Show(src.DefValue));
  EXPECT_EQ(copy.location, src.location);
  EXPECT_EQ(copy.DefLocation, src.DefLocation);
  // The priorities, type, modes and prefix space are compared as one tuple, so a field that
  // LetValue forgets shows up here. A new numeric field has to be added on both sides.
  EXPECT_EQ(std::tie(copy.Priority, copy.PrioAlt, copy.mType, copy.ModeMask, copy.NewMode, copy.PrefixSpace),
            std::tie(src.Priority, src.PrioAlt, src.mType, src.ModeMask, src.NewMode, src.PrefixSpace));
  EXPECT_EQ(copy.Transform, src.Transform);
  EXPECT_EQ(copy.Begins, src.Begins);
  EXPECT_EQ(copy.Ends, ends);  // the same list object
  EXPECT_FALSE(copy.OwnsLists());

  // No once-only guard: a named record is overwritten.
  UserOperator other;
  // Where Define would answer "Blocked data define" on this named record, LetValue replaces the
  // name and shows no box.
  ASSERT_EQ(other.Define(u"x", u"X", u"", u"", 1, 1, 1, 1, 0, 0, u""), True);
  other.LetValue(src);
  EXPECT_EQ(other.Name(), u"+");
  EXPECT_TRUE(rp.boxes.empty());
}

// A working copy must never empty the lists of the row it was made from,
// whether it is released or destroyed, even when the row has a Begins list.
TEST(UserOperatorCopy, ReleasingOrDroppingACopyKeepsTheSharedLists) {
  RecordingPlatform rp;
  auto begins = EndsWith(u"]", 1);
  auto ends = EndsWith(u")", 8);
  auto row = std::make_shared<UserOperator>();
  ASSERT_EQ(row->Define(u"(", u"Eval_Begin", u"", u"Meta", 68, 8, 2, 1, 0, 0, u"", begins, ends), True);
  {
    auto copy = std::make_shared<UserOperator>();
    copy->LetValue(*row);
    // The copy does not own the lists, so neither the first nor a repeated Release may empty them.
    copy->Release();
    copy->Release();
    EXPECT_EQ(copy->Ends, ends);  // Release clears no reference
  }
  {
    // This copy goes out of scope without Release, so the destructor is what gets checked.
    auto dropped = std::make_shared<UserOperator>();
    dropped->LetValue(*row);
  }
  // An assertion that ends the test, because Item(0) below needs an entry to read.
  ASSERT_EQ(ends->count(), 1);
  EXPECT_EQ(ends->Item(0)->Name(), u")");
  EXPECT_EQ(ends->Item(0)->GetValue().int16(), 8);
  EXPECT_EQ(begins->count(), 1);

  // The defining row releases what it owns.
  row->Release();
  EXPECT_EQ(begins->count(), 0);
  EXPECT_EQ(ends->count(), 0);
  row->Release();  // idempotent
  EXPECT_TRUE(rp.boxes.empty());
}

TEST(UserOperatorCopy, RowWithoutBeginsReleasesNothing) {
  RecordingPlatform rp;
  auto ends = EndsWith(u"\"", 4);
  UserOperator row;
  ASSERT_EQ(DefineWith(row, 70, 4, 2, 1, 8, ends), True);
  // The row owns its lists, yet Ends keeps its entry: without a Begins list, Release leaves Ends
  // alone too.
  row.Release();
  EXPECT_EQ(ends->count(), 1);
}

TEST(UserOperatorNames, RenameRules) {
  RecordingPlatform rp;
  UserOperator op;
  op.SetName(u"a");
  EXPECT_EQ(op.Name(), u"a");
  EXPECT_TRUE(rp.boxes.empty());
  // SetName works just once, on a record that has no name yet. ReName is the way round that guard,
  // but it ignores an empty name.
  op.SetName(u"b");
  EXPECT_EQ(rp.Texts(), std::vector<std::string>{"Blocked data rename attempt"});
  EXPECT_EQ(op.Name(), u"a");
  rp.Clear();
  op.ReName(u"");
  EXPECT_EQ(op.Name(), u"a");
  // ReName takes backslash and line-end characters as they are; no naming rule is applied.
  op.ReName(u"\\\r\n");
  EXPECT_EQ(op.Name(), u"\\\r\n");
  EXPECT_TRUE(rp.boxes.empty());
}

TEST(UserOperatorItem, GetByPropertyName) {
  RecordingPlatform rp;
  UserOperator op;
  auto ends = EndsWith(u")", 8);
  ASSERT_EQ(op.Define(u"(", u"Eval_Begin", u"", u"M", 68, 8, 2, 1, 4, 3, u"T(x)", nullptr, ends), True);
  // Property names are matched without regard to letter case. Plain fields come back wrapped in a
  // MetaData box, while the lists come back as themselves.
  for (const char16_t* key : {u"TRANSFORM", u"transform", u"TrAnSfOrM"}) {
    auto box = As<MetaData>(op.Item(key));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->GetValue().text(), u"T(x)");
  }
  EXPECT_EQ(As<MetaData>(op.Item(u"name"))->GetValue().text(), u"(");
  auto prio = As<MetaData>(op.Item(u"Priority"))->GetValue();
  // Priority keeps its 16-bit kind in the box, so its kind is checked as well as its number.
  ASSERT_TRUE(prio.IsInt16());
  EXPECT_EQ(prio.int16(), 68);
  EXPECT_EQ(As<MetaData>(op.Item(u"type"))->GetValue().number(), 2);
  EXPECT_EQ(As<MetaData>(op.Item(u"ModeMask"))->GetValue().number(), 1);
  EXPECT_EQ(As<MetaData>(op.Item(u"NewMode"))->GetValue().number(), 4);
  EXPECT_EQ(As<MetaData>(op.Item(u"PrefixSpace"))->GetValue().number(), 3);
  EXPECT_EQ(op.Item(u"ends"), ends);  // the list itself
  EXPECT_EQ(op.Item(u"Begins"), nullptr);
  EXPECT_TRUE(rp.boxes.empty());
  // A null result alone is ambiguous: Begins gives null because the list is absent, PrioAlt
  // because it is no property. Only the second shows a box.
  EXPECT_EQ(op.Item(u"PrioAlt"), nullptr);
  EXPECT_EQ(rp.Texts(), std::vector<std::string>{"Bad name for operator property"});
}

// Writes by name convert the value to the type of the field and refuse what does not fit: 40000 is
// above the 16-bit limit of 32767, and 3e9 is above the 32-bit limit of 2147483647. The ranges of
// Define do not apply, so priority 200 and type 9 are stored. Name can be read this way but not
// written.
TEST(UserOperatorItem, LetByPropertyName) {
  struct Case {
    const char16_t* key;
    Datum value;
    const char* message;  // nullptr: stored
  } cases[] = {
      {u"PRIORITY", Datum::Number(200), nullptr},  // no range check here
      {u"priority", Datum::Number(40000), "Bad variant for property"},
      {u"Priority", Datum::FromText(u"12"), nullptr},
      {u"Priority", Datum::FromText(u"abc"), "Bad variant for property"},
      {u"Priority", Datum::Null(), "Bad variant for property"},
      {u"Type", Datum::Integer(9), nullptr},
      {u"ModeMask", Datum::Number(3e9), "Bad variant for property"},
      {u"NewMode", Datum::Number(64), nullptr},
      {u"PrefixSpace", Datum::Number(-3), nullptr},
      {u"Transform", Datum::FromText(u"t2"), nullptr},
      {u"Name", Datum::FromText(u"x"), "Blocked operator rename attempt"},
      {u"PrioAlt", Datum::Number(1), "Bad name for operator property"},
  };
  for (const auto& c : cases) {
    RecordingPlatform rp;
    UserOperator op;
    // Each case starts from a fresh record with known values, so a refused write that still
    // changed a field would show below.
    ASSERT_EQ(op.Define(u"+", u"Add", u"", u"", 7, 7, 5, 1, 0, 0, u"t"), True);
    op.SetItem(c.key, MetaData::Box(c.value));
    if (c.message) {
      EXPECT_EQ(rp.Texts(), std::vector<std::string>{c.message}) << U8(c.key);
      EXPECT_EQ(op.Priority, 7);
      EXPECT_EQ(op.mType, 5);
      EXPECT_EQ(op.ModeMask, 1);
      EXPECT_EQ(op.Transform, u"t");
      EXPECT_EQ(op.Name(), u"+");
    } else {
      EXPECT_TRUE(rp.boxes.empty()) << U8(c.key);
    }
  }
  // The table proves only that accepted writes show no box; this part reads back what they stored,
  // on a record that was never defined or named.
  RecordingPlatform rp;
  UserOperator op;
  op.SetItem(u"PRIORITY", MetaData::Box(Datum::Number(200)));
  op.SetItem(u"type", MetaData::Box(Datum::Integer(9)));
  // Text that reads as a number is converted, so "64" arrives as 64.
  op.SetItem(u"NewMode", MetaData::Box(Datum::FromText(u"64")));
  op.SetItem(u"transform", MetaData::Box(Datum::FromText(u"t2")));
  EXPECT_EQ(op.Priority, 200);
  EXPECT_EQ(op.mType, 9);
  EXPECT_EQ(op.NewMode, 64);
  EXPECT_EQ(op.Transform, u"t2");
  // Two faults that differ from a bad value: no box at all, and a box that refers to an object
  // instead of holding a value. Each has its own message, and Priority keeps its 200.
  op.SetItem(u"Priority", nullptr);
  auto holdsObject = std::make_shared<MetaData>();
  holdsObject->SetPointer(ObjRef(std::make_shared<MetaList>()));
  op.SetItem(u"Priority", holdsObject);
  EXPECT_EQ(rp.Texts(), (std::vector<std::string>{"Bad pointer", "Can't Let a non-userOperator object"}));
  EXPECT_EQ(op.Priority, 200);
}

}  // namespace
}  // namespace kl
