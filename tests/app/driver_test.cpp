#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app_fixture.h"
#include "defs/cpu.h"
#include "defs/meta_flavor.h"
#include "engine/engine_test_util.h"
#include "engine/meta_scanner.h"

namespace kl {
namespace {

using test::CompileTest;
using test::LineHook;
using test::ScratchDir;
using test::Strings;
using test::U8;

// Counts that the stand-in leaves for a pass.
struct PassCounts {
  std::int32_t fwd = 0;
  std::int32_t phase = 0;
};

class DriverTest : public CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    LineHook() = [this](Text& line, std::int32_t from) { Statement(line, from); };
  }

  // Compiles one statement: up to and including a ":"; "BAD" fails the line.
  void Statement(Text& line, std::int32_t from) {
    const std::string s = U8(TextView(line).substr(static_cast<size_t>(from - 1)));
    compiled.push_back(s);
    handed.push_back({U8(line), from});
    const std::int32_t pass = gState->PassNumber();
    if (auto it = counts.find(pass); it != counts.end()) {
      gParser->ForwardRefs = it->second.fwd;
      gParser->PhaseErrors = it->second.phase;
    } else if (!counts.empty()) {
      gParser->ForwardRefs = counts.rbegin()->second.fwd;
      gParser->PhaseErrors = counts.rbegin()->second.phase;
    }
    if (emitBytes) {
      UserSegment& seg = *gState->Segment;
      if (seg.GetAddress().IsNull()) seg.SetAddress(Datum::Number(4096));
      seg.WriteData(Datum::Bytes(ByteArray{0xEA}));
    }
    if (s.rfind("BAD", 0) == 0) {
      gParser->BadLine = True;
      return;
    }
    const size_t colon = s.find(':');
    gParser->EndIndex = colon == std::string::npos ? static_cast<std::int32_t>(line.size()) + 1
                                                   : from + static_cast<std::int32_t>(colon) + 1;
  }

  void Source(const std::string& text) { dlg->cmdSrc = dir.Write("main.asm", text); }
  static std::string Lines(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "L" + std::to_string(i) + "\r\n";
    return s;
  }
  // A box without a title is listed by its text, so result boxes and plain messages can be
  // compared in one ordered list.
  Strings Titles() const {
    Strings r;
    for (const auto& b : platform.boxes) r.push_back(b.hasTitle ? U8(b.title) : U8(b.text));
    return r;
  }
  int Count(const std::string& title) const {
    auto t = Titles();
    return static_cast<int>(std::count(t.begin(), t.end(), title));
  }
  // Sets the ticks only and runs no handler; a dialog that already waits goes on only when the
  // test also calls ClickAutoLine or another click.
  void Auto(bool lines, bool passes) {
    view.checked[CompileControl::AutoLine] = lines;
    view.checked[CompileControl::AutoPass] = passes;
  }

  ScratchDir dir;
  Strings compiled;
  std::vector<std::pair<std::string, std::int32_t>> handed;  // the line and where the statement began
  std::map<std::int32_t, PassCounts> counts;
  // When set, each statement writes one byte, so that the run has data to put into an output file.
  bool emitBytes = false;
};

TEST_F(DriverTest, OnePassWithoutForwardReferences) {
  Source(" NOP\r\n RTS\r\n");
  Auto(true, false);
  dlg->Activate();
  EXPECT_EQ(compiled, (Strings{" NOP", " RTS"}));
  ASSERT_EQ(platform.boxes.size(), 1u);
  const auto& box = platform.boxes[0];
  EXPECT_TRUE(box.hasTitle);
  EXPECT_EQ(U8(box.title), "Pass 1 Results");
  EXPECT_EQ(U8(box.text),
            "6 user identifiers: \r\n"
            "    0 undefined;    0 forward references;\r\n"
            "    0 referenced (6 not)\r\n"
            "0 data generation errors.\r\n"
            "0-byte spanned size of 1 root segments");
  EXPECT_TRUE(dlg->finished());
  EXPECT_TRUE(dlg->complete());
  EXPECT_TRUE(dlg->stopped());
  EXPECT_TRUE(view.enabled[CompileControl::OK]);
  EXPECT_TRUE(view.IsDefault(CompileControl::OK));
  EXPECT_FALSE(view.enabled[CompileControl::Cancel]);
  EXPECT_FALSE(view.enabled[CompileControl::NextLine]);
  EXPECT_FALSE(view.enabled[CompileControl::NextPass]);
  EXPECT_FALSE(view.enabled[CompileControl::AutoLine]);
  EXPECT_FALSE(view.enabled[CompileControl::AutoPass]);
  EXPECT_EQ(view.Box(CompileBox::Pass), "1");
  EXPECT_EQ(view.Box(CompileBox::Filename), "main.asm");
  EXPECT_NE(view.Box(CompileBox::Dump).find("8 user namespaces:"), std::string::npos);
  // The registry has to outlive the end of the run for this check; it is released by ClickOK
  // below.
  EXPECT_EQ(U8(gState->source->Files->Item(0)->Name()), U8(dlg->cmdSrc));
  dlg->ClickOK();
  EXPECT_TRUE(view.hidden);
  EXPECT_FALSE(gState);
}

