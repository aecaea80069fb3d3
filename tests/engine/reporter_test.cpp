/*
 * Tests ReportMsg, which turns a level into a prefix, adds the source location and writes the
 * result to the sink that gInfoBox points at. The thresholds come from boxes in gState, so the
 * fixture fills them and sets an active source before each test. A serious level is also stored in
 * errAbort, which the tests read back.
 */
#include "engine/reporter.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/platform.h"
#include "engine_test_util.h"

namespace kl {
namespace {

using test::U8;

class ReporterTest : public test::StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    // The compile dialog's settings.
    gState->grumfFactor->SetValue(Datum::Integer(10000));
    gState->cryFactor->SetValue(Datum::Integer(1000));
    gState->warnFactor->SetValue(Datum::Integer(0));
    gState->errAbort->SetValue(Datum::Integer(0));
    auto node = std::make_shared<SourceNode>();
    node->NameBase = u"Z00";
    node->Line = 12;
    node->Column = 1;
    set().ActSource = node;
    gInfoBox = &box;
  }
  void TearDown() override {
    // gInfoBox points at a member of this fixture, so it is cleared before that member is
    // destroyed.
    gInfoBox = nullptr;
    StateTest::TearDown();
  }
  std::string Shown() const { return U8(box.text()); }
  double ErrAbort() const { return BoxNumber(gState->errAbort.get()); }

  StringSink box;
};

TEST_F(ReporterTest, PrefixByLevel) {
  struct Case {
    std::int32_t level;
    const char* prefix;
  } cases[] = {
      {11000, "GRUMF: "},
      {10000, "GRUMF: "},
      {9999, "Error: "},
      {1100, "Error: "},
      {1000, "Error: "},
      {999, "Shame: "},
      {1, "Shame: "},
      {0, "Warning: "},
      {-10, "Warning: "},
      {-5000, "Warning: "},
      {std::numeric_limits<std::int32_t>::min(), "Warning: "},
  };
  // A level equal to a threshold belongs to the higher group: 10000 is GRUMF, 9999 is Error.
  // Levels of 0 and below are warnings, down to the smallest 32-bit value, which has no positive
  // counterpart in 32 bits.
  for (const auto& c : cases) {
    box.Clear();
    ReportMsg(u"Got empty line", c.level);
    EXPECT_EQ(Shown(), std::string(c.prefix) + "Got empty line\r\n( at Z00LC )\r\n") << c.level;
  }
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(ReporterTest, WarningsBelowTheCutOffAreDropped) {
  gState->warnFactor->SetValue(Datum::Integer(20));
  // The cut-off is compared with the level without its sign: 10 is below 20 and dropped, while -20
  // just reaches it and is written.
  ReportMsg(u"Whitespace before instruction is required", -10);
  EXPECT_EQ(Shown(), "");
  ReportMsg(u"Assigning value to Label!", -20);
  EXPECT_EQ(Shown(), "Warning: Assigning value to Label!\r\n( at Z00LC )\r\n");
  ReportMsg(u"Got empty line", 10);  // faults are never cut off
  EXPECT_EQ(
      Shown(),
      "Warning: Assigning value to Label!\r\n( at Z00LC )\r\nShame: Got empty line\r\n( at Z00LC )\r\n");
}

TEST_F(ReporterTest, ErrAbortKeepsTheLastSeriousLevel) {
  ReportMsg(u"Instruction in column 1 required", 1100);
  EXPECT_EQ(ErrAbort(), 1100);
  // 50 and -20 lie below the cryFactor of 1000 and leave errAbort alone. The later 10000 replaces
  // 11000, so it is the last serious level that stays and not the highest.
  ReportMsg(u"Division by zero in /", 50);
  ReportMsg(u"Assigning value to Label!", -20);
  EXPECT_EQ(ErrAbort(), 1100);
  ReportMsg(u"Suffix after lonely identifier is required", 11000);
  EXPECT_EQ(ErrAbort(), 11000);
  ReportMsg(u"(Memory?) Error adding data to segment", 10000);
  EXPECT_EQ(ErrAbort(), 10000);
}

TEST_F(ReporterTest, LocationAndSeeAlso) {
  set().ActSource->Line = 31;
  set().ActSource->Column = 5;
  ReportMsg(u"Found 'ELSE' after a previous (unconditional) ELSE;\r\nSkipping this block of code.", 50,
            u"Z00L3");
  EXPECT_EQ(Shown(),
            "Shame: Found 'ELSE' after a previous (unconditional) ELSE;\r\nSkipping this block of code.\r\n"
            "( at Z00L1FK5; see also Z00L3 )\r\n");
}

TEST_F(ReporterTest, EmptyTextStillGivesTwoLines) {
  ReportMsg(Text(), 1100);
  EXPECT_EQ(Shown(), "Error: \r\n( at Z00LC )\r\n");
}

TEST_F(ReporterTest, NoActiveSourceLeavesTheLocationEmpty) {
  set().ActSource.reset();
  ReportMsg(u"Got empty line", 10);
  EXPECT_EQ(Shown(), "Shame: Got empty line\r\n( at  )\r\n");
}

TEST_F(ReporterTest, UnsetThresholdsCompareAsZero) {
  auto fresh = std::make_shared<MetaState>();
  fresh->source->ActSource = set().ActSource;
  gState->Release();
  gState = fresh;
  // The factors of a fresh state are Empty and read as 0, so level 1 already reaches the highest
  // group. Level 0 is still a warning, although it equals the thresholds too.
  ReportMsg(u"a", 1);
  ReportMsg(u"b", 0);
  ReportMsg(u"c", -1100);
  EXPECT_EQ(Shown(),
            "GRUMF: a\r\n( at Z00LC )\r\nWarning: b\r\n( at Z00LC )\r\nWarning: c\r\n( at Z00LC )\r\n");
}

TEST_F(ReporterTest, NothingToWriteTo) {
  gInfoBox = nullptr;
  ReportMsg(u"Got empty line", 10);
  gState->Release();
  gState.reset();
  gInfoBox = &box;
  ReportMsg(u"Got empty line", 10);  // no run state: thresholds 0, no location
  EXPECT_EQ(Shown(), "GRUMF: Got empty line\r\n( at  )\r\n");
  EXPECT_TRUE(platform.boxes.empty());
}

}  // namespace
}  // namespace kl
