/*
 * Drives a UserSegment the way an assembly pass does and checks where its bytes land: which spans
 * exist, what they hold, what the program counter reads and which message boxes appear. Bytes
 * enter as items at a write address, and a separate program counter may run at an offset from that
 * address. A span is named by its start address as twelve hex digits. PassReset ends a pass by
 * emptying the spans but keeping them, so many tests run one pass to lay out spans and a second to
 * see them reused, moved or dropped. The fixture holds the segment and the platform that records
 * the boxes.
 */
#include "engine/user_segment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/kl_utility.h"
#include "core/scope_tree.h"
#include "engine/globals.h"
#include "engine/meta_state.h"
#include "support/recording_platform.h"

namespace kl {
namespace {

using test::RecordingPlatform;
using test::U8;
using Texts = std::vector<std::string>;
using Ints = std::vector<int>;

// The start notice is one box put together from these pieces in a fixed order: the missing
// address, then the base line if no span exists yet, then the address chosen.
const std::string kNoAddress = "Starting segment with undefined address;\r\n";
const std::string kBaseLine = "Using base address because first occurrance;\r\n";

// The reporter writes to the run's information box under the run's thresholds.
struct RunGuard {
  // gInfoBox points straight at this member, so the sink must stay in place for as long as the
  // guard lives.
  StringSink info;
  RunGuard() {
    gState = std::make_shared<MetaState>();
    gState->grumfFactor->SetValue(Datum::Number(10000));
    gState->cryFactor->SetValue(Datum::Number(1000));
    gState->warnFactor->SetValue(Datum::Number(0));
    gInfoBox = &info;
  }
  // The global pointer is cleared first because the sink it points to goes away with the guard.
  // The state is released before the last step drops the reference.
  ~RunGuard() {
    gInfoBox = nullptr;
    gState->Release();
    gState.reset();
  }
  // A copy would run the teardown twice, and gInfoBox would still point into the first guard.
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;
};

// The platform is declared before the segment, so it is built first and destroyed last, and is
// there for the segment's whole life.
class Segment : public ::testing::Test {
 protected:
  RecordingPlatform p;
  UserSegmentRef seg = std::make_shared<UserSegment>();