// Pass 1 reports one forward reference and pass 2 none, so the single line is compiled twice and
// the run completes without a question. The size is 1 byte, not 2, as it covers the last pass
// alone.
TEST_F(DriverTest, ForwardReferenceTakesASecondPassWithoutAsking) {
  Source(" LDA later\r\n");
  Auto(true, true);
  counts = {{1, {1, 0}}, {2, {0, 0}}};
  emitBytes = true;
  dlg->cmdGenName = dir.Spec("out.prg");
  dlg->genFormat = GenFormatFor(dlg->cmdGenName);
  dlg->Activate();
  EXPECT_EQ(compiled, (Strings{" LDA later", " LDA later"}));
  // Automatic passes show only the result of the last one.
  EXPECT_EQ(Titles(), (Strings{"Pass 2 Results", "Generation Complete"}));
  EXPECT_EQ(U8(platform.boxes[0].text),
            "6 user identifiers: \r\n"
            "    0 undefined;    0 changed references;\r\n"
            "    0 referenced (6 not)\r\n"
            "0 data generation errors.\r\n"
            "1-byte spanned size of 1 root segments");
  EXPECT_TRUE(dlg->complete());
  EXPECT_TRUE(dlg->generated());
}

// Pass 2 repeats the count of pass 1, so the driver asks. The count of one undefined name is
// planted with no such name in the trees, which is why the check 6 against 6 + 1 reports an error
// first. Ending here leaves the run finished but not complete, and the output is still generated.
TEST_F(DriverTest, NoAfterNoProgressStillWritesTheOutput) {
  Source(" LDA never\r\n");
  Auto(true, true);
  counts = {{1, {1, 0}}};
  emitBytes = true;
  dlg->cmdGenName = dir.Spec("out.com");
  dlg->genFormat = GenFormatFor(dlg->cmdGenName);
  dlg->Activate();
  EXPECT_EQ(compiled.size(), 2u);
  EXPECT_EQ(Titles(),
            (Strings{"Pass 2 Results", "Internal error: all 6 not equal 6 defined + 1 undefined.",
                     "Undefined symbol(s) still remain.\r\nTry another pass?", "Generation Complete"}));
  EXPECT_EQ(platform.boxes[2].buttons, MsgButtons::YesNo);
  EXPECT_EQ(platform.boxes[2].defaultButton, MsgAnswer::No);
  EXPECT_TRUE(dlg->finished());
  EXPECT_FALSE(dlg->complete());
  EXPECT_TRUE(dlg->generated());
}

// The pass number moves to 2 as soon as pass 1 ends, not when Next Pass is clicked. Until that
// click the driver is in passWait and compiles nothing.
TEST_F(DriverTest, ManualPassesWaitForNextPass) {
  Source(" LDA later\r\n");
  Auto(true, false);
  counts = {{1, {1, 0}}, {2, {0, 0}}};
  dlg->Activate();
  EXPECT_TRUE(dlg->passWait());
  EXPECT_EQ(Count("Pass 1 Results"), 1);
  EXPECT_TRUE(view.enabled[CompileControl::NextPass]);
  EXPECT_TRUE(view.IsDefault(CompileControl::NextPass));
  EXPECT_FALSE(view.enabled[CompileControl::NextLine]);
  EXPECT_EQ(gState->PassNumber(), 2);
  dlg->ClickNextLine();  // not while a pass waits
  EXPECT_EQ(compiled.size(), 1u);
  dlg->ClickNextPass();
  EXPECT_EQ(compiled.size(), 2u);
  EXPECT_TRUE(dlg->finished());
  EXPECT_EQ(Count("Pass 2 Results"), 1);
}

