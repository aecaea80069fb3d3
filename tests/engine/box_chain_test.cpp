#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "core/kl_utility.h"
#include "engine/meta_state.h"
#include "engine_test_util.h"

namespace kl {
namespace {

// A value at the end of a chain reads as it does in a box of its own: whole
// numbers (taken in place) and everything that is rounded or saturated alike.
TEST(BoxChain, ReadsAsTheBoxAtItsEnd) {
  test::RecordingPlatform platform;
  const Datum values[] = {
      Datum::Integer(-5),
      Datum::Integer(32767),
      Datum::Number(0),
      Datum::Number(-0.0),
      Datum::Number(7),
      Datum::Number(2.5),
      Datum::Number(-3.5),
      Datum::Number(2147483646.0),
      Datum::Number(2147483647.0),
      Datum::Number(-2147483647.0),
      Datum::Number(-2147483648.0),
      Datum::Number(1e300),
      Datum::Number(std::numeric_limits<double>::quiet_NaN()),
      Datum::Number(-std::numeric_limits<double>::infinity()),
      Datum::Bytes(ByteArray{0x34, 0x12}),
      Datum::FromText(u"12"),
      Datum::Null(),
      Datum::Empty(),
  };
  for (const Datum& v : values) {
    SCOPED_TRACE(test::U8(FormatDatum(v)));
    const std::int32_t alone = BoxInt32(MetaData::Box(v).get());
    for (const int links : {1, 2, 7, 8, 9}) {
      SCOPED_TRACE(links);
      EXPECT_EQ(BoxInt32(test::BoxChain(MetaData::Box(v), links).back().get()), alone);
    }
  }
  EXPECT_TRUE(platform.Texts().empty());
}

}  // namespace
}  // namespace kl
