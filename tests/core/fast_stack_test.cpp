/*
 * Exercises FastStack, a growable stack of Datum values, through its pushes, reads, assignments
 * and releases. Where a RecordingPlatform is created first, its boxes list shows whether a call
 * put up a message box. Counted objects go onto the stack behind Datum references: a weak pointer
 * then tells whether the stack has let go of its reference, and the releases counter whether it
 * called Release on the object.
 */
#include "core/fast_stack.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/kl_utility.h"
#include "support/recording_platform.h"

namespace kl {
namespace {

using test::RecordingPlatform;
using test::U8;

// Counts the calls of Release; optionally fails in it.
class Counted : public Object {
 public:
  explicit Counted(bool throws = false) : throws_(throws) {}
  TextView ClassName() const override { return u"Counted"; }
  // The count goes up before the throw, so a failing Release still shows that it was reached.
  void Release() override {
    ++releases;
    if (throws_) throw std::runtime_error("release failed");
  }
  int releases = 0;

 private:
  bool throws_;
};

// Gives the kind and the value in one string, such as "Double 7", so that one comparison checks
// both.
std::string Show(const Datum& d) {
  return U8(FormatDatum(d));
}

TEST(FastStack, FirstPushSitsAtTheBottom) {
  RecordingPlatform platform;
  FastStack s;
  EXPECT_EQ(s.count(), 0);
  EXPECT_EQ(s.capacity(), 16);
  EXPECT_EQ(s.Push(Datum::Number(7)), 1);
  EXPECT_EQ(Show(s.Item(0)), "Double 7");
  EXPECT_EQ(Show(s.Top()), "Double 7");
  EXPECT_EQ(s.Push(Datum::FromText(u"x")), 2);
  EXPECT_EQ(Show(s.Top()), "String x");
  EXPECT_EQ(Show(s.Item(0)), "Double 7");
  EXPECT_TRUE(platform.boxes.empty());
}

// Growth comes with the push that finds the room full: the 16th value leaves the capacity at 16,
// the 17th makes it 32 and the 33rd makes it 48.
TEST(FastStack, GrowsBySixteenAndNeverShrinks) {
  RecordingPlatform platform;
  FastStack s;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(s.Push(Datum::Number(i)), i + 1);
  EXPECT_EQ(s.capacity(), 16);
  EXPECT_EQ(s.Push(Datum::Number(16)), 17);
  EXPECT_EQ(s.capacity(), 32);
  // Growing must carry the older values over in their order.
  for (int i = 0; i < 17; ++i) EXPECT_EQ(s.Item(i).number(), i);
  for (int i = 17; i < 33; ++i) s.Push(Datum::Number(i));
  EXPECT_EQ(s.capacity(), 48);
  s.PopAll();
  EXPECT_EQ(s.count(), 0);
  EXPECT_EQ(s.capacity(), 48);
  s.Release();
  EXPECT_EQ(s.capacity(), 48);
  EXPECT_TRUE(platform.boxes.empty());
}

TEST(FastStack, ReadsOfAnEmptyStackShowTheirBox) {
  struct Case {
    const char* box;  // nullptr: silent
    std::function<Datum(FastStack&)> op;
  };
  // Turns a getter that writes into a target into one that returns the target. The target starts
  // as Number 1, so a Null result proves that the failed read overwrote it.
  auto viaTarget = [](void (FastStack::*get)(Datum&)) {
    return [get](FastStack& s) {
      Datum t = Datum::Number(1);
      (s.*get)(t);
      return t;
    };
  };
  const std::vector<Case> cases = {
      {"Empty fast stack pop", [](FastStack& s) { return s.Pop(); }},
      {"Empty fast stack top", [](FastStack& s) { return s.Top(); }},
      {"Bad fast stack index", [](FastStack& s) { return s.Item(0); }},
      {"Empty fast stack get pop", viaTarget(&FastStack::GetPop)},
      {"Empty fast stack get top",
       [](FastStack& s) {
         Datum t = Datum::Number(1);
         s.GetTop(t);
         return t;
       }},
      {"Empty fast stack getItem",
       [](FastStack& s) {
         Datum t = Datum::Number(1);
         s.GetItem(0, t);
         return t;
       }},
      {nullptr,
       [](FastStack& s) {
         // These three calls do nothing on an empty stack. The Null is returned here only to
         // satisfy the check shared by all cases; the count of 0 checked afterwards shows that
         // nothing was pushed or taken below the bottom.
         s.FastPop();
         s.SetTop(Datum::Number(1));
         s.PutTop(Datum::Number(2));
         return Datum::Null();
       }},
  };
  for (const auto& c : cases) {
    // A new platform for each case, so that boxes holds only the message of this one.
    RecordingPlatform platform;
    FastStack s;
    Datum got = c.op(s);
    // Null, never Nothing, from a failed read.
    EXPECT_TRUE(got.IsNull()) << (c.box ? c.box : "silent");
    EXPECT_EQ(s.count(), 0);
    if (c.box) {
      ASSERT_EQ(platform.boxes.size(), 1u) << c.box;
      EXPECT_EQ(U8(platform.boxes[0].text), c.box);
      EXPECT_EQ(platform.boxes[0].buttons, MsgButtons::OK);
    } else {
      EXPECT_TRUE(platform.boxes.empty());
    }
  }
}

// The limit is the count, not the room: with two values, index 2 is refused although the capacity
// is 16.
TEST(FastStack, IndexOutsideTheValues) {
  RecordingPlatform platform;
  FastStack s;
  s.Push(Datum::Number(10));
  s.Push(Datum::Number(11));
  // Assignments outside are ignored without a message.
  s.SetItem(2, Datum::Number(99));
  s.SetItem(-1, Datum::Number(99));
  s.PutItem(2, Datum::Number(99));
  EXPECT_EQ(s.ItemPtr(2), nullptr);
  EXPECT_EQ(s.ItemPtr(-1), nullptr);
  EXPECT_TRUE(platform.boxes.empty());
  EXPECT_EQ(s.count(), 2);
  EXPECT_EQ(s.Item(0).number(), 10);
  EXPECT_EQ(s.Item(1).number(), 11);

  EXPECT_TRUE(s.Item(2).IsNull());
  EXPECT_TRUE(s.Item(-1).IsNull());
  Datum t = Datum::Number(1);
  s.GetItem(2, t);
  EXPECT_TRUE(t.IsNull());
  // One box for each failed read, in call order. GetItem has the same text for an empty stack and
  // for a bad index, so it appears here with two values present.
  EXPECT_EQ(platform.Texts(), (std::vector<std::string>{"Bad fast stack index", "Bad fast stack index",
                                                        "Empty fast stack getItem"}));
  EXPECT_EQ(s.count(), 2);
}

TEST(FastStack, ReadsAndAssignmentsInside) {
  RecordingPlatform platform;
  FastStack s;
  s.Push(Datum::Number(1));
  s.Push(Datum::Number(2));
  s.SetItem(0, Datum::FromText(u"a"));
  // PutTop replaces the value on the top and does not push: the count is 1 after the one GetPop
  // below.
  s.PutTop(Datum::FromText(u"b"));
  Datum t;
  s.GetItem(0, t);
  EXPECT_EQ(Show(t), "String a");
  s.GetTop(t);
  EXPECT_EQ(Show(t), "String b");
  s.GetPop(t);
  EXPECT_EQ(Show(t), "String b");
  EXPECT_EQ(s.count(), 1);
  EXPECT_EQ(Show(s.Pop()), "String a");
  EXPECT_EQ(s.count(), 0);
  EXPECT_TRUE(platform.boxes.empty());
}

TEST(FastStack, PoppedObjectsAreNoLongerReferred) {
  RecordingPlatform platform;
  FastStack s;
  auto a = std::make_shared<Counted>();
  std::weak_ptr<Counted> wa = a;
  s.Push(Datum::Obj(a));
  // From here the stack holds the only reference. Pop must hand it over without keeping one in the
  // slot, or the object would outlive the clearing of got.
  a.reset();
  Datum got = s.Pop();
  EXPECT_EQ(got.object(), wa.lock());
  got = Datum();
  EXPECT_TRUE(wa.expired());

  std::vector<std::weak_ptr<Counted>> weak;
  for (int i = 0; i < 20; ++i) {
    auto o = std::make_shared<Counted>();
    weak.push_back(o);
    s.Push(Datum::Obj(o));
  }
  // FastPop has to drop the reference at once, not when a later push overwrites the slot.
  s.FastPop();
  EXPECT_TRUE(weak.back().expired());
  s.PopAll();
  EXPECT_EQ(s.count(), 0);
  for (auto& w : weak) EXPECT_TRUE(w.expired());  // dropped, not released
  EXPECT_TRUE(platform.boxes.empty());
}

// PushObj and PushEmptyText write into the slot in place: whatever a Pop
// left there (a value moved out of, of any kind) is replaced, and past the
// room the stack grows.
TEST(FastStack, InPlacePushesReplaceWhatAPopLeftInTheSlot) {
  RecordingPlatform platform;
  FastStack s;
  const Datum left[] = {Datum::FromText(u"a text past the room of a box"),
                        Datum::Obj(std::make_shared<Counted>()), Datum::Bytes(ByteArray(20, 7)),
                        Datum::Number(2), Datum::Nothing()};
  for (const Datum& d : left) {
    // A push and a pop leave slot 0 used by this kind of value. The pair is repeated before
    // PushEmptyText, so that both in-place pushes meet the same leftovers.
    s.Push(d);
    (void)s.Pop();
    auto o = std::make_shared<Counted>();
    std::weak_ptr<Counted> w = o;
    EXPECT_EQ(s.PushObj(o), 1);
    o.reset();
    EXPECT_EQ(s.Top().object(), w.lock());
    s.FastPop();
    EXPECT_TRUE(w.expired());
    s.Push(d);
    (void)s.Pop();
    EXPECT_EQ(s.PushEmptyText(), 1);
    EXPECT_EQ(Show(s.Top()), "String ");
    s.FastPop();
  }
  for (int i = 0; i < 17; ++i) EXPECT_EQ(s.PushEmptyText(), i + 1);
  EXPECT_TRUE(s.Top().IsText() && s.Top().text().empty());
  s.PopAll();
  std::vector<std::weak_ptr<Counted>> weak;
  for (int i = 0; i < 20; ++i) {
    auto o = std::make_shared<Counted>();
    weak.push_back(o);
    EXPECT_EQ(s.PushObj(std::move(o)), i + 1);
  }
  // The 17 empty texts already grew the room to 32 and PopAll kept it, so these 20 objects fit
  // without growing it again.
  EXPECT_EQ(s.capacity(), 32);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(s.Item(i).object(), weak[static_cast<size_t>(i)].lock());
  s.PopAll();
  for (auto& w : weak) EXPECT_TRUE(w.expired());
  EXPECT_TRUE(platform.boxes.empty());
}

TEST(FastStack, PlainValueOnTheTopReplacesAReference) {
  FastStack s;
  auto o = std::make_shared<Counted>();
  std::weak_ptr<Counted> w = o;
  s.Push(Datum::Obj(o));
  o.reset();
  // Overwriting the top must drop the reference held there, which is the last one to the object.
  s.SetTop(Datum::Number(3));
  EXPECT_TRUE(w.expired());
  EXPECT_EQ(Show(s.Top()), "Double 3");
}

TEST(FastStack, ReleaseReleasesEachObjectStillOnTheStack) {
  RecordingPlatform platform;
  FastStack s;
  auto a = std::make_shared<Counted>(), b = std::make_shared<Counted>(), c = std::make_shared<Counted>();
  auto popped = std::make_shared<Counted>(), weak = std::make_shared<Counted>();
  s.Push(Datum::Obj(a));
  s.Push(Datum::Number(1));
  s.Push(Datum::Nothing());
  s.Push(Datum::Weak(weak));
  s.Push(Datum::Obj(b));
  s.Push(Datum::Obj(popped));
  s.FastPop();
  // The fillers take slots 5 to 20, the first of them over the popped object's slot, so c lands in
  // slot 21.
  for (int i = 0; i < 16; ++i) s.Push(Datum::FromText(u"filler"));
  s.Push(Datum::Obj(c));  // beyond the first 16 slots
  s.Release();
  EXPECT_EQ(s.count(), 0);
  EXPECT_EQ(a->releases, 1);
  EXPECT_EQ(b->releases, 1);
  EXPECT_EQ(c->releases, 1);
  EXPECT_EQ(popped->releases, 0);
  EXPECT_EQ(weak->releases, 0);  // a back-reference is not the stack's to release
  // Only the test's own pointer is left: besides calling Release on the object, the stack gave up
  // its reference.
  EXPECT_EQ(a.use_count(), 1);
  s.Release();  // nothing left to release
  EXPECT_EQ(a->releases, 1);
  EXPECT_TRUE(platform.boxes.empty());
}

TEST(FastStack, ReleaseGoesOnPastAFailingRelease) {
  FastStack s;
  auto good = std::make_shared<Counted>(), bad = std::make_shared<Counted>(true);
  s.Push(Datum::Obj(good));
  s.Push(Datum::Obj(bad));
  // The exception thrown by bad must stay inside this call; if it got out, the checks below would
  // not run.
  s.Release();
  EXPECT_EQ(bad->releases, 1);
  EXPECT_EQ(good->releases, 1);
  EXPECT_EQ(s.count(), 0);
}

}  // namespace
}  // namespace kl