// The pass decision against the previous pass.
TEST_F(DriverTest, PassDecision) {
  // The counts of the pass just ended, then those of the pass before it. In the row "first pass"
  // lastFwd is -1, and one open reference leads to another pass unasked; the same reference
  // against a previous count of 1 raises the question.
  struct Row {
    const char* what;
    double fwd, phase, gen, size;
    double lastFwd, lastPhase, lastGen, lastSize;
    MsgAnswer answer;  // to the question, when asked
    const char* question;
    bool finished;
  };
  const Row rows[] = {
      {"all zero", 0, 0, 0, 0, -1, 0, 0, 0, MsgAnswer::No, nullptr, true},
      {"first pass", 1, 0, 0, 0, -1, 0, 0, 0, MsgAnswer::No, nullptr, false},
      {"fewer generation errors", 1, 0, 2, 0, 1, 0, 3, 0, MsgAnswer::No, nullptr, false},
      {"fewer references and errors", 1, 0, 0, 0, 1, 1, 0, 0, MsgAnswer::No, nullptr, false},
      {"larger size", 1, 0, 0, 4, 1, 0, 0, 3, MsgAnswer::No, nullptr, false},
      {"undefined, No", 1, 0, 0, 0, 1, 0, 0, 0, MsgAnswer::No, "Undefined symbol(s) still remain.", true},
      {"undefined, Yes", 1, 0, 0, 0, 1, 0, 0, 0, MsgAnswer::Yes, "Undefined symbol(s) still remain.", false},
      {"undefined first", 1, 2, 3, 0, 1, 2, 3, 0, MsgAnswer::No, "Undefined symbol(s) still remain.", true},
      {"inconsistent", 0, 2, 3, 0, 0, 2, 3, 0, MsgAnswer::No, "Identifier(s) seem not consistantly defined.",
       true},
      {"generation", 0, 0, 3, 0, 0, 0, 3, 0, MsgAnswer::No, "Generation error(s) seem unrecoverable.", true},
      // A negative count must not cancel out an error.
      {"sum zero", -1, 1, 0, 0, -1, 1, 0, 0, MsgAnswer::Yes, "Undefined symbol(s) still remain.", false},
  };
  // No line is compiled here: the state is built by hand and FinishPass is called on its own. The
  // rows with several errors fix the order of the questions: undefined symbols come before
  // inconsistent identifiers, and those before generation errors.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The old dialog goes first. The assignment alone would build the new one while the old one is
    // still alive, and both work on the same globals.
    dlg.reset();
    dlg = std::make_unique<Compile>(view);
    ASSERT_EQ(dlg->InitMeta(), True);
    gState->SetPass(1);
    gState->PassReset();
    // The spanned size cannot be planted like the counts, so it is made of real bytes from address
    // 0: a size of 4 takes four writes, and 4 against the previous 3 counts as progress.
    for (int i = 0; i < r.size; ++i) {
      if (i == 0) gState->Segment->SetAddress(Datum::Number(0));
      gState->Segment->WriteData(Datum::Bytes(ByteArray{0}));
    }
    gParser->ForwardRefs = static_cast<std::int32_t>(r.fwd);
    gParser->PhaseErrors = static_cast<std::int32_t>(r.phase);
    gState->GenErrors->SetValue(Datum::Number(r.gen));
    CompileProbe::SetLast(*dlg, r.lastFwd, r.lastPhase, r.lastGen, r.lastSize);
    test::RecordingPlatform rp;  // answers of one row only
    // The result box (and the count check when references are open) come first.
    if (r.fwd != 0)
      rp.Script({MsgAnswer::OK, MsgAnswer::OK, r.answer});
    else
      rp.Script({MsgAnswer::OK, r.answer});
    dlg->FinishPass();
    std::string asked;
    int results = 0;
    // Only the question has Yes and No buttons, so it is told from the result box and the count
    // check by its buttons.
    for (const auto& b : rp.boxes) {
      if (b.buttons == MsgButtons::YesNo) asked = U8(b.text);
      if (b.hasTitle && b.title == u"Pass 1 Results") ++results;
    }
    EXPECT_EQ(asked, r.question ? std::string(r.question) + "\r\nTry another pass?" : std::string());
    EXPECT_EQ(dlg->finished(), r.finished);
    const bool another = !r.finished;
    EXPECT_EQ(gState->PassNumber(), another ? 2 : 1);
    EXPECT_EQ(results, 1);
    // Completion depends on the counts alone; a No to the question finishes the run without
    // completing it.
    EXPECT_EQ(dlg->complete(), r.fwd == 0 && r.phase == 0 && r.gen == 0);
  }
}

