/*
 * Checks a holder of one value and a location text, and the list and stack built from such
 * holders. Adding to a collection copies the item and looks through one level of aliasing on the
 * way in. Release passes on to the held object; the collections then put Nothing in place of the
 * object but keep the item and its location. The stack counts from the bottom with Item and from
 * the top with RevItem. Tests that look at message boxes create a RecordingPlatform before the
 * calls whose messages they read, and Probe objects count their releases.
 */
#include "core/source_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "core/meta_data.h"
#include "core/probe_objects.h"
#include "support/recording_platform.h"

namespace kl {
namespace {

using test::Alias;
using test::Probe;
using test::RecordingPlatform;
using Boxes = std::vector<std::string>;

// --- SourceData -------------------------------------------------------------

TEST(SourceData, ReleaseReleasesTheValueAndKeepsIt) {
  RecordingPlatform rec;
  auto p = std::make_shared<Probe>();
  SourceData sd;
  sd.value = Datum::Obj(p);
  // Releasing passes the call to the object but does not drop the reference, so the pointer
  // compared below must still match. The second Release, on a plain number, has no object to pass
  // the call to and must stay silent.
  sd.Release();
  EXPECT_EQ(p->released, 1);
  EXPECT_EQ(sd.value.objectPtr(), p.get());
  sd.value = Datum::Number(1);
  sd.Release();
  EXPECT_TRUE(rec.boxes.empty());
}

TEST(SourceData, ReleaseOfItselfWarns) {
  RecordingPlatform rec;
  auto sd = std::make_shared<SourceData>();
  // The holder now owns itself through a shared pointer. Release has to notice that its value is
  // the holder itself, or it would call itself without end.
  sd->value = Datum::Obj(sd);
  sd->Release();
  EXPECT_EQ(rec.Texts(), Boxes{"Found circular nest"});
  EXPECT_EQ(sd->value.objectPtr(), sd.get());
  sd->value = Datum();  // breaks the cycle for the leak check
}

TEST(SourceData, ReleaseOfTwoThatReferToEachOtherEnds) {
  RecordingPlatform rec;
  auto a = std::make_shared<SourceData>(), b = std::make_shared<SourceData>();
  a->value = Datum::Obj(b);
  b->value = Datum::Obj(a);
  // The call goes from a to b and back to a, so it must stop when it meets a holder whose release
  // is already running. Unlike direct self-reference, this longer loop ends without a message.
  a->Release();
  EXPECT_TRUE(rec.boxes.empty());
  // Cutting one of the two links is enough: b is then owned by its local alone, and its
  // destruction lets go of a.
  a->value = Datum();
}

TEST(SourceData, PutValue) {
  auto p = std::make_shared<Probe>();
  SourceData sd;
  sd.location = u"Z00L5";
  sd.PutValue(Datum::Obj(p));
  EXPECT_EQ(sd.value.objectPtr(), p.get());
  sd.PutValue(Datum::Number(12));
  EXPECT_EQ(sd.value.number(), 12);
  // The count is back to the local pointer alone, so the second PutValue dropped the old
  // reference. The zero below shows that replacing a value does not release the object.
  EXPECT_EQ(p.use_count(), 1);
  EXPECT_EQ(p->released, 0);
  EXPECT_EQ(sd.Name(), u"Z00L5");
}

// --- UnnamedList ------------------------------------------------------------

TEST(UnnamedList, AddStoresACopy) {
  UnnamedList list;
  SourceData data;
  data.value = Datum::FromText(u"text");
  data.location = u"L1";
  EXPECT_EQ(list.Add(data), 0);
  EXPECT_EQ(list.AddLoc(u"L2"), 1);
  EXPECT_EQ(list.Add2(Datum::Number(3), u"L3"), 2);
  EXPECT_EQ(list.Add2(Datum::Number(4)), 3);
  // Changing the source after it was added must not reach the stored item, which still has to read
  // "text" and "L1" below.
  data.value = Datum::Number(0);
  data.location = u"changed";
  ASSERT_EQ(list.count(), 4);
  EXPECT_NE(list.Item(0).get(), &data);
  EXPECT_EQ(list.Item(0)->value.text(), u"text");
  EXPECT_EQ(list.Item(0)->location, u"L1");
  EXPECT_TRUE(list.Item(1)->value.IsEmpty());
  EXPECT_EQ(list.Item(1)->location, u"L2");
  EXPECT_EQ(list.Item(2)->value.number(), 3);
  EXPECT_TRUE(list.Item(3)->location.empty());
  // Taking out position 1 (L2) moves the later items down by one, so L3 goes from position 2 to 1.
  list.Remove(1);
  EXPECT_EQ(list.count(), 3);
  EXPECT_EQ(list.Item(1)->location, u"L3");
}

// What an item holds after adding a value that is, or stands for, an object.
TEST(UnnamedList, AddCollapsesOneLevelOfAliasing) {
  auto x = std::make_shared<Probe>();
  auto plainSymbol = std::make_shared<Alias>(Datum::Number(5));
  auto emptySymbol = std::make_shared<Alias>(Datum::Nothing());
  auto symbol = std::make_shared<Alias>(Datum::Obj(x));
  // Two aliases in a row: looking through the outer one gives another alias that stands for x,
  // which is one level too many.
  auto nested = std::make_shared<Alias>(Datum::Obj(std::make_shared<Alias>(Datum::Obj(x))));
  auto box = MetaData::Box(Datum::Number(2));
  // The same two levels, but with a box as the outer layer: box, then symbol, then x.
  auto boxOfSymbol = MetaData::Box(Datum::Obj(symbol));
  struct Case {
    const char* name;
    Datum value;
    Object* expected;  // the object the item refers to, for object values
    Boxes messages;
  };
  // An alias is replaced by its target only if that target is an object; an alias of 5 or of
  // Nothing is stored as itself. If the target in turn stands for an object, the item gets Nothing
  // and a message is shown. So symbol to x stores x, while box to symbol to x stores a null
  // reference.
  const Case cases[] = {
      {"object without a value", Datum::Obj(x), x.get(), {}},
      {"symbol with a plain value", Datum::Obj(plainSymbol), plainSymbol.get(), {}},
      {"symbol standing for nothing", Datum::Obj(emptySymbol), emptySymbol.get(), {}},
      {"symbol standing for an object", Datum::Obj(symbol), x.get(), {}},
      {"box of a plain value", Datum::Obj(box), box.get(), {}},
      {"box standing for a symbol", Datum::Obj(boxOfSymbol), nullptr, {"Discovered nested alias!!"}},
      {"symbol of a symbol", Datum::Obj(nested), nullptr, {"Discovered nested alias!!"}},
      {"nothing", Datum::Nothing(), nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder for each row keeps the messages of earlier rows out of the comparison.
    RecordingPlatform rec;
    UnnamedStack stack;
    SourceData data;
    data.value = c.value;
    data.location = u"here";
    stack.Push(data);
    auto top = stack.Top();
    ASSERT_TRUE(top);
    // This holds for the rows that expect nullptr too: Nothing counts as an object value that
    // refers to no object.
    EXPECT_TRUE(top->value.IsObject());
    EXPECT_EQ(top->value.objectPtr(), c.expected);
    EXPECT_EQ(top->location, u"here");
    EXPECT_EQ(rec.Texts(), c.messages);
    // The aliasing is resolved in the stored copy; the caller's item still refers to what it was
    // given.
    EXPECT_EQ(data.value.objectPtr(), c.value.objectPtr());
  }
}

TEST(UnnamedList, ReleaseReleasesValuesAndKeepsItems) {
  RecordingPlatform rec;
  std::vector<std::string> log;
  auto list = std::make_shared<UnnamedList>();
  auto first = std::make_shared<Probe>("first", &log), last = std::make_shared<Probe>("last", &log);
  list->Add2(Datum::Obj(first), u"A");
  list->Add2(Datum::Number(7), u"B");
  // The list becomes an item of itself, which gives the circular message and a reference cycle
  // that Release has to cut.
  list->Add2(Datum::Obj(list), u"Self");
  list->Add2(Datum::Obj(last), u"C");
  // Watches the list without owning it, so the end of the test can tell whether the cycle is gone.
  std::weak_ptr<UnnamedList> weak = list;
  list->Release();
  EXPECT_EQ(rec.Texts(), Boxes{"Found circular nest"});
  // Items are released from the end of the list to its start, so the probe at position 3 logs
  // before the one at position 0.
  EXPECT_EQ(log, (std::vector<std::string>{"last", "first"}));
  ASSERT_EQ(list->count(), 4);
  EXPECT_TRUE(list->Item(0)->value.IsNothing());
  EXPECT_EQ(list->Item(1)->value.number(), 7);
  EXPECT_TRUE(list->Item(2)->value.IsNothing());
  EXPECT_TRUE(list->Item(3)->value.IsNothing());
  // Only the local pointer is left: unlike a single SourceData, the list drops its references
  // after releasing.
  EXPECT_EQ(first.use_count(), 1);
  // The item that held the list no longer keeps it alive.
  list.reset();
  EXPECT_TRUE(weak.expired());
}

TEST(UnnamedList, ReleaseThroughAStackThatHoldsTheListEnds) {
  RecordingPlatform rec;
  auto list = std::make_shared<UnnamedList>();
  auto stack = std::make_shared<UnnamedStack>();
  list->Add2(Datum::Obj(stack));
  stack->Push2(Datum::Obj(list));
  // The list releases the stack, which forwards to its own list, which reaches the first list
  // again. The nested call must return at once, and both references must end as Nothing, which
  // also frees the two objects from each other.
  list->Release();
  EXPECT_TRUE(rec.boxes.empty());
  EXPECT_TRUE(list->Item(0)->value.IsNothing());
  EXPECT_TRUE(stack->Top()->value.IsNothing());
}

// --- UnnamedStack -----------------------------------------------------------

TEST(UnnamedStack, PushThenPopGivesACopy) {
  UnnamedStack stack;
  SourceData data;
  data.value = Datum::Number(42);
  data.location = u"Z00L3";
  EXPECT_EQ(stack.Push(data), 0);
  auto popped = stack.Pop();
  EXPECT_NE(popped.get(), &data);
  EXPECT_EQ(popped->value.number(), 42);
  EXPECT_EQ(popped->location, u"Z00L3");
  EXPECT_EQ(stack.count(), 0);
}

TEST(UnnamedStack, PopReturnsTheStoredItem) {
  UnnamedStack stack;
  stack.PushLoc(u"bottom");
  stack.Push2(Datum::Number(1), u"top");
  auto top = stack.Top();
  // Pop hands out the very item that Top showed, not another copy; the copy was made when the
  // value was pushed.
  EXPECT_EQ(stack.Pop(), top);
  EXPECT_EQ(stack.count(), 1);
  EXPECT_EQ(stack.Top()->location, u"bottom");
}

TEST(UnnamedStack, PopOnEmpty) {
  UnnamedStack stack;
  // An empty stack still gives a usable item, with a Null value and no location, so a caller may
  // read it without a check. Top differs and returns a null pointer.
  auto sd = stack.Pop();
  ASSERT_TRUE(sd);
  EXPECT_TRUE(sd->value.IsNull());
  EXPECT_TRUE(sd->location.empty());
  EXPECT_EQ(stack.count(), 0);
  EXPECT_EQ(stack.Top(), nullptr);
}

TEST(UnnamedStack, PositionsFromBottomAndTop) {
  UnnamedStack stack;
  stack.PushLoc(u"0");
  stack.PushLoc(u"1");
  stack.PushLoc(u"2");
  struct Case {
    const char* name;
    std::function<SourceDataRef()> get;
    const char16_t* location;
    // True if the item found must hold an error value with number 42, which is how RevItem reports
    // a position out of range. Item reports it with an item that has an empty location and not
    // that error.
    bool error42;
  };
  // With three items, RevItem(i) is Item(2 - i), so RevItem(2) is position 0. For the lowest
  // integer that subtraction does not fit in 32 bits, so the range has to be checked without
  // relying on its result.
  const Case cases[] = {
      {"Item(0) is the bottom", [&] { return stack.Item(0); }, u"0", false},
      {"Item(2)", [&] { return stack.Item(2); }, u"2", false},
      {"RevItem(0) is the top", [&] { return stack.RevItem(0); }, u"2", false},
      {"RevItem(2) is the bottom", [&] { return stack.RevItem(2); }, u"0", false},
      {"RevItem of the count", [&] { return stack.RevItem(3); }, u"", true},
      {"RevItem(-1)", [&] { return stack.RevItem(-1); }, u"", true},
      {"RevItem of the lowest integer", [&] { return stack.RevItem(INT32_MIN); }, u"", true},
      {"Item of the count", [&] { return stack.Item(3); }, u"", false},
      {"Item(-1)", [&] { return stack.Item(-1); }, u"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sd = c.get();
    ASSERT_TRUE(sd);
    EXPECT_EQ(sd->location, c.location);
    EXPECT_EQ(sd->value.IsError() && sd->value.errorNumber() == 42, c.error42);
  }
  EXPECT_EQ(stack.count(), 3);
}

TEST(UnnamedStack, TopAssignment) {
  RecordingPlatform rec;
  UnnamedStack stack;
  auto sd = std::make_shared<SourceData>();
  stack.SetTop(sd);
  EXPECT_EQ(rec.Texts(), Boxes{"Set top of empty stack"});
  EXPECT_EQ(stack.count(), 0);

  rec.Clear();
  stack.Push2(Datum::Number(1), u"top");
  auto top = stack.Top();
  // The new object becomes the value of the item already on top; the item itself and its location
  // stay, as the checks below show.
  stack.SetTop(sd);
  EXPECT_TRUE(rec.boxes.empty());
  EXPECT_EQ(stack.Top(), top);
  EXPECT_EQ(top->value.objectPtr(), sd.get());
  EXPECT_EQ(top->location, u"top");

  stack.SetTop(nullptr);
  EXPECT_EQ(rec.Texts(), Boxes{"Setting collection item to Nothing!"});
  EXPECT_TRUE(top->value.IsNothing());
}

TEST(UnnamedStack, ReleaseForwardsToTheList) {
  RecordingPlatform rec;
  auto p = std::make_shared<Probe>();
  UnnamedStack stack;
  stack.Push2(Datum::Obj(p), u"x");
  stack.Release();
  EXPECT_EQ(p->released, 1);
  EXPECT_EQ(stack.count(), 1);
  EXPECT_TRUE(stack.Top()->value.IsNothing());
  // The first Release left Nothing in the item, so a second one finds no object and the count
  // stays at 1.
  stack.Release();
  EXPECT_EQ(p->released, 1);
}

}  // namespace
}  // namespace kl
