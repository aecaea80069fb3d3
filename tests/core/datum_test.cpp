#include "core/datum.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kl