// The line box is updated and events are processed at every eleventh line: 25 lines yield at 11
// and 22, and the end of the file shows 25 without a yield. The first entry is the box being set
// to an empty text.
TEST_F(DriverTest, YieldScheduleInAutomaticMode) {
  Source(Lines(25));
  Auto(true, false);
  platform.onDoEvents = [this] { view.log.push_back("yield"); };
  dlg->Activate();
  EXPECT_EQ(compiled.size(), 25u);
  EXPECT_EQ(view.log, (Strings{"line ", "line 11", "yield", "line 22", "yield", "line 25"}));
}

TEST_F(DriverTest, IncludeDepthChangeShowsProgressInTheNextTurn) {
  const Text inc = dir.Write("inc.asm", "I1\r\nI2\r\n");
  Source("L1\r\nINCLUDE\r\nL3\r\n");
  Auto(true, false);
  LineHook() = [this, inc](Text& line, std::int32_t from) {
    Statement(line, from);
    if (line == u"INCLUDE") {
      SourceSet& set = *gState->source;
      set.OpenFile(set.AddFile(inc), set.ActSource->LocationName());
      gScanner->source = set.ActSource;
    }
  };
  dlg->Activate();
  EXPECT_EQ(compiled, (Strings{"L1", "INCLUDE", "I1", "I2", "L3"}));
  // The first turn in the include shows the progress (I1); so does each end
  // of a file read while counting down, and the first turn back at depth 0.
  EXPECT_EQ(view.log, (Strings{"line ", "line 1", "line 2", "line 3"}));
}

TEST_F(DriverTest, StepModeCompilesOneLinePerClick) {
  Source("A\r\n\r\n\r\nB\r\nC\r\n");
  Auto(false, false);
  dlg->Activate();
  EXPECT_EQ(compiled, Strings{"A"});
  EXPECT_TRUE(view.IsDefault(CompileControl::NextLine));
  EXPECT_EQ(view.log, (Strings{"line ", "line 1"}));
  dlg->ClickNextLine();
  EXPECT_EQ(compiled, (Strings{"A", "B"}));
  EXPECT_EQ(view.log, (Strings{"line ", "line 1", "line 2", "line 3", "line 4"}));
  dlg->ClickNextLine();
  EXPECT_EQ(compiled, (Strings{"A", "B", "C"}));
  EXPECT_FALSE(dlg->finished());
  dlg->ClickNextLine();
  EXPECT_TRUE(dlg->finished());
  EXPECT_EQ(compiled.size(), 3u);
  dlg->ClickNextLine();
  EXPECT_EQ(compiled.size(), 3u);
}

// Activate compiles the first line and waits; the handler then runs the other four within the one
// call.
TEST_F(DriverTest, TickingAutomaticLinesRunsTheRestOfThePass) {
  Source(Lines(5));
  Auto(false, false);
  dlg->Activate();
  EXPECT_EQ(compiled.size(), 1u);
  view.checked[CompileControl::AutoLine] = true;
  dlg->ClickAutoLine();
  EXPECT_EQ(compiled.size(), 5u);
  EXPECT_TRUE(dlg->finished());
}

