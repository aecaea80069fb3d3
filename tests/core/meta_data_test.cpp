/*
 * Exercises boxes that hold a plain value, an object or another box, then the lists that store
 * them by name, and a bank whose entries are looked up by name. When a box holds a box, reads and
 * writes travel down the chain to its end, so many tests build a chain first and then check both
 * the end and the links. Refused calls and cycles show up as message texts collected by a
 * RecordingPlatform, which the tests compare in order. Probe objects count their releases, and
 * together with use_count this tells a call of Release from a reference that was merely dropped.
 */
#include "core/meta_data.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/probe_objects.h"
#include "core/source_data.h"
#include "support/recording_platform.h"

namespace kl {
namespace {

using test::Probe;
using test::RecordingPlatform;
using Boxes = std::vector<std::string>;

// Gives a box whose content is Empty, hence class 0. Tests that need a starting value use
// MetaData::Box instead.
std::shared_ptr<MetaData> NewBox() {
  return std::make_shared<MetaData>();
}

// --- MetaData: plain values ------------------------------------------------

TEST(MetaData, ClassOfPlainContents) {
  RecordingPlatform rec;
  struct Case {
    const char* name;
    Datum assigned;
    std::int32_t cls;
  };
  // Class 0 stands for Empty and 1 for an error value. The other plain kinds share class 2, Null
  // and text included, so class 2 doesn't mean that number() can be read.
  const Case cases[] = {
      {"number", Datum::Number(5), 2},
      {"null", Datum::Null(), 2},
      {"text", Datum::FromText(u"x"), 2},
      {"error value", Datum::Error(3), 1},
      {"empty", Datum::Empty(), 0},
      {"sized number", Datum::Bytes({1, 2}), 2},
      {"16-bit integer", Datum::Integer(-1), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = NewBox();
    b->SetValue(c.assigned);
    EXPECT_EQ(b->GetClass(), c.cls);
    // The class is coarser than the kind: a sized number and a 16-bit integer both give class 2,
    // yet the stored Datum must keep the kind it was assigned with.
    EXPECT_EQ(b->GetValue().kind(), c.assigned.kind());
  }
  auto fresh = NewBox();
  EXPECT_EQ(fresh->GetClass(), 0);
  EXPECT_TRUE(fresh->GetValue().IsEmpty());
  auto five = NewBox();
  five->SetValue(Datum::Number(5));
  EXPECT_EQ(five->GetValue().number(), 5);
  EXPECT_TRUE(rec.boxes.empty());
}

// Nothing counts as an object reference, not as a value, so SetValue reports it and the 4 stays in
// place.
TEST(MetaData, LetWithNothingKeepsContent) {
  RecordingPlatform rec;
  auto b = MetaData::Box(Datum::Number(4));
  b->SetValue(Datum::Nothing());
  EXPECT_EQ(rec.Texts(), Boxes{"Let with Nothing"});
  EXPECT_EQ(b->GetValue().number(), 4);
}

// SetValue accepts an object in one form: a box whose chain ends in a plain value, which is then
// copied. Other objects are refused with a message and the target stays as it was. The last case
// turns this round: the source box holds a usable 1, but the target already holds an object, and
// that is enough to refuse.
TEST(MetaData, LetOfAnObjectIsRefused) {
  struct Case {
    const char* name;
    // A factory rather than a ready Datum, so that the objects are built inside the loop, once
    // that case's recorder exists.
    std::function<Datum()> vData;
    bool contentHoldsObject;
    Boxes messages;
  };
  const Case cases[] = {
      {"not a box", [] { return Datum::Obj(std::make_shared<Probe>()); }, false, {"is object with Let"}},
      {"box holding a list",
       [] { return Datum::Obj(MetaData::Box(Datum::Obj(std::make_shared<MetaList>()))); },
       false,
       {"is object with Let"}},
      {"box holding an unlisted object",
       [] { return Datum::Obj(MetaData::Box(Datum::Obj(std::make_shared<Probe>()))); },
       false,
       {"Todo... other types", "is object with Let"}},
      {"content already an object",
       [] { return Datum::Obj(MetaData::Box(Datum::Number(1))); },
       true,
       {"is object with Let"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPlatform rec;
    auto held = std::make_shared<Probe>();
    // The probe goes into the target in the last case only. In the others the target holds 3, and
    // the release count below stays 0 simply because nothing owns the probe but the test.
    auto b = c.contentHoldsObject ? MetaData::Box(Datum::Obj(held)) : MetaData::Box(Datum::Number(3));
    Datum before = b->content();
    b->SetValue(c.vData());
    EXPECT_EQ(rec.Texts(), c.messages);
    EXPECT_EQ(b->content().kind(), before.kind());
    // Comparing kind and object pointer shows that the refused call neither replaced the content
    // nor swapped one object for another.
    EXPECT_EQ(b->content().objectPtr(), before.objectPtr());
    EXPECT_EQ(held->released, 0);
  }
}

// Assigning a box by value takes a snapshot, not a link: b moves on to 8 while a still reads 7,
// and a's content is a plain value rather than a reference to b.
TEST(MetaData, LetOfABoxCopiesItsValue) {
  RecordingPlatform rec;
  auto a = NewBox(), b = MetaData::Box(Datum::Number(7));
  a->SetValue(Datum::Obj(b));
  b->SetValue(Datum::Number(8));
  EXPECT_EQ(a->GetValue().number(), 7);
  EXPECT_FALSE(a->content().IsObject());
  // A box that forwards to a plain value copies the value at the end of its chain.
  auto c = NewBox(), d = NewBox();
  // d is empty, so the link to b is stored in d itself. By now b holds 8, which is what c must
  // receive when the copy follows d to b.
  d->SetPointer(b);
  c->SetValue(Datum::Obj(d));
  EXPECT_EQ(c->GetValue().number(), 8);
  EXPECT_TRUE(rec.boxes.empty());
}

// With a -> b -> c, writing 9 to a lands in c. The links in a and b must survive, since
// overwriting a's content would silently cut it off from c and from whoever else shares c.
TEST(MetaData, PlainValueWritesThroughNestedBoxes) {
  RecordingPlatform rec;
  auto a = NewBox(), b = NewBox(), c = MetaData::Box(Datum::Number(1));
  b->SetPointer(c);
  a->SetPointer(b);
  a->SetValue(Datum::Number(9));
  EXPECT_EQ(c->content().number(), 9);
  EXPECT_EQ(a->content().objectPtr(), b.get());
  EXPECT_EQ(b->content().objectPtr(), c.get());
  EXPECT_EQ(a->GetValue().number(), 9);
  EXPECT_EQ(a->GetClass(), 2);
  EXPECT_TRUE(rec.boxes.empty());
}

// Overwriting an object has two effects, checked apart: Release is called once on the object, and
// the box gives up its reference, which leaves p as the sole owner with a use_count of 1.
TEST(MetaData, PlainValueOverAnObjectReleasesIt) {
  RecordingPlatform rec;
  auto p = std::make_shared<Probe>();
  auto b = MetaData::Box(Datum::Obj(p));
  b->SetValue(Datum::Number(5));
  EXPECT_EQ(p->released, 1);
  EXPECT_EQ(p.use_count(), 1);
  EXPECT_EQ(b->GetValue().number(), 5);
  // The write at the end of a chain releases what that box held.
  auto q = std::make_shared<Probe>();
  // The chain is outer -> inner -> q. Writing 6 to outer releases q, which the end box held, and
  // puts the number into inner.
  auto inner = MetaData::Box(Datum::Obj(q)), outer = NewBox();
  outer->SetPointer(inner);
  outer->SetValue(Datum::Number(6));
  EXPECT_EQ(q->released, 1);
  EXPECT_EQ(inner->content().number(), 6);
  EXPECT_TRUE(rec.boxes.empty());
}

// --- MetaData: object contents ---------------------------------------------

TEST(MetaData, PointerWithPlainValueIsRefused) {
  RecordingPlatform rec;
  auto b = MetaData::Box(Datum::Number(2));
  // SetPointer is the counterpart of SetValue and takes object references. The plain 3 is reported
  // and the earlier 2 stays readable.
  b->SetPointer(Datum::Number(3));
  EXPECT_EQ(rec.Texts(), Boxes{"not object with Set"});
  EXPECT_EQ(b->GetValue().number(), 2);
}

// Object contents have classes from 3 upwards: 3 for a class that isn't listed, which also raises
// a message, 4 for Nothing and 5 to 7 for the three container types. A box inside the box is
// looked through, so the last two cases give the class of the inner content, 5 for the list and 1
// for the error.
TEST(MetaData, ClassOfObjectContents) {
  struct Case {
    const char* name;
    ObjRef obj;
    std::int32_t cls;
    Boxes messages;
  };
  const Case cases[] = {
      {"unlisted class", std::make_shared<Probe>(), 3, {"Todo... other types"}},
      {"nothing", nullptr, 4, {}},
      {"meta list", std::make_shared<MetaList>(), 5, {}},
      {"unnamed list", std::make_shared<UnnamedList>(), 6, {}},
      {"unnamed stack", std::make_shared<UnnamedStack>(), 7, {}},
      {"box holding a list", MetaData::Box(Datum::Obj(std::make_shared<MetaList>())), 5, {}},
      {"box holding an error", MetaData::MakeErr(2), 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPlatform rec;
    // A new box for each case, because a box that already holds a box would forward the next
    // SetPointer to that inner box instead of taking the object itself.
    auto b = NewBox();
    b->SetPointer(c.obj);
    EXPECT_EQ(b->GetClass(), c.cls);
    EXPECT_EQ(rec.Texts(), c.messages);
  }
}

// GetValue hands back the object itself when the content is an object other than a box. Boxes on
// the way are passed through, so outer gives the list and not b.
TEST(MetaData, PointerThenValueGivesTheObject) {
  RecordingPlatform rec;
  auto list = std::make_shared<MetaList>();
  auto b = NewBox();
  b->SetPointer(list);
  EXPECT_EQ(b->GetValue().objectPtr(), list.get());
  // Through a chain, the object at its end.
  auto outer = NewBox();
  outer->SetPointer(b);
  EXPECT_EQ(outer->GetValue().objectPtr(), list.get());
  EXPECT_TRUE(rec.boxes.empty());
}

// Replacing one object by another calls Release on the old one and drops the box's reference to
// it. The new object is not released until it is replaced in turn.
TEST(MetaData, PointerReleasesTheObjectItReplaces) {
  RecordingPlatform rec;
  auto p1 = std::make_shared<Probe>(), p2 = std::make_shared<Probe>();
  auto b = MetaData::Box(Datum::Obj(p1));
  b->SetPointer(p2);
  EXPECT_EQ(p1->released, 1);
  EXPECT_EQ(p1.use_count(), 1);
  EXPECT_EQ(b->content().objectPtr(), p2.get());
  // A null reference is a legal argument: it releases p2 and leaves the content as Nothing, which
  // differs from the Empty of a fresh box.
  b->SetPointer(ObjRef());
  EXPECT_EQ(p2->released, 1);
  EXPECT_TRUE(b->content().IsNothing());
  EXPECT_TRUE(rec.boxes.empty());
}

// Setting the same object again has to be recognised before the old content is released. Otherwise
// p would be released and then stored again in its released state.
TEST(MetaData, PointerOfTheObjectAlreadyHeldChangesNothing) {
  RecordingPlatform rec;
  auto p = std::make_shared<Probe>();
  auto b = MetaData::Box(Datum::Obj(p));
  b->SetPointer(p);
  EXPECT_EQ(p->released, 0);
  EXPECT_EQ(b->content().objectPtr(), p.get());
  // A box that holds box c, given c again, neither writes c into c nor releases it.
  auto c = MetaData::Box(Datum::Number(4)), a = NewBox();
  a->SetPointer(c);
  // a now holds a box, so an ordinary write would be forwarded into c and make c hold itself. The
  // check for the same object has to come before the forwarding.
  a->SetPointer(c);
  EXPECT_EQ(c->content().number(), 4);
  EXPECT_EQ(a->content().objectPtr(), c.get());
  // The same at the end of a chain.
  auto outer = NewBox();
  outer->SetPointer(b);
  // outer holds b and not p, so the match can't be found at outer. It is found one step further
  // on, where b holds p.
  outer->SetPointer(p);
  EXPECT_EQ(p->released, 0);
  EXPECT_EQ(b->content().objectPtr(), p.get());
  EXPECT_TRUE(rec.boxes.empty());
}

// Object writes are forwarded just like plain ones: x lands in b, and a keeps pointing at b.
// Calling SetPointer on a box that already holds a box therefore doesn't redirect it, but changes
// what the inner box holds.
TEST(MetaData, PointerWritesThroughNestedBoxes) {
  RecordingPlatform rec;
  auto old = std::make_shared<Probe>(), x = std::make_shared<Probe>();
  auto a = NewBox(), b = MetaData::Box(Datum::Obj(old));
  a->SetPointer(b);
  a->SetPointer(x);
  EXPECT_EQ(a->content().objectPtr(), b.get());
  EXPECT_EQ(b->content().objectPtr(), x.get());
  EXPECT_EQ(old->released, 1);
  EXPECT_TRUE(rec.boxes.empty());
}

// MakeRef returns the box it is given. Passing the box itself is reported but still returns that
// box, and a's content stays Empty in either case. The number given to MakeErr comes back through
// errorNumber, while the class is 1 whatever the number.
TEST(MetaData, MakeRefAndMakeErr) {
  RecordingPlatform rec;
  auto a = NewBox(), b = NewBox();
  EXPECT_EQ(a->MakeRef(b), b);
  EXPECT_TRUE(rec.boxes.empty());
  EXPECT_EQ(a->MakeRef(a), a);
  EXPECT_EQ(rec.Texts(), Boxes{"Blocked circular creation (no error)"});
  EXPECT_TRUE(a->content().IsEmpty());
  auto e = MetaData::MakeErr(17);
  EXPECT_EQ(e->GetClass(), 1);
  EXPECT_EQ(e->GetValue().errorNumber(), 17);
}

// The first Release turns the object content into Nothing, so the second has nothing left to
// release and the count stays at 1. Plain and Empty contents pass through Release without a
// message, and the 3 is still there afterwards.
TEST(MetaData, ReleaseDropsAnObjectContentOnce) {
  RecordingPlatform rec;
  auto p = std::make_shared<Probe>();
  auto b = MetaData::Box(Datum::Obj(p));
  b->Release();
  b->Release();
  EXPECT_EQ(p->released, 1);
  EXPECT_EQ(p.use_count(), 1);
  EXPECT_TRUE(b->content().IsNothing());
  auto plain = MetaData::Box(Datum::Number(3));
  plain->Release();
  EXPECT_EQ(plain->content().number(), 3);
  NewBox()->Release();
  EXPECT_TRUE(rec.boxes.empty());
}

// --- MetaData: cycles of boxes ----------------------------------------------

TEST(MetaData, SelfReferenceIsReleasedWithAMessage) {
  RecordingPlatform rec;
  auto a = MetaData::Box(Datum::Number(1));
  // a holds the plain 1 at this point, so the reference is stored in a itself. Making the loop
  // raises no message; it is noticed on Release.
  a->SetPointer(a);
  EXPECT_TRUE(rec.boxes.empty());
  // A box that holds itself keeps its own reference count above zero. The weak pointer expires
  // after the reset below only if Release really cleared the content.
  std::weak_ptr<MetaData> weak = a;
  a->Release();
  EXPECT_EQ(rec.Texts(), Boxes{"Found circular nest"});
  EXPECT_TRUE(a->content().IsNothing());
  a.reset();
  EXPECT_TRUE(weak.expired());
}

// Every walk along a cycle stops with one message and leaves both boxes as they were.
TEST(MetaData, WalksAlongACycleStop) {
  struct Case {
    const char* name;
    // The operation gets the first box of the ring and carries its own expectations about the
    // result, while the loop checks the message and the links, which are the same for all cases.
    std::function<void(MetaData&)> op;
  };
  auto probe = std::make_shared<Probe>();
  // With no end to read from, GetValue falls back to Null, and GetClass gives 2, the class of
  // Null. Writes have nowhere to land and are dropped.
  const Case cases[] = {
      {"value read", [](MetaData& a) { EXPECT_TRUE(a.GetValue().IsNull()); }},
      {"class", [](MetaData& a) { EXPECT_EQ(a.GetClass(), 2); }},
      {"value write", [](MetaData& a) { a.SetValue(Datum::Number(5)); }},
      {"pointer write", [&](MetaData& a) { a.SetPointer(probe); }},
      {"let of the cycle into a box",
       [](MetaData& a) {
         auto c = MetaData::Box(Datum::Number(3));
         // The value of a cyclic box can't be determined, so c must keep its 3 instead of taking
         // over the Null that a plain read would give.
         c->SetValue(Datum::Obj(SharedFrom(&a)));
         EXPECT_EQ(c->content().number(), 3);
       }},
  };
  // Length 1 is a box that holds itself, 2 a pair that hold each other, and 3 a ring in which a
  // box and its successor don't point at one another.
  for (int length : {1, 2, 3}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", cycle of " + std::to_string(length));
      std::vector<std::shared_ptr<MetaData>> ring;
      for (int i = 0; i < length; ++i) ring.push_back(NewBox());
      // Links each box to the next and the last to the first; for length 3 that is 0 -> 1 -> 2 ->
      // 0. Each box is still Empty when its own link is set, so the link stays in that box and
      // isn't forwarded.
      for (int i = 0; i < length; ++i) ring[i]->SetPointer(ring[(i + 1) % length]);
      // Created after the ring, so that the comparison below sees just the messages of the
      // operation itself.
      RecordingPlatform rec;
      c.op(*ring[0]);
      EXPECT_EQ(rec.Texts(), Boxes{"Found circular nest"});
      for (int i = 0; i < length; ++i)
        EXPECT_EQ(ring[i]->content().objectPtr(), ring[(i + 1) % length].get());
      // The boxes own one another through shared references and would outlive the vector if the
      // ring weren't broken here. Messages from this call come after the comparison and are not
      // checked.
      ring[0]->Release();
    }
  }
  // The pointer write was dropped, and dropping it must not release the object that was offered.
  EXPECT_EQ(probe->released, 0);
}

// Releasing one box of a pair clears both, and unlike the box that holds itself it does so without
// a message. If either content were left in place, a weak pointer would still find its box after
// the resets.
TEST(MetaData, ReleasedTwoBoxCycleLeavesNoLeak) {
  RecordingPlatform rec;
  auto a = NewBox(), b = NewBox();
  a->SetPointer(b);
  b->SetPointer(a);
  std::weak_ptr<MetaData> wa = a, wb = b;
  a->Release();
  EXPECT_TRUE(a->content().IsNothing());
  EXPECT_TRUE(b->content().IsNothing());
  EXPECT_TRUE(rec.boxes.empty());
  a.reset();
  b.reset();
  EXPECT_TRUE(wa.expired());
  EXPECT_TRUE(wb.expired());
}

// head lies outside the ring: head -> a -> b -> a. The walk never comes back to head, so comparing
// against the starting box alone would loop forever. Releasing head has to reach and clear the
// ring as well.
TEST(MetaData, ChainIntoACycleStops) {
  RecordingPlatform rec;
  auto head = NewBox(), a = NewBox(), b = NewBox();
  a->SetPointer(b);
  b->SetPointer(a);
  head->SetPointer(a);
  EXPECT_TRUE(head->GetValue().IsNull());
  EXPECT_EQ(rec.Texts(), Boxes{"Found circular nest"});
  head->Release();
  EXPECT_TRUE(a->content().IsNothing());
  EXPECT_TRUE(b->content().IsNothing());
}

// --- MetaList ---------------------------------------------------------------

class MetaListTest : public ::testing::Test {
 protected:
  RecordingPlatform rec;
  // Declared after rec, so it is destroyed before it, and the recorder is still there while the
  // list goes away.
  std::shared_ptr<MetaList> list = std::make_shared<MetaList>();
  // Gives the names in stored order and with their stored spelling, which is how the tests below
  // notice that an entry was moved or renamed.
  std::vector<Text> Names() const {
    std::vector<Text> r;
    for (auto& e : list->entries()) r.push_back(e.first);
    return r;
  }
};

// A plain value is wrapped in a box, and Add returns that box. Looking the name up in any case
// gives the same box, not an equal copy. The match covers the whole name, so Scopes is not found.
TEST_F(MetaListTest, NamesCompareWithoutCase) {
  ObjRef scope = list->Add(Datum::Number(5), u"Scope");
  auto box = As<MetaData>(scope);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->GetValue().number(), 5);
  EXPECT_EQ(list->Item(u"SCOPE"), scope);
  EXPECT_EQ(list->Find(u"sCoPe"), scope);
  EXPECT_EQ(list->Exists(u"scope"), True);
  EXPECT_EQ(list->Exists(u"Scopes"), False);
  EXPECT_EQ(list->defType, u"MetaData");
  EXPECT_TRUE(rec.boxes.empty());
}

// An empty name and a name already present in any case are refused without a message. The refusal
// is visible only in the result, a box with error number 1 that isn't stored, so a caller has to
// check the class of what Add returns.
TEST_F(MetaListTest, AddRefusals) {
  list->Add(Datum::Number(1), u"Scope");
  for (TextView name : {TextView(), TextView(u"scope"), TextView(u"SCOPE")}) {
    SCOPED_TRACE(test::U8(name));
    auto refused = As<MetaData>(list->Add(Datum::Number(2), name));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->GetClass(), 1);
    EXPECT_EQ(refused->GetValue().errorNumber(), 1);
    EXPECT_EQ(list->count(), 1);
    EXPECT_NE(list->Find(u"Scope"), refused);
  }
  EXPECT_TRUE(rec.boxes.empty());
}

// Objects go into the list as they are, so Add and Item return p and no box around it. Plain
// values are copied into their box, which is why changing v afterwards leaves "abc" in the list.
TEST_F(MetaListTest, AddStoresObjectsThemselvesAndCopiesPlainValues) {
  auto p = std::make_shared<Probe>();
  EXPECT_EQ(list->Add(Datum::Obj(p), u"P"), p);
  EXPECT_EQ(list->Item(u"p"), p);
  Datum v = Datum::FromText(u"abc");
  auto box = As<MetaData>(list->Add(v, u"T"));
  v.text() = u"changed";
  EXPECT_EQ(box->GetValue().text(), u"abc");
}

// Both lookups return null for an unknown name, but Item also reports it. Find suits callers for
// whom a missing name is normal.
TEST_F(MetaListTest, MissingNames) {
  EXPECT_EQ(list->Find(u"Nope"), nullptr);
  EXPECT_TRUE(rec.boxes.empty());
  EXPECT_EQ(list->Item(u"Nope"), nullptr);
  EXPECT_EQ(rec.Texts(), Boxes{"MetaList Bad Name"});
}

// Numbers of several kinds are positions counted from 0, so with two entries 1 gives the second
// and 2 is already outside. Positions outside the list give null without a message, and so does
// 1e300, which fits no integer type. Text is looked up as a name and reports a missing one as Item
// does.
TEST_F(MetaListTest, ItemByNdx) {
  ObjRef first = list->Add(Datum::Number(1), u"First");
  ObjRef second = list->Add(Datum::Number(2), u"Second");
  struct Case {
    const char* name;
    Datum index;
    ObjRef expected;
    Boxes messages;
  };
  const Case cases[] = {
      {"0", Datum::Number(0), first, {}},
      {"1 as integer", Datum::Integer(1), second, {}},
      {"1 as sized number", Datum::Bytes({1}), second, {}},
      {"the count", Datum::Number(2), nullptr, {}},
      {"-1", Datum::Number(-1), nullptr, {}},
      {"huge", Datum::Number(1e300), nullptr, {}},
      {"name", Datum::FromText(u"SECOND"), second, {}},
      {"missing name", Datum::FromText(u"Third"), nullptr, {"MetaList Bad Name"}},
      {"null", Datum::Null(), nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's recorder lives through the whole loop, so it is emptied to keep one case's
    // messages out of the next.
    rec.Clear();
    EXPECT_EQ(list->ItemByNdx(c.index), c.expected);
    EXPECT_EQ(rec.Texts(), c.messages);
  }
}

// The entry is taken out and appended again under the spelling of the call: Scope, Other becomes
// Other, scope. The old object loses the list's reference but isn't released, unlike an object
// replaced in a box by SetPointer.
TEST_F(MetaListTest, MetaPtrReplacesAndMovesTheNameLast) {
  auto old = std::make_shared<Probe>(), fresh = std::make_shared<Probe>();
  list->Add(Datum::Obj(old), u"Scope");
  list->Add(Datum::Number(1), u"Other");
  list->SetMetaPtr(u"scope", fresh);
  EXPECT_EQ(Names(), (std::vector<Text>{u"Other", u"scope"}));
  EXPECT_EQ(list->Item(u"Scope"), fresh);
  EXPECT_EQ(old->released, 0);
  EXPECT_EQ(old.use_count(), 1);
  EXPECT_TRUE(rec.boxes.empty());
}

TEST_F(MetaListTest, MetaPtrCases) {
  auto p = std::make_shared<Probe>();
  // The steps below build on each other: the order goes from Empty, Last to Last, Empty and ends
  // as Last, Empty, New.
  list->Add(Datum::Nothing(), u"Empty");
  list->Add(Datum::Number(1), u"Last");
  // Nothing over Nothing: no change at all.
  list->SetMetaPtr(u"Empty", Datum::Nothing());
  EXPECT_EQ(Names(), (std::vector<Text>{u"Empty", u"Last"}));
  // A plain value is refused.
  list->SetMetaPtr(u"Empty", Datum::Number(3));
  EXPECT_EQ(rec.Texts(), Boxes{"not object with Set"});
  EXPECT_EQ(Names(), (std::vector<Text>{u"Empty", u"Last"}));
  // An object over Nothing: moved to the end.
  list->SetMetaPtr(u"Empty", p);
  EXPECT_EQ(Names(), (std::vector<Text>{u"Last", u"Empty"}));
  EXPECT_EQ(list->Find(u"Empty"), p);
  // A name not yet present is appended.
  list->SetMetaPtr(u"New", p);
  EXPECT_EQ(Names(), (std::vector<Text>{u"Last", u"Empty", u"New"}));
  EXPECT_EQ(list->Find(u"new"), p);
  // The refused plain value is the one message of the whole test, so the steps after it were
  // silent.
  EXPECT_EQ(rec.boxes.size(), 1u);
}

// The warning comes with every call here, even for a name that isn't in the list. Two messages
// therefore stand against one removed entry.
TEST_F(MetaListTest, RemoveWarnsThenRemoves) {
  list->Add(Datum::Number(1), u"A");
  list->Add(Datum::Number(2), u"B");
  list->Remove(u"a");
  EXPECT_EQ(rec.Texts(), Boxes{"Remove Danger"});
  EXPECT_EQ(Names(), std::vector<Text>{u"B"});
  list->Remove(u"Missing");
  EXPECT_EQ(rec.Texts(), (Boxes{"Remove Danger", "Remove Danger"}));
  EXPECT_EQ(list->count(), 1);
}

TEST_F(MetaListTest, ReleaseReleasesObjectsButNotBoxes) {
  std::vector<std::string> log;
  // The probes share one log, so it shows the order of the releases as well as which probes were
  // released.
  auto first = std::make_shared<Probe>("first", &log), second = std::make_shared<Probe>("second", &log);
  auto behindBox = std::make_shared<Probe>("behind box", &log);
  list->Add(Datum::Obj(first), u"First");
  list->Add(Datum::Obj(MetaData::Box(Datum::Obj(behindBox))), u"Box");
  list->Add(Datum::Nothing(), u"None");
  list->Add(Datum::Obj(second), u"Second");
  // Entries are released from the last to the first. Nothing is skipped, and a box is dropped
  // without releasing what it holds, so "behind box" must not appear in the log. The second call
  // finds an empty list and releases nothing again.
  list->Release();
  EXPECT_EQ(log, (std::vector<std::string>{"second", "first"}));
  EXPECT_EQ(list->count(), 0);
  list->Release();
  EXPECT_EQ(first->released, 1);
  EXPECT_TRUE(rec.boxes.empty());
}

// The entry Self is an owning reference from the list to itself. Release has to drop it, or the
// list would stay alive after the fixture's own pointer is reset and weak would not expire.
TEST_F(MetaListTest, ListHeldInItselfIsReleased) {
  list->Add(Datum::Number(1), u"A");
  list->Add(Datum::Obj(list), u"Self");
  std::weak_ptr<MetaList> weak = list;
  list->Release();
  EXPECT_EQ(list->count(), 0);
  list.reset();
  EXPECT_TRUE(weak.expired());
}

// --- BankMI -----------------------------------------------------------------

TEST(BankMI, EntriesAndRelease) {
  RecordingPlatform rec;
  auto bank = std::make_shared<BankMI>();
  // Kept across the SetItem call below in order to show that assignment goes into the existing box
  // rather than replacing it.
  auto base = As<MetaData>(bank->Item(u"Base"));
  ASSERT_TRUE(base);
  EXPECT_EQ(base->GetClass(), 0);
  EXPECT_EQ(As<MetaData>(bank->Item(u"Limit"))->GetClass(), 0);
  EXPECT_EQ(As<MetaData>(bank->Item(u"IndexSpan"))->GetValue().int16(), -1);
  // The spans entry is the same object as the member m_span, so a change made through either one
  // is seen through the other.
  EXPECT_EQ(bank->Item(u"spans"), bank->m_span);
  EXPECT_TRUE(rec.boxes.empty());
  // The new box is read for its value: 0x1000 is copied into the box that Base already had, and
  // the earlier pointer sees it.
  bank->SetItem(u"Base", MetaData::Box(Datum::Number(0x1000)));
  EXPECT_EQ(base->GetValue().number(), 0x1000);
  EXPECT_EQ(bank->Item(u"Bank"), nullptr);
  EXPECT_EQ(rec.Texts(), Boxes{"MetaList Bad Name"});
  bank->Release();
  // A second Release must be harmless even though the first has already set m_span to null.
  bank->Release();
  EXPECT_EQ(bank->m_span, nullptr);
}

}  // namespace
}  // namespace kl
