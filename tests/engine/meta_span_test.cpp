/*
 * Checks MetaSpan, a byte buffer that grows as data is added, through the counts it returns, the
 * bytes it holds and the messages it raises. Add returns the count after the call, or a negative
 * number when it refuses. Each test first makes a RecordingPlatform, which collects messages for
 * comparison. A span can also run on fakeSize, where sizes are counted and no bytes are stored.
 */
#include "engine/meta_span.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/recording_platform.h"

namespace kl {
namespace {

using test::RecordingPlatform;
using Texts = std::vector<std::string>;

std::vector<int> Bytes(const MetaSpan& s) {
  std::vector<int> out;
  for (std::int32_t i = 0; i < s.value(); ++i) out.push_back(s.Item(i));
  return out;
}

Datum B(std::initializer_list<std::uint8_t> il) {
  return Datum::Bytes(ByteArray(il));
}

TEST(MetaSpan, CapacityGrowsGeometricallyThenInSteps) {
  RecordingPlatform p;
  struct Case {
    std::int32_t bytes;
    std::int32_t capacity;
  };
  // The capacity doubles from 64 up to 8192; past that, blocks of 16384 are added. So 65 bytes
  // take 128, 8193 take 8192 + 16384 = 24576, and 24577 take 40960.
  for (Case c : {Case{1, 64}, Case{64, 64}, Case{65, 128}, Case{100, 128}, Case{8192, 8192},
                 Case{8193, 24576}, Case{24577, 40960}, Case{40961, 57344}}) {
    MetaSpan s(u"000000000000");
    EXPECT_EQ(s.CountX(), 0);
    EXPECT_EQ(s.Add(Datum::ErrorBytes(c.bytes)), c.bytes);
    EXPECT_EQ(s.CountX(), c.capacity) << c.bytes;
  }
  // Growing step by step reaches the same sizes and keeps the contents.
  MetaSpan s;
  std::vector<int> want;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(s.Add(B({static_cast<std::uint8_t>(i)})), i + 1);
    // The cast above wraps at 256, so the expected value is masked the same way.
    want.push_back(i & 255);
  }
  EXPECT_EQ(s.CountX(), 512);
  EXPECT_EQ(Bytes(s), want);
  EXPECT_TRUE(p.boxes.empty());
}

TEST(MetaSpan, AddTakesThePartAsked) {
  RecordingPlatform p;
  MetaSpan s;
  EXPECT_EQ(s.Add(B({1, 2, 3, 4}), 1, 2), 2);
  EXPECT_EQ(s.Add(Datum::ErrorBytes(3), 0, -1, 63), 5);
  EXPECT_EQ(s.Add(B({7, 8, 9}), 1), 7);  // default leng: the rest
  EXPECT_EQ(s.Add(B({5, 6}), 0, 0), 7);  // leng 0 changes nothing
  EXPECT_EQ(s.Add(Datum::FromText(u"A\u00e9\u4e00")), 10);
  // Unknown bytes are stored as the filler passed, 63 here. In the text, U+00E9 fits one byte and
  // stays E9, while U+4E00 does not fit and also becomes 63.
  EXPECT_EQ(Bytes(s), (std::vector<int>{2, 3, 63, 63, 63, 8, 9, 65, 0xE9, 63}));
  EXPECT_TRUE(p.boxes.empty());
}

TEST(MetaSpan, RefusalsLeaveTheSpanAsItWas) {
  RecordingPlatform p;
  MetaSpan s;
  s.Add(B({1, 2}));
  struct Case {
    Datum v;
    std::int32_t begn, leng, result;
    const char* box;
  };
  // A begin equal to the length is already refused, and so is a part that runs past the end, as 1
  // + 3 on three bytes. Null and Empty raise a message too, but return the unchanged count 2
  // instead of -1.
  const Case cases[] = {
      {Datum::Bytes(ByteArray()), 0, -1, -1, "Bad span add begin"},
      {Datum::ErrorBytes(0), 0, -1, -1, "Bad span add begin"},
      {B({1, 2, 3}), 3, -1, -1, "Bad span add begin"},
      {B({1, 2, 3}), -1, 1, -1, "Bad span add begin"},
      {B({1, 2, 3}), 1, 3, -1, "Bad span add begin"},
      {Datum::Null(), 0, -1, 2, "Adding nothing to span"},
      {Datum::Empty(), 0, -1, 2, "Adding nothing to span"},
      {Datum::Number(5), 0, -1, -1, "Don't know how to add Double to span"},
  };
  for (const Case& c : cases) {
    p.Clear();
    EXPECT_EQ(s.Add(c.v, c.begn, c.leng), c.result) << c.box;
    EXPECT_EQ(p.Texts(), Texts{c.box});
  }
  EXPECT_EQ(Bytes(s), (std::vector<int>{1, 2}));
}

TEST(MetaSpan, SizeOnlySpanCountsWithoutStoring) {
  RecordingPlatform p;
  MetaSpan s(u"000000001000");
  s.fakeSize = 2;
  EXPECT_EQ(s.Add(B({1, 2, 3})), 3);
  EXPECT_EQ(s.Add(Datum::ErrorBytes(2)), 5);
  EXPECT_EQ(s.value(), 5);
  // fakeSize plays the part of the capacity: from 2 it doubles to 4 for three bytes and to 8 for
  // five. The later 8195 bytes need one block beyond 8192, which gives 24576.
  EXPECT_EQ(s.fakeSize, 8);
  EXPECT_EQ(s.CountX(), 0);
  EXPECT_EQ(s.data(), nullptr);
  EXPECT_EQ(s.Item(0), 0);
  EXPECT_EQ(s.Item(99), 0);
  s.SetItem(0, 7);
  EXPECT_TRUE(p.boxes.empty());
  EXPECT_EQ(s.Add(Datum::ErrorBytes(8190)), 8195);
  EXPECT_EQ(s.fakeSize, 24576);
}

TEST(MetaSpan, ItemIndexOutsideTheUsedBytes) {
  RecordingPlatform p;
  MetaSpan s;
  s.Add(B({9, 8}));
  s.SetItem(1, 5);
  EXPECT_EQ(s.Item(1), 5);
  EXPECT_EQ(s.Item(2), 0);
  EXPECT_EQ(s.Item(-1), 0);
  s.SetItem(2, 1);
  EXPECT_EQ(p.Texts(), (Texts{"Bad span index", "Bad span index", "Bad span index"}));
  EXPECT_EQ(Bytes(s), (std::vector<int>{9, 5}));
}

TEST(MetaSpan, PassResetKeepsTheBufferReleaseMakesItCorrupt) {
  RecordingPlatform p;
  MetaSpan s;
  s.Add(Datum::ErrorBytes(100));
  s.PassReset();
  EXPECT_EQ(s.value(), 0);
  EXPECT_EQ(s.CountX(), 128);
  EXPECT_EQ(s.Add(B({4})), 1);
  EXPECT_EQ(s.CountX(), 128);
  s.Release();
  s.Release();
  EXPECT_EQ(s.value(), -1);
  EXPECT_EQ(s.CountX(), 0);
  EXPECT_EQ(s.Add(B({1})), -1);
  s.fakeSize = -1;
  EXPECT_EQ(p.Texts(), Texts{"This span corrupt!"});
  MetaSpan bad;
  bad.fakeSize = -3;
  EXPECT_EQ(bad.Add(B({1})), -1);
  EXPECT_EQ(p.Texts(), (Texts{"This span corrupt!", "This span corrupt!"}));
}

TEST(MetaSpan, RefusesToGrowPastThe32BitCount) {
  RecordingPlatform p;
  MetaSpan s;
  s.fakeSize = 2;
  EXPECT_EQ(s.Add(Datum::ErrorBytes(2147483000)), 2147483000);
  // 2147483000 + 1000 is above 2147483647, so Add answers -2 and keeps the old count.
  EXPECT_EQ(s.Add(Datum::ErrorBytes(1000)), -2);
  EXPECT_EQ(s.value(), 2147483000);
  EXPECT_EQ(p.Texts(), Texts{"ReDim failed in span"});
}

}  // namespace
}  // namespace kl