TEST_F(DriverTest, StatementsOfOneLine) {
  Source("A:B:C\r\nX:BAD:Y\r\nZ\r\n");
  Auto(true, false);
  dlg->Activate();
  EXPECT_EQ(compiled, (Strings{"A:B:C", "B:C", "C", "X:BAD:Y", "BAD:Y", "Z"}));
  // Each statement gets the whole line and where it begins: a line is never
  // cut (and so copied) once per statement.
  using Handed = std::vector<std::pair<std::string, std::int32_t>>;
  EXPECT_EQ(handed, (Handed{{"A:B:C", 1}, {"A:B:C", 3}, {"A:B:C", 5}, {"X:BAD:Y", 1}, {"X:BAD:Y", 3}, {"Z", 1}}));
}

TEST_F(DriverTest, AStatementThatReadsOnIntoTheNextLineGoesOnThere) {
  Source("LONGER:/*\r\nB*/:C\r\nD\r\n");
  Auto(true, false);
  LineHook() = [this](Text& line, std::int32_t from) {
    const bool opens = TextView(line).substr(static_cast<size_t>(from - 1)) == u"/*";
    Statement(line, from);
    if (opens) {
      // A comment that goes on: the next line becomes the text, and the
      // statement ends behind "*/:" in it, before where it began in the first.
      gState->source->ActSource->GetLine(line);
      gParser->EndIndex = 5;
    }
  };
  dlg->Activate();
  EXPECT_EQ(compiled, (Strings{"LONGER:/*", "/*", "C", "D"}));
}

TEST_F(DriverTest, CancelInsideAYield) {
  Source(Lines(30));
  Auto(true, false);
  dlg->cmdGenName = dir.Spec("out.prg");
  emitBytes = true;
  bool alive = false;
  platform.onDoEvents = [&] {
    dlg->ClickCancel();
    alive = gState != nullptr;
  };
  dlg->Activate();
  EXPECT_EQ(compiled.size(), 11u);
  EXPECT_TRUE(alive);  // the registry goes only once the loop has returned
  EXPECT_FALSE(gState);
  EXPECT_FALSE(gNameTrees);
  EXPECT_TRUE(view.hidden);
  EXPECT_TRUE(dlg->stopped());
  EXPECT_EQ(Titles(), Strings{});
  dlg->ClickNextLine();
  dlg->ClickAutoLine();
  EXPECT_EQ(compiled.size(), 11u);
}

TEST_F(DriverTest, FrameCloseInsideAYield) {
  Source(Lines(30));
  Auto(true, false);
  int yields = 0;
  platform.onDoEvents = [&] {
    if (++yields == 2) dlg->FrameClose();
  };
  dlg->Activate();
  EXPECT_EQ(compiled.size(), 22u);
  EXPECT_EQ(yields, 2);
  EXPECT_FALSE(gState);
  EXPECT_FALSE(gParser);
  EXPECT_TRUE(dlg->stopped());
  EXPECT_EQ(Titles(), Strings{});
}

TEST_F(DriverTest, NextLineInsideAYieldEndsThePassOnce) {
  Source(Lines(12));
  Auto(true, false);
  counts = {{1, {1, 0}}};
  bool once = false;
  platform.onDoEvents = [&] {
    // The nested calls may yield themselves, and the clicks are meant for the first yield only.
    if (once) return;
    once = true;
    view.checked[CompileControl::AutoLine] = false;
    dlg->ClickAutoLine();
    dlg->ClickNextLine();  // line 12
    dlg->ClickNextLine();  // the end of the file: the pass ends
  };
  dlg->Activate();
  EXPECT_EQ(compiled.size(), 12u);
  EXPECT_EQ(Count("Pass 1 Results"), 1);
  EXPECT_EQ(Count("Expected something for actSource"), 0);
  EXPECT_TRUE(dlg->passWait());
  EXPECT_EQ(gState->PassNumber(), 2);
}

// The macro takes the place of the file altogether: "ignored.asm" is never added to the source
// files, so its absence does no harm. The last line "B" is compiled although no line end follows
// it.
TEST_F(DriverTest, TestTextIsCompiledInsteadOfTheSource) {
  auto mac = std::make_shared<UserMacro>();
  mac->SetName(u"MacTest");
  mac->value = u"A\r\nB";
  dlg->macTest = mac;
  dlg->cmdSrc = u"ignored.asm";
  Auto(true, false);
  dlg->Activate();
  EXPECT_EQ(compiled, (Strings{"A", "B"}));
  EXPECT_EQ(view.Box(CompileBox::Filename), "*Macro*");
  EXPECT_TRUE(dlg->finished());
  EXPECT_EQ(gState->source->Files->count(), 0);
}

