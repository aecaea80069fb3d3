/*
 * Checks the state of an assembly run: MetaState keeps its settings in boxes that are reachable as
 * members and by key, and PassReset prepares them for the next pass. The first tests use a bare
 * MetaState and look at how BoxInt32 and BoxNumber read numbers through boxes that refer to other
 * boxes. The PassResetTest cases also need global lists, because PassReset selects a CPU, takes
 * the radix from its flavor and finds or makes the default segment. The fixture builds these lists
 * and clears them again, since globals outlive a test.
 */
#include "engine/meta_state.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/kl_utility.h"
#include "core/scope_tree.h"
#include "defs/cpu.h"
#include "defs/meta_flavor.h"
#include "engine/user_segment.h"
#include "engine_test_util.h"

namespace kl {
namespace {

using test::ScratchDir;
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
  // Compares the references themselves: a key must lead to the very object the member holds, and
  // an equal value in another box would fail.
  for (const auto& [key, member] : members) EXPECT_EQ(st.Item(key), member) << U8(key);
  EXPECT_TRUE(platform.boxes.empty());
}

TEST(MetaState, StartingValues) {
  MetaState st;
  // The starting values differ in kind as well as in number: a 16-bit -1 for the CPU index, Null
  // for the error count and the radix, Empty for the three factors and errAbort.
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
  // The key is in lower case here and still finds GrumfFactor, so the lookup ignores case.
  EXPECT_EQ(BoxInt32(As<MetaData>(st.Item(u"grumffactor")).get()), 10000);
  st.SetItem(u"Pass", Datum::Integer(3));
  EXPECT_EQ(st.PassNumber(), 3);
  st.SetItem(u"NoSuchKey", Datum::Integer(1));
  EXPECT_EQ(platform.Texts(), std::vector<std::string>{"MetaList Bad Name"});
}

TEST(MetaState, PassNumberIsNotLimitedTo16Bits) {
  MetaState st;
  st.SetPass(1);
  // Ends at 1 + 40000 = 40001, beyond the 32767 where a signed 16-bit count would stop.
  for (int i = 0; i < 40000; ++i) st.SetPass(st.PassNumber() + 1);
  EXPECT_EQ(st.PassNumber(), 40001);
  st.SetPass(std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(st.PassNumber(), std::numeric_limits<std::int32_t>::max());
}

// Settings are read through chains of boxes: short chains are walked in
// place, long ones and cycles the general way; the readings are the same.
TEST(MetaState, BoxReadingsThroughChains) {
  test::RecordingPlatform platform;
  const auto chain = test::BoxChain;
  for (const int links : {0, 1, 7, 8, 9, 20}) {
    SCOPED_TRACE(links);
    // The front box holds the value and the back box is the far end of the chain, so a change at
    // the front must show in a reading from the back. BoxInt32 rounds 41.6 to 42, while BoxNumber
    // returns it unrounded.
    auto boxes = chain(MetaData::Box(Datum::Number(41.6)), links);
    EXPECT_EQ(BoxInt32(boxes.back().get()), 42);
    EXPECT_EQ(BoxNumber(boxes.back().get()), 41.6);
    boxes.front()->SetValue(Datum::FromText(u"12"));
    EXPECT_EQ(BoxInt32(boxes.back().get()), 12);
    boxes.front()->SetValue(Datum::FromText(u"x"));
    EXPECT_EQ(BoxNumber(boxes.back().get()), 0);
  }
  EXPECT_TRUE(platform.Texts().empty());

  // A box that refers to an object other than a box has no numeric reading.
  auto holder = std::make_shared<MetaData>();
  holder->SetPointer(std::make_shared<MetaList>());
  EXPECT_EQ(BoxNumber(chain(holder, 3).back().get()), 0);
  EXPECT_TRUE(platform.Texts().empty());

  // A cycle reads as 0, with the message of the general path.
  for (const int links : {2, 12}) {
    SCOPED_TRACE(links);
    auto boxes = chain(std::make_shared<MetaData>(), links);
    boxes.front()->SetPointer(boxes.back());
    platform.Clear();
    EXPECT_EQ(BoxInt32(boxes.back().get()), 0);
    EXPECT_EQ(platform.Texts(), std::vector<std::string>{"Found circular nest"});
    boxes.front()->Release();  // breaks the cycle
  }
}

// Whole numbers held in the box are read in place; everything else (halves,
// the ends of the range and beyond, NaN, other kinds) is rounded and saturated.
TEST(MetaState, BoxInt32RoundsAndSaturates) {
  test::RecordingPlatform platform;
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // Halves go to the even neighbour: 2.5 gives 2 and -3.5 gives -4. Values beyond the range stop
  // at its ends, so 1e300 gives the maximum, and 2147483646.6 rounds up to it. NaN, Empty and Null
  // read as 0.
  const struct {
    Datum value;
    std::int32_t expected;
  } cases[] = {
      {Datum::Integer(-5), -5},
      {Datum::Number(7), 7},
      {Datum::Number(-0.0), 0},
      {Datum::Number(2.5), 2},
      {Datum::Number(-3.5), -4},
      {Datum::Number(2147483646.0), 2147483646},
      {Datum::Number(2147483647.0), kMax},
      {Datum::Number(2147483646.6), kMax},
      {Datum::Number(1e300), kMax},
      {Datum::Number(-2147483647.0), -2147483647},
      {Datum::Number(-2147483648.0), kMin},
      {Datum::Number(-1e300), kMin},
      {Datum::Number(std::numeric_limits<double>::quiet_NaN()), 0},
      {Datum::Number(std::numeric_limits<double>::infinity()), kMax},
      {Datum::FromText(u"12"), 12},
      {Datum::Empty(), 0},
      {Datum::Null(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(FormatDatum(c.value)));
    EXPECT_EQ(BoxInt32(MetaData::Box(c.value).get()), c.expected);
  }
  EXPECT_EQ(BoxInt32(nullptr), 0);

  // The same through a box that refers to the box, and through longer chains.
  for (const int links : {1, 2, 3}) {
    SCOPED_TRACE(links);
    for (const auto& c : cases) {
      SCOPED_TRACE(U8(FormatDatum(c.value)));
      auto box = MetaData::Box(c.value);
      for (int i = 0; i < links; ++i) {
        auto outer = std::make_shared<MetaData>();
        outer->SetPointer(box);
        box = outer;
      }
      EXPECT_EQ(BoxInt32(box.get()), c.expected);
    }
  }
  // A reference to an object other than a box.
  auto holder = std::make_shared<MetaData>();
  holder->SetPointer(std::make_shared<MetaList>());
  EXPECT_EQ(BoxInt32(holder.get()), 0);
  EXPECT_TRUE(platform.Texts().empty());
}

TEST(MetaState, ReleaseTwice) {
  test::RecordingPlatform platform;
  MetaState st;
  // This second reference keeps the source set alive after st lets go of it, so that the effect of
  // Release on it can still be seen.
  SourceSetRef source = st.source;
  st.Release();
  EXPECT_EQ(st.source, nullptr);
  EXPECT_EQ(source->Files, nullptr);  // released, not only dropped
  for (const auto& box : {st.IndexCPU, st.Pass, st.Radix, st.GenErrors, st.grumfFactor, st.cryFactor,
                          st.warnFactor, st.errAbort})
    EXPECT_EQ(box, nullptr);
  EXPECT_EQ(st.meta(), nullptr);
  st.Release();
  // After Release a lookup gives null and a write is dropped, both without a message, and the pass
  // number reads as 0 instead of the starting -1.
  EXPECT_EQ(st.Item(u"Pass"), nullptr);
  st.SetItem(u"Pass", Datum::Integer(1));
  EXPECT_EQ(st.PassNumber(), 0);
  EXPECT_TRUE(platform.boxes.empty());
}

// A registry with what the run state's pass reset reads: the CPU list, one CPU
// with one flavor, and the name tree "Segments".
class PassResetTest : public ::testing::Test {
 protected:
  // PassReset works on gCPUs and gNameTrees, so both must be filled before a test calls it. The
  // one CPU gets one flavor with radix 10, and the lists and the Segments tree share one name
  // rule. A fresh state holds pass -1, so the pass is set to 1 last.
  void SetUp() override {
    gState = std::make_shared<MetaState>();
    cpu = std::make_shared<CPU>();
    flavor = std::make_shared<MetaFlavor>();
    flavor->Radix = MetaData::Box(Datum::Integer(10));
    ASSERT_GE(cpu->flavors->Add(flavor, True), 0);
    auto rule = std::make_shared<NameRule>();
    gCPUs = std::make_shared<UserList>();
    gCPUs->Init(rule, nullptr, True);
    auto entry = std::make_shared<UserDatum>();
    entry->Define(u"6502", Datum::Obj(cpu), u"Meta.CPUs");
    ASSERT_EQ(gCPUs->Add(entry, True), 0);
    segments = std::make_shared<ScopeRoot>();
    segments->Init(u"Segments", rule, nullptr);
    gNameTrees = std::make_shared<UserList>();
    gNameTrees->Init(rule, nullptr, True);
    ASSERT_EQ(gNameTrees->Add(segments), 0);
    gState->SetPass(1);
  }
  // The lists are released first, then the run state, then the globals for the current CPU and
  // flavor are dropped. The null checks matter when an ASSERT ends SetUp early, because gtest
  // still calls TearDown and the later globals are then unset.
  void TearDown() override {
    for (auto* tree : {&gNameTrees, &gCPUs}) {
      if (*tree) (*tree)->Release();
      tree->reset();
    }
    if (gState) gState->Release();
    gState.reset();
    gCPU.reset();
    gFlavor.reset();
    if (cpu) cpu->Release();
  }
  const UserListRef& SegmentItems() const { return segments->root->List(); }

  test::RecordingPlatform platform;
  CPURef cpu;
  MetaFlavorRef flavor;
  ScopeRootRef segments;
};

TEST_F(PassResetTest, FirstPassMakesTheDefaultSegment) {
  MetaState& st = *gState;
  st.PassReset();
  EXPECT_EQ(gCPU, cpu);
  EXPECT_EQ(BoxInt32(st.IndexCPU.get()), 0);
  EXPECT_EQ(BoxInt32(cpu->indexFlavor.get()), 0);
  EXPECT_EQ(BoxInt32(st.Radix.get()), 10);
  EXPECT_EQ(BoxInt32(st.GenErrors.get()), 0);
  EXPECT_FALSE(st.GenErrors->GetValue().IsNull());
  std::vector<std::string> keys = Keys(st);
  // Nine keys exist from the start; the tenth, Segment, comes with the first PassReset.
  ASSERT_EQ(keys.size(), 10u);
  EXPECT_EQ(keys.back(), "Segment");
  ASSERT_EQ(SegmentItems()->count(), 1);
  auto seg = As<UserSegment>(SegmentItems()->Item(0));
  ASSERT_NE(seg, nullptr);
  EXPECT_EQ(st.Segment, seg);
  EXPECT_EQ(st.Item(u"Segment"), seg);
  EXPECT_TRUE(seg->Name().empty());
  EXPECT_EQ(U8(seg->DefLocation), "MetaState");
  ASSERT_TRUE(seg->base && seg->limit && seg->size);
  EXPECT_EQ(seg->base->value.number(), 0);
  EXPECT_EQ(seg->base->fixed, True);
  // The limit is one past the highest address: two address bytes give 256 * 256 = 65536. Base and
  // limit are fixed, while the size starts at 0 and is not.
  EXPECT_EQ(seg->limit->value.number(), 65536);
  EXPECT_EQ(seg->limit->fixed, True);
  EXPECT_EQ(seg->size->value.number(), 0);
  EXPECT_EQ(seg->size->fixed, False);
  EXPECT_EQ(seg->addressSize8, 2);
  // The segment names the active source's line as the place of first use.
  ASSERT_TRUE(seg->locationSource);
  auto node = std::make_shared<SourceNode>();
  node->NameBase = u"Z00";
  node->Line = 3;
  // The node is set after PassReset has made the segment, so the location is worked out when
  // locationSource is called and is not stored with the segment.
  st.source->ActSource = node;
  EXPECT_EQ(U8(seg->locationSource()), "Z00L3");
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(PassResetTest, LaterPassesReuseTheSegment) {
  MetaState& st = *gState;
  st.PassReset();
  UserSegmentRef first = st.Segment;
  st.SetPass(2);
  st.PassReset();
  EXPECT_EQ(st.Segment, first);
  EXPECT_EQ(SegmentItems()->count(), 1);
  EXPECT_EQ(Keys(st).size(), 10u);
  st.SetPass(3);
  // A count left from an earlier pass shows that PassReset sets the box back to 0 and does not
  // merely replace the starting Null.
  st.GenErrors->SetValue(Datum::Number(4));
  st.PassReset();
  EXPECT_EQ(st.Segment, first);
  EXPECT_EQ(BoxInt32(st.GenErrors.get()), 0);
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(PassResetTest, RadixFollowsTheFlavor) {
  MetaState& st = *gState;
  st.PassReset();
  flavor->Radix->SetValue(Datum::Integer(16));
  // The state's radix box refers to the flavor's box and holds no copy, so the change to 16 shows
  // before the next reset.
  EXPECT_EQ(BoxInt32(st.Radix.get()), 16);
  st.SetPass(2);
  st.PassReset();
  EXPECT_EQ(BoxInt32(st.Radix.get()), 16);
  EXPECT_EQ(st.Radix->content().objectPtr(), flavor->Radix.get());
}

TEST_F(PassResetTest, SegmentLimitFollowsTheAddressSize) {
  const std::pair<int, double> cases[] = {{1, 256}, {2, 65536}, {3, 16777216}};
  for (const auto& [size8, limit] : cases) {
    // gtest has already run SetUp once. Each turn tears down and builds anew, so that each address
    // size meets a first pass with no segment yet.
    TearDown();
    SetUp();
    cpu->AddressSize8->SetValue(Datum::Integer(static_cast<Int16>(size8)));
    gState->PassReset();
    ASSERT_NE(gState->Segment, nullptr);
    EXPECT_EQ(gState->Segment->limit->value.number(), limit) << size8;
  }
}

TEST_F(PassResetTest, LeavesTheCurrentFlavorAlone) {
  auto other = std::make_shared<MetaFlavor>();
  // This flavor is not in the CPU's list, so a PassReset that selected one would be noticed.
  gFlavor = other;
  gState->PassReset();
  EXPECT_EQ(gFlavor, other);
}

TEST_F(PassResetTest, NoCpuResetsOnlyTheSources) {
  ScratchDir dir;
  MetaState& st = *gState;
  st.source->AddFile(dir.Write("main.asm", "A\r\n"));
  ASSERT_EQ(st.source->OpenZero(), True);
  gCPUs->RemoveAll();
  // Without a CPU the sources are still reset, and IndexNest is back at -1 although a file was
  // opened. The CPU index, error count and segment keep their starting values.
  st.PassReset();
  EXPECT_EQ(st.source->IndexNest, -1);
  EXPECT_EQ(gCPU, nullptr);
  EXPECT_EQ(BoxInt32(st.IndexCPU.get()), -1);
  EXPECT_TRUE(st.GenErrors->GetValue().IsNull());
  EXPECT_EQ(st.Segment, nullptr);
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(PassResetTest, CpuWithoutFlavorStopsAfterSelectingIt) {
  MetaState& st = *gState;
  cpu->flavors->RemoveAll();
  // The CPU is selected before its flavor. With an empty flavor list PassReset stops there, so the
  // radix and the error count are still Null and no segment is added to the tree.
  st.PassReset();
  EXPECT_EQ(gCPU, cpu);
  EXPECT_EQ(BoxInt32(st.IndexCPU.get()), 0);
  EXPECT_EQ(BoxInt32(cpu->indexFlavor.get()), -1);
  EXPECT_TRUE(st.Radix->GetValue().IsNull());
  EXPECT_TRUE(st.GenErrors->GetValue().IsNull());
  EXPECT_EQ(st.Segment, nullptr);
  EXPECT_EQ(SegmentItems()->count(), 0);
}

TEST_F(PassResetTest, ReleaseAfterPassesTwice) {
  MetaState& st = *gState;
  st.PassReset();
  st.SetPass(2);
  st.PassReset();
  st.Release();
  EXPECT_EQ(st.Segment, nullptr);
  st.Release();
  EXPECT_TRUE(platform.boxes.empty());
}

}  // namespace
}  // namespace kl
