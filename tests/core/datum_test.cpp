#include "core/datum.h"

#include <gtest/gtest.h>

#include <utility>

#include "core/object.h"

namespace kl {
namespace {

class Thing : public Object {
 public:
  TextView ClassName() const override { return u"Thing"; }
};

TEST(Datum, NothingNullAndEmptyAreDistinct) {
  Datum e, n = Datum::Null(), z = Datum::Nothing();
  EXPECT_TRUE(e.IsEmpty());
  EXPECT_FALSE(e.IsNull());
  EXPECT_FALSE(e.IsObject());
  EXPECT_TRUE(n.IsNull());
  EXPECT_FALSE(n.IsEmpty());
  EXPECT_TRUE(z.IsObject());
  EXPECT_TRUE(z.IsNothing());
  EXPECT_FALSE(z.IsNull());
  EXPECT_FALSE(z.IsEmpty());
}

TEST(Datum, WeakReferenceDoesNotKeepItsObject) {
  auto t = std::make_shared<Thing>();
  Datum w = Datum::Weak(t);
  EXPECT_TRUE(w.IsObject());
  EXPECT_EQ(w.object(), t);
  t.reset();
  EXPECT_TRUE(w.IsNothing());
}

TEST(ByteArray, InlineAndHeapStorage) {
  ByteArray a{1, 2, 3};
  EXPECT_EQ(a.size(), 3u);
  EXPECT_EQ(a.at1(1), 1);
  EXPECT_EQ(a[2], 3);
  ByteArray big(100, 0xAB);
  ByteArray copy = big;
  EXPECT_EQ(copy, big);
  ByteArray moved = std::move(copy);
  EXPECT_EQ(moved.size(), 100u);
  EXPECT_EQ(moved[99], 0xAB);
  for (int i = 0; i < 40; ++i) a.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(a.size(), 43u);
  EXPECT_EQ(a[42], 39);
  EXPECT_EQ(a[0], 1);
}

// Texts live out of line: copies must stay independent, and an empty or
// moved-from text must still read (and write) as a text.
TEST(Datum, TextValuesCopyDeeplyAndReadAfterAMove) {
  Datum a = Datum::FromText(u"a long text past the inline room");
  Datum b = a;
  b.text() += u"!";
  EXPECT_EQ(a.text(), u"a long text past the inline room");
  EXPECT_EQ(b.text(), u"a long text past the inline room!");
  a = b;
  EXPECT_EQ(a.text(), b.text());

  Datum empty = Datum::FromText(Text());
  EXPECT_TRUE(empty.IsText());
  const Datum& view = empty;
  EXPECT_TRUE(view.text().empty());
  Datum emptyCopy = empty;
  emptyCopy.text() = u"now set";
  EXPECT_TRUE(view.text().empty());
  EXPECT_EQ(emptyCopy.text(), u"now set");
  empty = emptyCopy;
  EXPECT_EQ(empty.text(), u"now set");

  Datum moved = std::move(b);
  EXPECT_EQ(moved.text(), u"a long text past the inline room!");
  EXPECT_TRUE(b.IsText());  // NOLINT(bugprone-use-after-move): moved-from stays a text
  EXPECT_TRUE(std::as_const(b).text().empty());
  b.text() = u"x";
  EXPECT_EQ(b.text(), u"x");
}

}  // namespace
}  // namespace kl