// The statement does emit a byte, so it is the emptied output name that keeps a generation message
// away. The warning comes before the pass, which runs as usual.
TEST_F(DriverTest, WildCardsDropTheOutput) {
  Source("A\r\n");
  Auto(true, false);
  emitBytes = true;
  dlg->cmdGenName = dir.Spec("o?.prg");
  dlg->Activate();
  EXPECT_EQ(Titles(), (Strings{"Output filename(s) contain wild cards!\r\nNo output files will be generated.",
                               "Pass 1 Results"}));
  EXPECT_TRUE(dlg->cmdGenName.empty());
  EXPECT_TRUE(dlg->finished());
}

TEST(CompileFolder, NamesAndFolders) {
  struct Case {
    const char16_t* spec;
    const char16_t* folder;    // FolderOf
    const char16_t* absolute;  // AbsoluteIn("/start", spec)
  };
  const Case cases[] = {
      {u"main.asm", u"", u"/start/main.asm"},
      {u"proj/main.asm", u"proj", u"/start/proj/main.asm"},
      {u"/p/q/main.asm", u"/p/q", u"/p/q/main.asm"},
      {u"/main.asm", u"/", u"/main.asm"},
      {u"../up/m.asm", u"../up", u"/start/../up/m.asm"},
      {u"a\\b.asm", u"", u"/start/a\\b.asm"},  // "\\" is no folder separator here
      {u"", u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.spec));
    EXPECT_EQ(U8(FolderOf(c.spec)), U8(c.folder));
    EXPECT_EQ(U8(AbsoluteIn(u"/start", c.spec)), U8(c.absolute));
  }
  EXPECT_EQ(U8(AbsoluteIn(u"/", u"x.prg")), "/x.prg");
  EXPECT_EQ(U8(AbsoluteIn(u"/start/", u"x.prg")), "/start/x.prg");
}

// A compile in another folder than the current one: names are made absolute
// first, the main source's folder is current while it runs, and the one
// before comes back with the release.
TEST_F(DriverTest, TheMainSourcesFolderIsCurrentDuringTheCompile) {
  std::filesystem::create_directories(dir.path() / "proj");
  dir.Write("proj/main.asm", "A\r\n");
  const auto before = std::filesystem::current_path();
  std::filesystem::path during;
  LineHook() = [&](Text& line, std::int32_t) {
    during = std::filesystem::current_path();
    gParser->EndIndex = static_cast<std::int32_t>(line.size()) + 1;
  };
  std::filesystem::current_path(dir.path());
  dlg->cmdSrc = u"proj/main.asm";
  dlg->cmdGenName = u"out.prg";
  Auto(true, false);
  dlg->Activate();
  EXPECT_EQ(during, dir.path() / "proj");
  EXPECT_EQ(U8(dlg->cmdSrc), U8(dir.Spec("proj/main.asm")));
  EXPECT_EQ(U8(dlg->cmdGenName), U8(dir.Spec("out.prg")));
  EXPECT_TRUE(dlg->finished());
  dlg->ClickOK();
  EXPECT_EQ(std::filesystem::current_path(), dir.path());
  std::filesystem::current_path(before);
}

// The run stops before any statement is compiled. The failed open gives two messages, a general
// one and one that names the file.
TEST_F(DriverTest, MissingSourceAborts) {
  dlg->cmdSrc = dir.Spec("none.asm");
  dlg->Activate();
  EXPECT_EQ(platform.Texts(), (Strings{"OpenFail", "Failed to open main source file: " + U8(dlg->cmdSrc)}));
  EXPECT_TRUE(dlg->stopped());
  EXPECT_FALSE(view.enabled[CompileControl::OK]);
  EXPECT_FALSE(view.enabled[CompileControl::Cancel]);
  EXPECT_TRUE(compiled.empty());
}

// The entry on the nest is Nothing, so closing it cannot succeed. DoAbort has to return all the
// same instead of trying for ever, and the unchanged IndexNest shows that the close did not go
// through.
TEST_F(DriverTest, AbortEndsWhenACloseFails) {
  ASSERT_EQ(dlg->InitMeta(), True);
  SourceSet& set = *gState->source;
  set.SourceNest->Push(Datum::Nothing());
  set.IndexNest = 0;
  dlg->DoAbort();
  EXPECT_TRUE(dlg->stopped());
  EXPECT_EQ(set.IndexNest, 0);
}