  void Pc(double adrs) { seg->SetNowPC(Datum::Number(adrs)); }
  // The whole list goes in as one item, while WriteRun sends one item per byte. The difference
  // matters at span limits, where an item is placed as a unit.
  void Write(std::initializer_list<std::uint8_t> b) { seg->WriteData(Datum::Bytes(ByteArray(b))); }
  // n items of one byte each: 0, 1, 2 ... (mod 256).
  void WriteRun(int n) {
    for (int i = 0; i < n; ++i) seg->WriteData(Datum::Bytes(ByteArray{static_cast<std::uint8_t>(i)}));
  }
  // A datum that is not a number fails the test here and then yields NAN, which equals nothing, so
  // the caller's comparison fails too.
  static double N(const Datum& d) {
    EXPECT_TRUE(d.IsNumber());
    return d.IsNumber() ? d.number() : NAN;
  }
  double PcNow() { return N(seg->NowPC()); }
  // Walks the used slots in key order. Names have a fixed width, so their text order is also their
  // address order.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (std::int32_t loc = 0; loc < seg->Spans->mkeys->m_used; ++loc) out.push_back(U8(Span(loc)->Name()));
    return out;
  }
  MetaSpanRef Span(std::int32_t loc) const { return As<MetaSpan>(seg->Spans->FastItem(loc)); }
  // value() is the number of bytes in the span and so bounds the index; an empty span gives an
  // empty list.
  Ints Bytes(std::int32_t loc) const {
    Ints out;
    auto s = Span(loc);
    for (std::int32_t i = 0; i < s->value(); ++i) out.push_back(s->Item(i));
    return out;
  }
  // One pass writes `count` bytes at each address, in order; then the next pass begins.
  void LastPass(std::initializer_list<std::pair<double, int>> runs) {
    // Only the counts matter here, so filler bytes are written. After the reset the spans remain,
    // empty but with the buffers they grew: 100 bytes at address 0 leave a span with room for 128.
    for (auto [adrs, count] : runs) {
      seg->SetAddress(Datum::Number(adrs));
      seg->WriteData(Datum::ErrorBytes(count));
    }
    seg->PassReset();
  }
  // Bytes per span in address order. A 0 marks a span kept from an earlier pass, or opened ahead
  // of the next write, that holds nothing yet.
  Ints Counts() const {
    Ints out;
    for (std::int32_t loc = 0; loc < seg->Spans->mkeys->m_used; ++loc) out.push_back(Span(loc)->value());
    return out;
  }
};

TEST_F(Segment, FirstWriteWithoutAnAddressStartsAtTheBase) {
  Write({1, 2});
  EXPECT_EQ(p.Texts(), (Texts{"Generating data in mis-defined segment \"\"",
                              kNoAddress + kBaseLine + "Using initial address $000000000000"}));
  EXPECT_EQ(Names(), Texts{"000000000000"});
  EXPECT_EQ(Bytes(0), (Ints{1, 2}));
  // The first write settles the base as well: it becomes 0 and is marked fixed.
  EXPECT_EQ(N(seg->base->value), 0);
  EXPECT_EQ(seg->base->fixed, True);
  EXPECT_EQ(N(seg->limit->value), 65536);

  // The next pass starts at the first span, whatever the base says.
  seg->PassReset();
  // Set between the passes to show that the base no longer counts: the notice still names address
  // 0, where the kept span lies, and the base line is gone.
  seg->base->value = Datum::Number(768);
  p.Clear();
  Write({3});
  EXPECT_EQ(p.Texts(), (Texts{"Generating data in mis-defined segment \"\"",
                              kNoAddress + "Using initial address $000000000000"}));
  EXPECT_EQ(Bytes(0), Ints{3});
}

TEST_F(Segment, StartNoticeVariants) {
  seg->ReName(u"DATA");
  // The limit follows from the address size: three bytes give 2^24, 16777216, where the default
  // two give 65536.
  seg->addressSize8 = 3;
  seg->base = std::make_shared<SegDef>();  // base present but undefined
  Write({1});
  EXPECT_EQ(p.Texts(), (Texts{"Generating data in mis-defined segment \"DATA\"",
                              kNoAddress + kBaseLine + "Base address is also undefined!\r\n" +
                                  "Using initial address $000000000000"}));
  EXPECT_EQ(N(seg->limit->value), 16777216);

  // A segment that keeps no bytes still shows the notice, once until the flag clears.
  auto quiet = std::make_shared<UserSegment>();
  // With flags at 0 the box about a mis-defined segment does not appear, and the start notice
  // comes alone. Base 512 shows as hex 200.
  quiet->flags = 0;
  quiet->base = std::make_shared<SegDef>();
  quiet->base->value = Datum::Number(512);
  p.Clear();
  quiet->WriteData(Datum::Bytes(ByteArray{1}));
  EXPECT_EQ(p.Texts(), Texts{kNoAddress + kBaseLine + "Using initial address $000000000200"});
  quiet->PassReset();
  // Set after the reset so that it holds at the next write. It silences the notice only; the
  // address is still chosen, as lowest shows.
  quiet->didWarn = True;
  p.Clear();
  quiet->WriteData(Datum::Bytes(ByteArray{1}));
  EXPECT_TRUE(p.boxes.empty());
  EXPECT_EQ(N(quiet->lowest->value), 512);
}

TEST_F(Segment, ProgramCounterAssignmentPositionsThenOnlyOffsets) {
  std::string where = "Z00L1";
  // The lambda reads the string by reference, so changing it below shows when the segment asks for
  // a location: at the assignment, not at the write.
  seg->locationSource = [&where] { return FromUtf8(where); };
  seg->size = std::make_shared<SegDef>();
  seg->size->value = Datum::Number(0);
  Pc(4096);
  EXPECT_EQ(U8(seg->location), "Z00L1");
  where = "Z00L2";
  Write({0xA9, 0x01, 0x60});
  EXPECT_EQ(PcNow(), 4099);
  EXPECT_EQ(U8(seg->location), "Z00L1");
  EXPECT_EQ(N(seg->lowest->value), 4096);
  // highest is one past the last byte and prevAdrs is the last byte itself: three bytes from 4096
  // give 4099 and 4098.
  EXPECT_EQ(N(seg->highest->value), 4099);
  EXPECT_EQ(N(seg->prevAdrs), 4098);
  EXPECT_EQ(N(seg->size->value), 3);
  EXPECT_EQ(Names(), Texts{"000000001000"});
  // Address bytes come low byte first: 4099 is 0x1003, so 03 then 10.
  EXPECT_EQ(seg->GetAddress().bytes(), (ByteArray{0x03, 0x10}));
  const SpannedItem& item = *seg;
  EXPECT_EQ(N(item.LowestValue()), 4096);
  EXPECT_EQ(N(item.HighestValue()), 4099);

  // A later assignment moves the counter, not the bytes.
  Pc(8192);
  // The bytes continue at 4099, so the counter now runs 4093 ahead of the write address. One more
  // byte moves both, to 8193 and 4100.
  EXPECT_EQ(PcNow(), 8192);
  EXPECT_EQ(seg->GetAddress().bytes(), (ByteArray{0x03, 0x10}));
  Write({0xEA});
  EXPECT_EQ(PcNow(), 8193);
  EXPECT_EQ(Names(), Texts{"000000001000"});
  EXPECT_EQ(Bytes(0), (Ints{0xA9, 0x01, 0x60, 0xEA}));
  EXPECT_EQ(N(seg->highest->value), 4100);

  // Assigning the counter it already reads removes the offset (it reads the
  // write address); assigning it once more brings the offset back.
  Pc(8193);
  EXPECT_EQ(PcNow(), 4100);
  EXPECT_EQ(seg->VirtualPCs->count(), 0);
  Pc(8193);
  EXPECT_EQ(PcNow(), 8193);
  Pc(9000);
  EXPECT_EQ(PcNow(), 9000);
  Pc(9000);
  EXPECT_EQ(PcNow(), 4100);
  Pc(4100);  // the write address itself: nothing kept
  EXPECT_EQ(seg->VirtualPCs->count(), 0);

  // An undefined address makes the counter undefined until the next assignment.
  seg->SetNowPC(Datum::Null());
  EXPECT_TRUE(seg->NowPC().IsNull());
  Write({0x00});
  EXPECT_TRUE(seg->NowPC().IsNull());
  // An undefined counter does not stop the write: the byte is appended at the real write address.
  EXPECT_EQ(Bytes(0), (Ints{0xA9, 0x01, 0x60, 0xEA, 0x00}));
  Pc(0x2000);
  EXPECT_EQ(PcNow(), 0x2000);
  EXPECT_TRUE(p.boxes.empty());
  EXPECT_EQ(seg->value(), 5);
  EXPECT_EQ(seg->GetValue().errorBytes(), 5);
}

TEST_F(Segment, PassResetUnpositionsAndKeepsSpans) {
  seg->locationSource = [] { return Text(u"Z01L5"); };
  // -1 stands for no address from a finished pass. A pass that wrote bytes leaves its lowest
  // address here, 4096 further down.
  EXPECT_EQ(seg->DefValue(), -1);
  Pc(4096);
  Write({1, 2, 3});
  seg->PassReset();
  EXPECT_TRUE(seg->GetAddress().IsNull());
  EXPECT_TRUE(seg->NowPC().IsNull());
  EXPECT_EQ(U8(seg->location), "Z01L5");  // read, so noted again
  seg->PassReset();
  EXPECT_EQ(U8(seg->location), "");
  EXPECT_EQ(seg->DefValue(), -1);  // the pass in between wrote nothing
  EXPECT_TRUE(seg->lowest->value.IsNull());
  EXPECT_EQ(Names(), Texts{"000000001000"});
  EXPECT_EQ(Counts(), Ints{0});
  EXPECT_EQ(seg->value(), 0);

  Pc(4096);
  Write({4});
  seg->PassReset();
  EXPECT_EQ(seg->DefValue(), 4096);
  EXPECT_EQ(N(seg->highest->prev), 4097);
  EXPECT_TRUE(p.boxes.empty());

  // Released twice because the second call must be harmless. The calls that follow run on an
  // emptied segment and must come back with message boxes.
  seg->Release();
  seg->Release();
  EXPECT_EQ(seg->DefValue(), -1);
  seg->PassReset();
  seg->WriteData(Datum::Bytes(ByteArray{1}));
  EXPECT_EQ(p.Texts(), (Texts{"No segment lowest", "Generating data in mis-defined segment \"\"",
                              "Lost span list", "Set segment address fail!"}));
}

TEST_F(Segment, SetAddressIntoAnEmptySegmentPositionsAtTheNewSpan) {
  EXPECT_EQ(N(seg->SetAddress(Datum::Number(4096))), 4096);
  EXPECT_EQ(PcNow(), 4096);
  EXPECT_EQ(seg->GetAddress().bytes(), (ByteArray{0x00, 0x10}));
  Write({7});
  EXPECT_EQ(Names(), Texts{"000000001000"});
  EXPECT_EQ(Bytes(0), Ints{7});
  // Bytes and found values are read as numbers; a fractional address is the byte it falls in.
  EXPECT_EQ(N(seg->SetAddress(Datum::Bytes(ByteArray{0x02, 0x10}))), 4098);
  EXPECT_EQ(N(seg->SetAddress(Datum::Number(4099.75))), 4099);
  EXPECT_TRUE(p.boxes.empty());
}

TEST_F(Segment, SpanClosesAt32KWhenNothingFollows) {
  Pc(0);
  WriteRun(32768);
  // The following span is opened as soon as the first one reaches 32768 bytes, before there is
  // anything to put in it.
  EXPECT_EQ(Counts(), (Ints{32768, 0}));
  WriteRun(1);
  EXPECT_EQ(Names(), (Texts{"000000000000", "000000008000"}));
  EXPECT_EQ(Counts(), (Ints{32768, 1}));
  EXPECT_EQ(Span(0)->Item(32767), 255);
  EXPECT_EQ(PcNow(), 32769);
  EXPECT_TRUE(p.boxes.empty());
}

TEST_F(Segment, ItemCrossing32KIsWrittenWhole) {
  Pc(0);
  seg->WriteData(Datum::ErrorBytes(32767));
  Write({1, 2, 3});
  // The item starts at 32767, one byte short of the limit, and is not split: the span ends at
  // 32770, so the next one starts at 0x8002.
  EXPECT_EQ(Counts(), (Ints{32770, 0}));
  Write({4});
  EXPECT_EQ(Names(), (Texts{"000000000000", "000000008002"}));
  EXPECT_EQ(Counts(), (Ints{32770, 1}));
  EXPECT_EQ(Span(0)->Item(0), 63);  // ErrorValue
  EXPECT_EQ(Span(0)->Item(32769), 3);
  EXPECT_EQ(Bytes(1), Ints{4});
  EXPECT_TRUE(p.boxes.empty());
}

TEST_F(Segment, ItemReachingIntoAWrittenSpanReplacesItsFirstBytes) {
  Pc(0x1000);
  Write({1, 2, 3});
  seg->SetAddress(Datum::Number(0x1010));
  Write({10, 11, 12, 13});
  EXPECT_EQ(Names(), (Texts{"000000001000", "000000001010"}));
  seg->SetAddress(Datum::Number(0x100E));
  // Only two bytes fit between 0x100E and the span at 0x1010. They form a span of their own, and
  // the other two replace 10 and 11 at the start of the next. The rewind is reported because the
  // last byte written was at 0x1013.
  Write({20, 21, 22, 23});
  EXPECT_EQ(p.Texts(), Texts{"Rewind in generating segment '' at address $00000000100E"});
  EXPECT_EQ(Names(), (Texts{"000000001000", "00000000100E", "000000001010"}));
  EXPECT_EQ(Bytes(0), (Ints{1, 2, 3}));
  EXPECT_EQ(Bytes(1), (Ints{20, 21}));
  EXPECT_EQ(Bytes(2), (Ints{22, 23, 12, 13}));
  EXPECT_EQ(PcNow(), 0x1012);
}

// Items of every size go on at the end, in the buffer they find or in a
// grown one; an item over the last bytes written replaces them and appends
// the rest.
TEST_F(Segment, ItemsOfEverySizeGoOnAtTheEnd) {
  Pc(0x1000);
  Ints want;
  for (int i = 0; i < 40; ++i) {
    const auto b = static_cast<std::uint8_t>(i);
    switch (i % 3) {
      case 0:
        Write({b});
        want.insert(want.end(), {i});
        break;
      case 1:
        Write({b, 0xEE});
        want.insert(want.end(), {i, 0xEE});
        break;
      default:
        Write({b, 1, 2, 3, 4});
        want.insert(want.end(), {i, 1, 2, 3, 4});
        break;
    }
  }
  EXPECT_EQ(Bytes(0), want);
  // The items of one, two and five bytes add up to 14 + 26 + 65 = 105 bytes, so end is 0x1069. The
  // three bytes written at 0x1067 replace two and append one, which leaves the counter at end + 1.
  const double end = 0x1000 + static_cast<double>(want.size());
  seg->SetAddress(Datum::Number(end - 2));
  Write({0xA1, 0xA2, 0xA3});
  want.resize(want.size() - 2);
  want.insert(want.end(), {0xA1, 0xA2, 0xA3});
  EXPECT_EQ(Bytes(0), want);
  EXPECT_EQ(seg->value(), static_cast<std::int32_t>(want.size()));
  EXPECT_EQ(PcNow(), end + 1);
  EXPECT_EQ(p.Texts(), Texts{"Rewind in generating segment '' at address $" + U8(FastHex(end - 2))});
}

TEST_F(Segment, RewindWarnsOnceAndReplacesTheBytes) {
  seg->ReName(u"CODE");
  Pc(0x1000);
  Write({1, 2, 3, 4});
  seg->SetAddress(Datum::Number(0x1001));
  Write({9});
  // These go on from 0x1002 after the 9, so the address rises again and no further rewind is
  // reported.
  Write({8, 7});  // all bytes fall on bytes already there: nothing appended
  seg->SetAddress(Datum::Number(0x1000));
  Write({6});
  EXPECT_EQ(p.Texts(), (Texts{"Rewind in generating segment 'CODE' at address $000000001001",
                              "Rewind in generating segment 'CODE' at address $000000001000"}));
  EXPECT_EQ(Bytes(0), (Ints{6, 9, 8, 7}));
  EXPECT_EQ(seg->value(), 4);
  // Without the rewind warning first, the over-write warning shows.
  seg->didWarn = False;
  // With no previous address there is no step back to detect, so the over-write check gets its
  // turn. It reports the first byte, at 0x1001, and stays silent for the second.
  seg->prevAdrs = Datum::Null();
  p.Clear();
  Write({5});
  Write({4});
  EXPECT_EQ(p.Texts(), Texts{"Over-writing data in segment 'CODE' at address $000000001001"});
  EXPECT_EQ(Bytes(0), (Ints{6, 5, 4, 7}));
}

TEST_F(Segment, ReserveStartsANewSpanAfterTheGap) {
  Pc(4096);
  Write({1, 2, 3});
  const Datum at = seg->GetAddress();
  // Reserving here means reading the write address and setting it farther on: 4099 + 10 is 4109,
  // hex 100D. The gap belongs to no span.
  EXPECT_EQ(N(seg->SetAddress(Datum::Number(BytesToDouble(at) + 10))), 4109);
  EXPECT_EQ(PcNow(), 4109);
  Write({4});
  EXPECT_EQ(Names(), (Texts{"000000001000", "00000000100D"}));
  EXPECT_EQ(Bytes(0), (Ints{1, 2, 3}));
  EXPECT_EQ(Bytes(1), Ints{4});
  EXPECT_EQ(N(seg->highest->value), 4110);

  // Next pass: the same program reuses both spans; a longer gap moves the empty span up.
  seg->PassReset();
  Pc(4096);
  Write({1, 2, 3});
  seg->SetAddress(Datum::Number(4099 + 12));
  Write({5});
  EXPECT_EQ(Names(), (Texts{"000000001000", "00000000100F"}));
  EXPECT_EQ(Bytes(1), Ints{5});
  EXPECT_TRUE(p.boxes.empty());
}

TEST_F(Segment, ReserveRightAfterPositioningBeforeTheFirstSpan) {
  LastPass({{0x1000, 1}});
  Pc(0x0F00);  // below the first span of the last pass
  EXPECT_EQ(PcNow(), 0x0F00);
  const Datum at = seg->GetAddress();
  ASSERT_TRUE(at.IsBytes());
  EXPECT_EQ(at.bytes(), (ByteArray{0x00, 0x0F}));
  // Nothing was written at 0x0F00, so moving on by five must leave no span there, and lowest must
  // be the address of the first byte stored.
  EXPECT_EQ(N(seg->SetAddress(Datum::Number(BytesToDouble(at) + 5))), 0x0F05);
  Write({2});
  EXPECT_EQ(Names(), (Texts{"000000000F05", "000000001000"}));
  EXPECT_EQ(Bytes(0), Ints{2});
  EXPECT_EQ(N(seg->lowest->value), 0x0F05);
  EXPECT_TRUE(p.boxes.empty());
}

TEST_F(Segment, EmptyNextSpanIsMovedToFitTheBuffer) {
  LastPass({{0, 100}, {200, 1}});  // capacity 128 at 0
  EXPECT_EQ(Names(), (Texts{"000000000000", "0000000000C8"}));
  Pc(0);
  // The first buffer holds 128 bytes. The empty span at 200 is pulled down to 128, hex 80, so that
  // it meets the buffer's end, and takes the remaining 122.
  seg->WriteData(Datum::ErrorBytes(250));
  EXPECT_EQ(Names(), (Texts{"000000000000", "000000000080"}));
  EXPECT_EQ(Counts(), (Ints{128, 122}));
  EXPECT_EQ(Span(0)->CountX(), 128);
  EXPECT_EQ(PcNow(), 250);
  EXPECT_TRUE(p.boxes.empty());
}

TEST_F(Segment, EmptyNextSpanIsMovedUpOrDropped) {
  LastPass({{0, 100}, {0x70, 1}, {0x90, 1}});
  EXPECT_EQ(Names(), (Texts{"000000000000", "000000000070", "000000000090"}));
  Pc(0);
  // The 120 bytes run past the empty span at 0x70. It moves to 0x80, where the 128 byte buffer
  // ends, which is still below the span at 0x90.
  seg->WriteData(Datum::ErrorBytes(120));
  EXPECT_EQ(Names(), (Texts{"000000000000", "000000000080", "000000000090"}));
  EXPECT_EQ(Counts(), (Ints{120, 0, 0}));

  // When the buffer reaches the span after the next one, the next one goes.
  auto other = std::make_shared<UserSegment>();
  // The helpers work on seg, so the new segment is swapped in for them.
  std::swap(seg, other);
  LastPass({{0, 100}, {0x70, 1}, {0x78, 1}});
  Pc(0);
  // Here the buffer would end at 0x80, beyond the span at 0x78, so there is no place left for the
  // one at 0x70. The 120 bytes end exactly at 0x78, and the next byte goes into that span.
  seg->WriteData(Datum::ErrorBytes(120));
  Write({3});
  EXPECT_EQ(Names(), (Texts{"000000000000", "000000000078"}));
  EXPECT_EQ(Counts(), (Ints{120, 1}));
  EXPECT_EQ(Bytes(1), Ints{3});
  EXPECT_TRUE(p.boxes.empty());
}

TEST_F(Segment, FreshSpanBeforeAnEmptySpanKeepsItsOwnAddress) {
  LastPass({{0x1000, 1}, {0x1010, 1}});
  Pc(0x0FFE);
  // Two bytes fit below 0x1000 and get a new span. The other two fill the kept span, which stays
  // at its address.
  Write({10, 11, 12, 13});
  EXPECT_EQ(Names(), (Texts{"000000000FFE", "000000001000", "000000001010"}));
  EXPECT_EQ(Bytes(0), (Ints{10, 11}));
  EXPECT_EQ(Bytes(1), (Ints{12, 13}));
  EXPECT_EQ(Counts(), (Ints{2, 2, 0}));
  EXPECT_EQ(PcNow(), 0x1002);
  EXPECT_TRUE(p.boxes.empty());
}

TEST_F(Segment, HugeRoomIsReportedOncePerPass) {
  LastPass({{0, 1}, {0x10000, 1}});
  for (int pass = 0; pass < 2; ++pass) {
    // LastPass has already begun a new pass, so only the second round needs a reset. The box
    // coming back then shows that the reset rearms the report.
    if (pass) seg->PassReset();
    p.Clear();
    Pc(0);
    WriteRun(3);
    EXPECT_EQ(p.Texts(), Texts{"Huge span detected in segment"});
  }
}

TEST_F(Segment, AddressesOutsideTheKeyRangeAreRefused) {
  seg->ReName(u"DATA");
  EXPECT_TRUE(seg->SetAddress(Datum::Number(-1)).IsNull());
  // This is 2^48, the first address that no longer fits the twelve hex digits of a span name.
  EXPECT_TRUE(seg->SetAddress(Datum::Number(281474976710656.0)).IsNull());
  seg->SetNowPC(Datum::Number(NAN));
  EXPECT_EQ(p.Texts(), (Texts{"Address out of range for segment 'DATA': -1",
                              "Address out of range for segment 'DATA': 281474976710656",
                              "Address out of range for segment 'DATA': NaN"}));
  EXPECT_TRUE(seg->NowPC().IsNull());
  EXPECT_EQ(seg->Spans->count(), 0);

  p.Clear();
  Pc(281474976710654.0);
  Write({1, 2, 3});
  // Three bytes from 2^48 - 2 would put the last one at 2^48, so the item is refused whole and
  // lowest stays undefined. Two bytes fit, and the counter may then read 2^48, one past the end.
  EXPECT_EQ(p.Texts(), Texts{"Address out of range for segment 'DATA': 281474976710656"});
  EXPECT_TRUE(seg->lowest->value.IsNull());
  Write({1, 2});
  EXPECT_EQ(Names(), Texts{"FFFFFFFFFFFE"});
  EXPECT_EQ(Bytes(0), (Ints{1, 2}));
  EXPECT_EQ(PcNow(), 281474976710656.0);
}

TEST_F(Segment, WideAddressesDoNotOverflow) {
  seg->size = std::make_shared<SegDef>();
  seg->size->value = Datum::Number(0);
  Pc(0);
  Write({1});
  seg->SetAddress(Datum::Number(1099511627776.0));  // 2^40
  Write({2, 3});
  EXPECT_EQ(Names(), (Texts{"000000000000", "010000000000"}));
  // The size runs from the lowest address to one past the highest, gaps included: 2^40 + 2, though
  // only three bytes were written.
  EXPECT_EQ(N(seg->size->value), 1099511627778.0);
  EXPECT_EQ(PcNow(), 1099511627778.0);
  EXPECT_TRUE(seg->GetAddress().IsNull());  // does not fit two bytes
  seg->addressSize8 = 6;
  EXPECT_EQ(seg->GetAddress().bytes(), (ByteArray{2, 0, 0, 0, 0, 1}));
  EXPECT_TRUE(p.boxes.empty());
}

TEST_F(Segment, NullItemTakesItsByteAndTheAddressesStayRight) {
  Pc(0);
  seg->WriteData(Datum::ErrorBytes(32767));
  // A null item stores nothing but still moves the address by one, from 32767 to 32768. The next
  // byte therefore needs a span of its own at 0x8000, or it would sit one address too low. An
  // empty item further down moves nothing.
  seg->WriteData(Datum::Null());
  EXPECT_EQ(p.Texts(), Texts{"Adding nothing to span"});
  EXPECT_EQ(PcNow(), 32768);
  Write({9});
  EXPECT_EQ(Names(), (Texts{"000000000000", "000000008000"}));
  EXPECT_EQ(Counts(), (Ints{32767, 1}));
  EXPECT_EQ(PcNow(), 32769);
  seg->WriteData(Datum::Empty());
  EXPECT_EQ(PcNow(), 32769);
}

TEST_F(Segment, SegmentWithoutStoredDataOnlyCounts) {
  seg->flags = 0;
  Write({1, 2});
  EXPECT_EQ(p.Texts(), Texts{kNoAddress + kBaseLine + "Using initial address $000000000000"});
  seg->SetAddress(Datum::Number(0));
  Write({3});
  EXPECT_EQ(p.boxes.size(), 1u);  // no rewind or over-write warning
  // The byte written again at 0 leaves the address at 1, so 32767 more items fill the span to
  // exactly 32768.
  WriteRun(32767);
  EXPECT_EQ(Counts(), (Ints{32768, 0}));
  EXPECT_EQ(Bytes(0)[0], 3);        // the first span of the first pass stores
  EXPECT_EQ(Span(1)->fakeSize, 2);  // a span made when one fills only counts
  WriteRun(5);
  EXPECT_EQ(Span(1)->value(), 5);
  EXPECT_EQ(Span(1)->fakeSize, 8);

  seg->PassReset();
  // After the reset the first span only counts as well: it tracks a size without keeping bytes, so
  // its first item reads 0 below although 1 was written.
  EXPECT_EQ(Span(0)->fakeSize, 2);
  Pc(0);
  Write({1, 2});
  EXPECT_EQ(Span(0)->value(), 2);
  EXPECT_EQ(Span(0)->Item(0), 0);
  EXPECT_EQ(seg->value(), 2);
}

// The program counter that places bytes, reserves them or is read (by a
// label, an operand) must lie in the CPU's space, 0 up to limit: outside,
// once a pass, a report that counts as a generation error. The write
// position itself may pass 64 KiB.
TEST_F(Segment, ProgramCounterOutsideTheSpaceIsReportedOncePerPass) {
  struct Case {
    const char* what;
    // The lambdas hold the fixture, not a segment, so each run acts on the segment that the loop
    // has just put into seg.
    std::function<void()> run;
    std::string where;  // the address reported, "" for no report
  };
  // What counts is the last byte placed. Six bytes from 0xFFFA end at 0xFFFF and pass; three from
  // 0xFFFE reach 0x10000. After one byte at 0xFFF0, reserving 0xF ends at 0xFFFF, and 0x10 goes
  // one too far. Negative counters come second in a run because a first assignment would be an
  // address, which may not be below 0.
  const std::vector<Case> cases = {
      {"up to the last address", [this] { Pc(0xFFFA); Write({1, 2, 3, 4, 5, 6}); }, ""},
      {"a write across the end", [this] { Pc(0xFFFE); Write({1, 2, 3}); }, "$10000"},
      {"read at the end", [this] { Pc(0xFFFF); Write({1}); seg->NowPC(); }, "$10000"},
      {"read beyond", [this] { Pc(0x12345); seg->NowPC(); }, "$12345"},
      {"a reserve across the end",
       [this] { Pc(0xFFF0); Write({1}); EXPECT_TRUE(seg->Reserve(0x10)); }, "$10000"},
      {"a reserve up to the end", [this] { Pc(0xFFF0); Write({1}); seg->Reserve(0xF); }, ""},
      {"below 0", [this] { Pc(0x10); Write({1}); Pc(-2); Write({2}); }, "-$2"},
      {"twice in one pass",
       [this] { Pc(0xFFFF); Write({1, 2}); Write({3}); seg->NowPC(); Pc(-1); Write({4}); },
       "$10000"},
      {"the write position beyond 64 KiB",
       [this] {
         Pc(0x1000);
         seg->WriteData(Datum::ErrorBytes(0x8000));
         seg->WriteData(Datum::ErrorBytes(0x7000));
         // The two blocks end at write position 0x10000. The counter is moved back before anything
         // reads or uses it there, or a report would follow.
         Pc(0x0800);
         Write({1});
         EXPECT_TRUE(seg->Reserve(6));
         Write({2});
         EXPECT_EQ(PcNow(), 0x0808);
         // The byte written after the move lands at 0x10000 and makes the second span 0x7001 long.
         // Reserving six then puts the last byte at 0x10007, while the counter goes 0x0800 + 1 + 6
         // + 1 = 0x0808.
         EXPECT_EQ(Names(), (Texts{"000000001000", "000000009000", "000000010007"}));
         EXPECT_EQ(Counts(), (Ints{0x8000, 0x7001, 1}));
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seg = std::make_shared<UserSegment>();
    seg->ReName(u"CODE");
    int counted = 0;
    seg->countGenError = [&counted] { ++counted; };
    RunGuard run;
    // The second pass repeats the same steps and must give the same single report, so the reset
    // has to clear whatever holds back repeats. Text and count are emptied each time to compare
    // one pass alone.
    for (int pass = 1; pass <= 2; ++pass) {
      run.info.Clear();
      counted = 0;
      c.run();
      EXPECT_EQ(U8(run.info.text()),
                c.where.empty() ? std::string()
                                : "Error: Program counter " + c.where +
                                      " outside the address space of segment 'CODE' (up to $FFFF)\r\n( at  )\r\n");
      EXPECT_EQ(counted, c.where.empty() ? 0 : 1);
      seg->PassReset();
    }
  }
  // These reports go to the information box; none may come up as a message box.
  EXPECT_EQ(p.Texts(), Texts{});
}

TEST_F(Segment, FailedAddIsReportedAndTheAddressMovesOn) {
  RunGuard run;
  seg->ReName(u"CODE");
  Pc(0x10);
  // A number is not an item of bytes, so adding it fails and is reported twice, in a message box
  // and in the information box. The address still moves on by one, and the next byte starts its
  // span at 0x11.
  seg->WriteData(Datum::Number(5));
  EXPECT_EQ(p.Texts(), Texts{"Don't know how to add Double to span"});
  EXPECT_EQ(U8(run.info.text()), "GRUMF: (Memory?) Error adding data to segmentCODE\r\n( at  )\r\n");
  EXPECT_EQ(PcNow(), 0x11);
  Write({1});
  EXPECT_EQ(Names(), Texts{"000000000011"});
  EXPECT_EQ(Bytes(0), Ints{1});
}

TEST_F(Segment, SegmentsTreeSumsSpannedSizesAndResetsThem) {
  auto tree = std::make_shared<ScopeRoot>();
  tree->Init(u"Segments", std::make_shared<NameRule>(), nullptr);
  auto unused = std::make_shared<UserSegment>();
  unused->ReName(u"BSS");
  ASSERT_EQ(tree->root->List()->Add(seg, True), 0);
  ASSERT_EQ(tree->root->List()->Add(unused), 1);
  Pc(4096);
  seg->WriteData(Datum::ErrorBytes(256));
  // The segment that was never written adds nothing to the sum.
  EXPECT_EQ(tree->root->SumNode(), 256.0);
  tree->root->ResetNode();
  EXPECT_TRUE(seg->NowPC().IsNull());
  EXPECT_EQ(tree->root->SumNode(), 0.0);
  // Resetting the root reaches the segment's own pass reset: its lowest address has become the
  // value of the finished pass.
  EXPECT_EQ(seg->DefValue(), 4096);
  tree->Release();
}

}  // namespace
}  // namespace kl
