/*
 * Writes output files from segments filled by hand and checks their bytes, the message boxes and
 * the dialog's state. Fresh builds a dialog and registry, Write and AddSegment fill the segments,
 * and Generate sets the name, format and finished flag before it calls WriteGenFile. The files go
 * to a scratch directory, which Read and Files inspect afterwards. GenSpanTest adds overlapping
 * spans, and a format that no file name in these tests selects.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app_fixture.h"
#include "engine/engine_test_util.h"

namespace kl {
namespace {

using test::CompileTest;
using test::ScratchDir;
using test::Strings;
using test::U8;
using test::WriteAt;
using Bytes = std::vector<int>;

struct Span {
  double adrs;
  Bytes bytes;
};

class GenTest : public CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    Fresh();
  }
  // A new dialog with a registry after the first pass reset.
  void Fresh() {
    // Destroying the old dialog clears the registry globals, so InitMeta on the new one starts
    // with none of the earlier segments.
    dlg.reset();
    dlg = std::make_unique<Compile>(view);
    ASSERT_EQ(dlg->InitMeta(), True);
    gState->SetPass(1);
    gState->PassReset();
    // InitMeta alone leaves Segment null. The pass reset supplies it, and the tests write through
    // it without a check of their own.
    ASSERT_TRUE(gState->Segment);
  }

  static void Write(UserSegment& seg, const std::vector<Span>& spans) {
    for (const Span& s : spans) {
      ByteArray b;
      for (int v : s.bytes) b.push_back(static_cast<std::uint8_t>(v));
      WriteAt(seg, s.adrs, b);
    }
  }
  // A second root segment, as a segment directive would make it.
  UserSegmentRef AddSegment(const Text& name) {
    auto seg = std::make_shared<UserSegment>();
    seg->ReName(name);
    auto tree = As<ScopeRoot>(gNameTrees->Item(Text(u"Segments")));
    // Add returns the index of the new entry, so a result of 0 or more means that the segment was
    // taken.
    EXPECT_GE(tree->root->List()->Add(seg, True), 0);
    return seg;
  }
  void Generate(const std::string& name) {
    // An empty name stays empty here. Passing it to dir.Spec would turn "no output asked for" into
    // a path.
    dlg->cmdGenName = name.empty() ? Text() : dir.Spec(name);
    dlg->genFormat = GenFormatFor(dlg->cmdGenName);
    // WriteGenFile does nothing until the compile counts as finished, and no pass is run here to
    // get it there.
    CompileProbe::SetFinished(*dlg, true);
    dlg->WriteGenFile();
  }
  Bytes Read(const std::string& name) const {
    std::ifstream in(dir.path() / name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    Bytes r;
    // The cast to unsigned char comes before the widening to int. Where char is signed, 0xEA would
    // otherwise arrive as a negative number and match no expected byte.
    for (std::istreambuf_iterator<char> it(in), end; it != end; ++it)
      r.push_back(static_cast<unsigned char>(*it));
    return r;
  }
  Strings Files() const {
    Strings r;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
      if (e.is_regular_file()) r.push_back(std::filesystem::relative(e.path(), dir.path()).string());
    // Directory iteration has no fixed order, so the names are sorted. Expected lists must be
    // sorted too.
    std::sort(r.begin(), r.end());
    return r;
  }
  std::string Report() const {
    for (const auto& b : platform.boxes)
      if (b.hasTitle && b.title == u"Generation Complete") return U8(b.text);
    // This text equals no report, so a missing box shows up as a plain mismatch.
    return "<no report>";
  }

  ScratchDir dir;
};

TEST(GenFormat, ByTheTextFromTheLastFullStop) {
  // Upper and lower case are alike. In "dir.prg/out" the text from the last full stop is
  // ".prg/out", which is no known ending and gives 0, while "d/x.y.prg" ends in ".prg" and gives
  // 0x42.
  const std::pair<TextView, std::int32_t> rows[] = {
      {u"out.prg", 0x42}, {u"OUT.PRG", 0x42},   {u"a.Dat", 0x02}, {u"x.com", 0x40},
      {u"x.bin", 0},      {u"out", 0},          {u".prg", 0x42},  {u"dir.prg/out", 0},
      {u"a.b\\c", 0},     {u"d/x.y.prg", 0x42}, {u"", 0},
  };
  for (auto& [name, code] : rows) EXPECT_EQ(GenFormatFor(name), code) << U8(name);
}

TEST_F(GenTest, Layouts) {
  struct Case {
    const char* what;
    std::string name;
    std::vector<Span> seg0;
    std::vector<Span> seg1;  // a second segment when not empty
    std::vector<std::pair<std::string, Bytes>> files;
  };
  const Bytes prog = {0xA9, 0x01, 0x60};
  // Addresses are written low byte first: 2049 is 0x0801, so 01 08. In "fill", 4098 and 4099 were
  // never written and become 255. In "two prg" the second segment follows the first directly,
  // without address or fill, while "two dat" and "two raw" put -0 and -1 before the full stop or
  // at the end of the name. In "address cut", 70000 is 0x11170 and only the low 16 bits remain,
  // giving 70 11.
  const std::vector<Case> cases = {
      {"prg", "out.prg", {{2049, prog}}, {}, {{"out.prg", {0x01, 0x08, 0xA9, 0x01, 0x60}}}},
      {"com", "out.com", {{2049, prog}}, {}, {{"out.com", prog}}},
      {"raw", "out.bin", {{2049, prog}}, {}, {{"out.bin", prog}}},
      {"dat", "out.dat", {{2049, prog}}, {}, {{"out.dat", {0x01, 0x08, 0xA9, 0x01, 0x60}}}},
      {"fill", "out.prg", {{4096, {1, 2}}, {4100, {3}}}, {}, {{"out.prg", {0x00, 0x10, 1, 2, 255, 255, 3}}}},
      {"two dat",
       "out.dat",
       {{2049, prog}},
       {{4096, {0xEA}}},
       {{"out-0.dat", {0x01, 0x08, 0xA9, 0x01, 0x60}}, {"out-1.dat", {0x00, 0x10, 0xEA}}}},
      {"two prg",
       "out.prg",
       {{2049, prog}},
       {{4096, {0xEA}}},
       {{"out.prg", {0x01, 0x08, 0xA9, 0x01, 0x60, 0xEA}}}},
      {"two raw", "out", {{2049, prog}}, {{4096, {0xEA}}}, {{"out-0", prog}, {"out-1", {0xEA}}}},
      {"no dot", "out", {{2049, prog}}, {}, {{"out", prog}}},
      {"dot first", ".prg", {{2049, prog}}, {}, {{".prg", {0x01, 0x08, 0xA9, 0x01, 0x60}}}},
      {"dot in folder", "dir.x/out", {{2049, prog}}, {}, {{"dir.x/out", prog}}},
      {"address cut", "out.prg", {{70000, {0xEA}}}, {}, {{"out.prg", {0x70, 0x11, 0xEA}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    // This removes the scratch directory itself as well. The next line creates it again together
    // with dir.x, which the "dot in folder" case needs.
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path() / "dir.x");
    Write(*gState->Segment, c.seg0);
    if (!c.seg1.empty()) Write(*AddSegment(u"second"), c.seg1);
    // Drops boxes from the setup, so the size check below counts only what Generate showed.
    platform.Clear();
    Generate(c.name);
    Strings expected;
    for (auto& [file, bytes] : c.files) {
      expected.push_back(file);
      EXPECT_EQ(Read(file), bytes) << file;
    }
    std::sort(expected.begin(), expected.end());
    // Comparing the whole listing also catches a file that should not have been written, such as
    // "out.dat" beside "out-0.dat".
    EXPECT_EQ(Files(), expected);
    // Must be fatal, because the message of the next check reads the first text.
    ASSERT_FALSE(platform.boxes.empty());
    EXPECT_EQ(platform.boxes.size(), 1u) << platform.Texts()[0];
    EXPECT_TRUE(dlg->generated());
  }
}

TEST_F(GenTest, ReportAndDialogState) {
  Write(*gState->Segment, {{2049, {0xA9, 0x01, 0x60}}});
  Generate("out.prg");
  // Two address bytes and three program bytes make 5.
  EXPECT_EQ(Report(), "out.prg = 5 bytes\r\n");
  EXPECT_EQ(view.Box(CompileBox::Pass), "Gen");
  EXPECT_EQ(view.Box(CompileBox::Filename), "out.prg");
  EXPECT_EQ(view.Box(CompileBox::FileDepth), "1");
  EXPECT_EQ(U8(view.caption), "Writing file(s)...");
  EXPECT_DOUBLE_EQ(view.progress[CompileBar::Outer], 1.0);
}

TEST_F(GenTest, TwoFilesAreReportedEach) {
  Write(*gState->Segment, {{2049, {0xA9, 0x01, 0x60}}});
  Write(*AddSegment(u"b"), {{4096, {0xEA}}});
  Generate("out.dat");
  EXPECT_EQ(Report(), "out-0.dat = 5 bytes\r\nout-1.dat = 3 bytes\r\n");
}

TEST_F(GenTest, NothingToWrite) {
  // Without a name the call ends silently. With a name and only empty segments it shows a message,
  // and still creates no file.
  Generate("");
  EXPECT_EQ(platform.Texts(), Strings{});
  Generate("out.prg");
  EXPECT_EQ(platform.Texts(), Strings{"No generate files to write (all segments empty)."});
  EXPECT_EQ(Files(), Strings{});
  EXPECT_FALSE(dlg->generated());
}

TEST_F(GenTest, OnlyWhenFinishedAndNotStopped) {
  Write(*gState->Segment, {{2049, {0xEA}}});
  dlg->cmdGenName = dir.Spec("out.prg");
  // The first call finds the compile unfinished, the second finds it finished but stopped.
  // Generate would set the finished flag itself, so it is not used here.
  dlg->WriteGenFile();
  CompileProbe::SetFinished(*dlg, true);
  CompileProbe::SetStopped(*dlg, true);
  dlg->WriteGenFile();
  EXPECT_EQ(Files(), Strings{});
  EXPECT_EQ(platform.Texts(), Strings{});
}

TEST_F(GenTest, SpanLeftEmptyByAnEarlierPassIsSkipped) {
  UserSegment& seg = *gState->Segment;
  Write(seg, {{4096, {1}}, {8192, {2}}});
  // The next pass writes only the upper span: the lower one stays, empty, below the load address.
  seg.PassReset();
  Write(seg, {{8192, {0xEA, 0x60}}});
  Generate("out.prg");
  // The load address comes from the first span that holds bytes, 8192 or 0x2000, and not from the
  // empty one at 4096. Two address bytes and two data bytes make the 4 in the report.
  EXPECT_EQ(Read("out.prg"), (Bytes{0x00, 0x20, 0xEA, 0x60}));
  EXPECT_EQ(Report(), "out.prg = 4 bytes\r\n");
  EXPECT_EQ(platform.boxes.size(), 1u);
}

TEST_F(GenTest, GapWiderThanTheAddressSpaceIsRefused) {
  // After the byte at 0 the next address is 1, so the gap is 100000 - 1 = 99999 bytes, and 100000
  // is $186A0. The segment ends at the gap, but the byte already written stays and is reported.
  Write(*gState->Segment, {{0, {1}}, {100000, {2}}});
  Generate("out.bin");
  EXPECT_EQ(platform.Texts(),
            (Strings{"Gap of 99999 bytes before address $0000000186A0 in segment 0 is larger than "
                     "the address space",
                     "out.bin = 1 bytes\r\n"}));
  EXPECT_EQ(Read("out.bin"), Bytes{1});
}

TEST_F(GenTest, FileThatCannotBeCreated) {
  Write(*gState->Segment, {{2049, {0xEA}}});
  Write(*AddSegment(u"b"), {{4096, {0x60}}});
  // The folder "missing" does not exist, so opening fails. No ends the run, and segment 1
  // therefore gets neither a message nor a report line.
  platform.Script({MsgAnswer::No});
  Generate("missing/out.dat");
  const std::string name = U8(dir.Spec("missing/out-0.dat"));
  EXPECT_EQ(platform.Texts(), (Strings{"Failed to open write file for segment 0:\r\n" + name +
                                           "\r\nContinue with next segment?",
                                       "out-0.dat = could not open for write\r\n"}));
  EXPECT_FALSE(dlg->generated());
}

TEST_F(GenTest, CancelInsideTheWritersYieldClosesTheFileAndReports) {
  Write(*gState->Segment, {{2049, {0xEA}}});
  Write(*AddSegment(u"b"), {{4096, {0x60}}});
  // Runs while WriteGenFile is still on the stack. A cancel that released the registry at once
  // would take the segments from under the writer.
  platform.onDoEvents = [this] {
    dlg->ClickCancel();
    // The registry stays until the writer has returned.
    EXPECT_TRUE(gState);
  };
  Generate("out.dat");
  // The first file is complete with two address bytes and one data byte. The second segment is not
  // begun.
  EXPECT_EQ(Files(), Strings{"out-0.dat"});
  EXPECT_EQ(Report(), "out-0.dat = 3 bytes\r\n");
  EXPECT_EQ(view.Box(CompileBox::FileDepth), "0");
  // By the time WriteGenFile returns, the cancel has been carried out: the registry is released
  // and the window hidden.
  EXPECT_FALSE(gState);
  EXPECT_FALSE(gNameTrees);
  EXPECT_TRUE(view.hidden);
}

}  // namespace
}  // namespace kl

namespace kl {
namespace {

class GenSpanTest : public GenTest {
 protected:
  // A span added as it stands, overlapping what is there.
  static void AddRawSpan(UserSegment& seg, double adrs, const ByteArray& bytes) {
    // Adds to the span list directly. The overlap has to remain a separate span for the writer to
    // meet it.
    auto span = std::make_shared<MetaSpan>(FastHex(adrs));
    span->Add(Datum::Bytes(bytes));
    ASSERT_GE(seg.Spans->Add(span, True), 0);
  }
};

TEST_F(GenSpanTest, RewindWithinTheWrittenDataIsRecoveredOnYes) {
  for (MsgAnswer answer : {MsgAnswer::Yes, MsgAnswer::No}) {
    SCOPED_TRACE(answer == MsgAnswer::Yes ? "Yes" : "No");
    // The raw span stays in the segment, so each answer needs a new registry.
    Fresh();
    UserSegment& seg = *gState->Segment;
    Write(seg, {{4096, {1, 2, 3, 4}}});
    AddRawSpan(seg, 4098, ByteArray{9, 9});
    platform.Clear();
    platform.Script({answer});
    Generate("out.prg");
    // The file position after the first span is 4100, and the raw span starts at 4098. Yes goes
    // back two bytes and replaces 3, 4 with 9, 9. No leaves the first span as written.
    EXPECT_EQ(platform.Texts()[0], "Rewind detected! Recovery seems possible.\r\nAttempt recovery?");
    EXPECT_EQ(Read("out.prg"),
              answer == MsgAnswer::Yes ? (Bytes{0x00, 0x10, 1, 2, 9, 9}) : (Bytes{0x00, 0x10, 1, 2, 3, 4}));
  }
}

TEST_F(GenSpanTest, SpanHeadersBeforeEveryDiscontiguousRun) {
  Write(*gState->Segment, {{4096, {1, 2}}, {4098, {5}}, {4100, {3}}});
  dlg->cmdGenName = dir.Spec("out.bin");
  // The header width sits above the three low bits, so the value is 2 + 16 = 18. It is set by hand
  // because ".bin" selects 0.
  dlg->genFormat = 2 | (2 * 8);  // 2 address bytes, 2-byte span headers
  CompileProbe::SetFinished(*dlg, true);
  dlg->WriteGenFile();
  // After the load address 00 10 comes the header of the run at 4096. The span at 4098 continues
  // that run and gets none. 4100 is 0x1004 and starts a new run, so 04 10 04 10 precedes the 3,
  // and the hole at 4099 is not filled.
  EXPECT_EQ(Read("out.bin"), (Bytes{0x00, 0x10, 0x00, 0x10, 1, 2, 5, 0x04, 0x10, 0x04, 0x10, 3}));
}

}  // namespace
}  // namespace kl