// The first argument picks the inner or the outer bar, the others give the fraction, 1 of 4 being
// 0.25. A total of zero or a negative position leaves the bar as it was.
TEST_F(DriverTest, ProgressBars) {
  dlg->ShowProgress(True, 1, 4);
  EXPECT_DOUBLE_EQ(view.progress[CompileBar::Inner], 0.25);
  dlg->ShowProgress(False, 3, 4);
  EXPECT_DOUBLE_EQ(view.progress[CompileBar::Outer], 0.75);
  dlg->ShowProgress(True, 1, 0);
  dlg->ShowProgress(True, -1, 4);
  EXPECT_DOUBLE_EQ(view.progress[CompileBar::Inner], 0.25);
}

}  // namespace
}  // namespace kl

namespace kl {
namespace {

// Three passes over two lines make six statements. Pass 2 has more open references than pass 1,
// two against one, and a third pass follows all the same. With automatic passes on, the result of
// pass 1 is not shown.
TEST_F(DriverTest, TickingAutomaticPassesStartsLaterPassesOnTheirOwn) {
  Source("A\r\nB\r\n");
  Auto(false, false);
  counts = {{1, {1, 0}}, {2, {2, 0}}, {3, {0, 0}}};
  dlg->Activate();
  EXPECT_EQ(compiled, Strings{"A"});
  view.checked[CompileControl::AutoPass] = true;
  view.checked[CompileControl::AutoLine] = true;
  dlg->ClickAutoLine();
  EXPECT_EQ(compiled.size(), 6u);
  EXPECT_TRUE(dlg->finished());
  EXPECT_EQ(gState->PassNumber(), 3);
  EXPECT_EQ(Count("Pass 3 Results"), 1);
  EXPECT_EQ(Count("Pass 1 Results"), 0);
}

// No compile loop is running between two clicks, so the registry can go within ClickCancel itself,
// unlike a cancel inside a yield.
TEST_F(DriverTest, CancelBetweenLinesReleasesAtOnce) {
  Source("A\r\nB\r\n");
  Auto(false, false);
  dlg->Activate();
  dlg->ClickCancel();
  EXPECT_TRUE(view.hidden);
  EXPECT_FALSE(gState);
  EXPECT_FALSE(gNameTrees);
  dlg->ClickNextLine();
  EXPECT_EQ(compiled, Strings{"A"});
}

TEST_F(DriverTest, PassResetWithoutACPU) {
  ASSERT_EQ(dlg->InitMeta(), True);
  gState->SetPass(1);
  // Both the first entry of the CPU list and the current CPU are taken away, so the pass reset has
  // none to fall back on.
  As<UserDatum>(gCPUs->Item(0))->value = Datum::Nothing();
  const CPURef cpu = gCPU;
  gCPU.reset();
  dlg->StartPass();
  EXPECT_EQ(platform.Texts(), Strings{"Fail Pass 1reset"});
  EXPECT_TRUE(dlg->stopped());
  // gCPU is a global, so it is put back before the fixture destroys the dialog.
  gCPU = cpu;
}

}  // namespace
}  // namespace kl

