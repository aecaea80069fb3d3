#include "engine/meta_state.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine_test_util.h"

namespace kl {
namespace {

using test::U8;

std::vector<std::string> Keys(const MetaState& st) {
  std::vector<std::string> keys;
  for (const auto& e : st.meta()->entries()) keys.push_back(U8(e.first));
  return keys;
}

TEST(MetaState, EntriesInOrderAreTheMembers) {
  test::RecordingPlatform platform;
  MetaState st;
  EXPECT_EQ(Keys(st), (std::vector<std::string>{"IndexCPU", "Source", "Pass", "Radix", "GenerateError",
                                                "WarnFactor", "CryFactor", "GrumfFactor", "ErrorAbort"}));
  const std::pair<const char16_t*, ObjRef> members[] = {
      {u"IndexCPU", st.IndexCPU},   {u"Source", st.source},           {u"Pass", st.Pass},
      {u"Radix", st.Radix},         {u"GenerateError", st.GenErrors}, {u"WarnFactor", st.warnFactor},
      {u"CryFactor", st.cryFactor}, {u"GrumfFactor", st.grumfFactor}, {u"ErrorAbort", st.errAbort},
  };
  for (const auto& [key, member] : members) EXPECT_EQ(st.Item(key), member) << U8(key);
  EXPECT_TRUE(platform.boxes.empty());
}

TEST(MetaState, StartingValues) {
  MetaState st;
  Datum v = st.IndexCPU->GetValue();
  ASSERT_TRUE(v.IsInt16());
  EXPECT_EQ(v.int16(), -1);
  EXPECT_EQ(st.PassNumber(), -1);
  EXPECT_TRUE(st.GenErrors->GetValue().IsNull());
  EXPECT_TRUE(st.Radix->GetValue().IsNull());
  for (const auto& box : {st.grumfFactor, st.cryFactor, st.warnFactor, st.errAbort})
    EXPECT_TRUE(box->GetValue().IsEmpty());
  EXPECT_EQ(st.Segment, nullptr);
  ASSERT_NE(st.source, nullptr);
  EXPECT_EQ(st.source->IndexNest, -1);
}

TEST(MetaState, ValueThroughAMemberIsTheValueThroughItsKey) {
  test::RecordingPlatform platform;
  MetaState st;
  st.grumfFactor->SetValue(Datum::Integer(10000));
  EXPECT_EQ(BoxInt32(As<MetaData>(st.Item(u"grumffactor")).get()), 10000);
  st.SetItem(u"Pass", Datum::Integer(3));
  EXPECT_EQ(st.PassNumber(), 3);
  st.SetItem(u"NoSuchKey", Datum::Integer(1));
  EXPECT_EQ(platform.Texts(), std::vector<std::string>{"MetaList Bad Name"});
}

TEST(MetaState, PassNumberIsNotLimitedTo16Bits) {
  MetaState st;
  st.SetPass(1);
  for (int i = 0; i < 40000; ++i) st.SetPass(st.PassNumber() + 1);
  EXPECT_EQ(st.PassNumber(), 40001);
  st.SetPass(std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(st.PassNumber(), std::numeric_limits<std::int32_t>::max());
}

TEST(MetaState, ReleaseTwice) {
  test::RecordingPlatform platform;
  MetaState st;
  SourceSetRef source = st.source;
  st.Release();
  EXPECT_EQ(st.source, nullptr);
  EXPECT_EQ(source->Files, nullptr);  // released, not only dropped
  for (const auto& box : {st.IndexCPU, st.Pass, st.Radix, st.GenErrors, st.grumfFactor, st.cryFactor,
                          st.warnFactor, st.errAbort})
    EXPECT_EQ(box, nullptr);
  EXPECT_EQ(st.meta(), nullptr);
  st.Release();
  EXPECT_EQ(st.Item(u"Pass"), nullptr);
  st.SetItem(u"Pass", Datum::Integer(1));
  EXPECT_EQ(st.PassNumber(), 0);
  EXPECT_TRUE(platform.boxes.empty());
}

}  // namespace
}  // namespace kl