namespace kl {
namespace {

// The count check after the result box, on names a pass left in the trees.
TEST_F(DriverTest, CountCheckOnNamesInUse) {
  struct Row {
    const char* what;
    bool defined, referenced;
    std::int32_t fwd;
    const char* error;  // nullptr: no message
  };
  // The check compares the names in use with the defined ones plus the forward references. An
  // unused name counts on neither side, and an open reference is balanced by fwd at 1. In the last
  // row the name is in use but neither defined nor counted, so the left side is one too high.
  const Row rows[] = {
      {"left from an earlier pass", false, false, 0, nullptr},
      {"an open forward reference", false, true, 1, nullptr},
      {"defined and used", true, true, 0, nullptr},
      {"referenced, not counted", false, true, 0,
       "Internal error: all @1 not equal @ defined + 0 undefined."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    dlg.reset();
    dlg = std::make_unique<Compile>(view);
    ASSERT_EQ(dlg->InitMeta(), True);
    gState->SetPass(2);
    auto name = std::make_shared<UserDatum>();
    name->Define(u"flip", Datum::Null(), r.defined ? u"Z00L3" : u"");
    if (r.referenced) name->location = u"Z00L1";
    auto labels = As<ScopeRoot>(gNameTrees->Item(Text(u"Labels")));
    ASSERT_GE(labels->root->List()->Add(name), 0);
    dlg->DumpSym(Text());
    gParser->ForwardRefs = r.fwd;
    test::RecordingPlatform rp;
    dlg->ShowPassResult(0);
    ASSERT_GE(rp.boxes.size(), 1u);
    EXPECT_EQ(U8(rp.boxes[0].title), "Pass 2 Results");
    // The built-in function copies are the other names in use.
    auto functions = As<ScopeRoot>(gNameTrees->Item(Text(u"Functions")));
    ASSERT_TRUE(functions && functions->root && functions->root->List());
    const int builtins = functions->root->List()->count();
    // "@1" stands for the built-in names plus one and "@" for the built-in names alone. "@1" is
    // replaced first, since the search for "@" would otherwise hit it: with six built-ins the text
    // reads "all 7 not equal 6 defined".
    std::string error = r.error ? r.error : "";
    if (auto at = error.find("@1"); at != std::string::npos)
      error.replace(at, 2, std::to_string(builtins + 1));
    if (auto at = error.find('@'); at != std::string::npos) error.replace(at, 1, std::to_string(builtins));
    EXPECT_EQ(rp.boxes.size() > 1 ? U8(rp.boxes[1].text) : std::string(), error);
  }
}

}  // namespace
}  // namespace kl

namespace kl {
namespace {

// At 0 blank lines are free. At 1 every line must be blank, so "A" and "B" are refused with a
// message each. At -1 the blank line between them is the one refused.
TEST_F(DriverTest, BlankLineRules) {
  struct Row {
    std::int32_t setting;
    Strings compiled;
    Strings boxes;
  };
  const Row rows[] = {
      {0, {"A", "B"}, {}},
      {1, {}, {"Blank line required", "Blank line required"}},
      {-1, {"A", "B"}, {"Blank line forbidden"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.setting);
    dlg.reset();
    dlg = std::make_unique<Compile>(view);
    compiled.clear();
    Source("A\r\n\r\nB\r\n");
    // The start is made step by step instead of through Activate, so that the setting can be
    // placed after InitMeta has built the registry and before the first line is read.
    ASSERT_EQ(dlg->InitMeta(), True);
    gState->SetPass(1);
    ASSERT_EQ(gState->source->AddFile(dlg->cmdSrc, u"Kolvane_CommandLine"), 0);
    gFlavor->BlankLine->SetValue(Datum::Integer(static_cast<Int16>(r.setting)));
    Auto(true, false);
    test::RecordingPlatform rp;
    dlg->StartPass();
    dlg->CompileLines();
    EXPECT_EQ(compiled, r.compiled);
    Strings boxes;
    for (const auto& b : rp.boxes)
      if (!b.hasTitle) boxes.push_back(U8(b.text));
    EXPECT_EQ(boxes, r.boxes);
  }
}

// A source of one line is too short for a yield of the compile loop, so the close arrives while
// the output is being written. The file is still finished and reported; its 3 bytes are two more
// than the single byte the statement emitted.
TEST_F(DriverTest, FrameCloseWhileWriting) {
  Source("A\r\n");
  Auto(true, false);
  emitBytes = true;
  dlg->cmdGenName = dir.Spec("out.prg");
  dlg->genFormat = GenFormatFor(dlg->cmdGenName);
  bool alive = false;
  platform.onDoEvents = [&] {
    dlg->FrameClose();
    alive = gNameTrees != nullptr;
  };
  dlg->Activate();
  EXPECT_TRUE(alive);  // the writer finished its span on a registry still there
  EXPECT_FALSE(gState);
  EXPECT_EQ(Titles(), (Strings{"Pass 1 Results", "Generation Complete"}));
  EXPECT_EQ(U8(platform.boxes[1].text), "out.prg = 3 bytes\r\n");
}

}  // namespace
}  // namespace kl
