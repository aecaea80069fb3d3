#include "gui/compile_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/app_fixture.h"
#include "engine/engine_test_util.h"
#include "gui/main_window.h"
#include "gui/qt_text.h"
#include "gui_fixture.h"

namespace kl::gui {
namespace {

using kl::test::LineHook;
using kl::test::RecordingPlatform;
using kl::test::ScratchDir;
using kl::test::Strings;
using kl::test::U8;
using test::Find;
using test::S;
using test::Settle;
using Bytes = std::vector<int>;

std::string Lines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "L" + std::to_string(i) + "\r\n";
  return s;
}

// The stand-in counts a forward reference without a symbol for it, which the
// result box reports.
const char kInternal[] = "Internal error: all 6 not equal 6 defined + 1 undefined.";
// Compared with the box's whole text, so the CR LF inside it counts.
const char kAnother[] = "Undefined symbol(s) still remain.\r\nTry another pass?";

class CompileDialogTest : public ::testing::Test {
 protected:
  // The dialog member is already built when this body runs. That is early enough for the hooks,
  // since nothing is compiled until the dialog is shown.
  CompileDialogTest() {
    SetParserCompileLine(&kl::test::HookedCompileLine);
    LineHook() = [this](Text& line, std::int32_t) { Statement(line); };
    platform.onDoEvents = [this] {
      // Counted before the callback, so onYield sees 1 at the first yield. The Qt events run last,
      // so whatever the callback posts is delivered within the same yield.
      ++yields;
      if (onYield) onYield();
      QCoreApplication::processEvents();
    };
  }
  // The dialog goes first, while the hooks are still in place. The hooks capture this, so they are
  // taken out here in the body, before the members they use are destroyed.
  ~CompileDialogTest() override {
    dlg.reset();
    LineHook() = nullptr;
    SetParserCompileLine(nullptr);
    platform.onDoEvents = nullptr;
  }

  // The stand-in statement compiler: takes the whole line.
  void Statement(Text& line) {
    // The record runs on over passes: three lines compiled in two passes leave six entries.
    compiled.push_back(U8(line));
    // Set again at every line, so each pass ends with one forward reference and a later pass makes
    // no progress over the one before.
    if (forwardRefs) gParser->ForwardRefs = 1;
    if (emitBytes) {
      UserSegment& seg = *gState->Segment;
      // Only the first line sets the address; later bytes follow on from it. 4096 is $1000, which
      // heads the output file as 00 10, low byte first.
      if (seg.GetAddress().IsNull()) seg.SetAddress(Datum::Number(4096));
      seg.WriteData(Datum::Bytes(ByteArray{0xEA}));
    }
    // One past the last character, counted from 1: "L30" gives 4. This marks the line as used up.
    gParser->EndIndex = static_cast<std::int32_t>(line.size()) + 1;
  }

  // Must come before Start, which begins the compile. Without an output name cmdGenName keeps its
  // default, and the format code is worked out from that. The text is taken as Latin-1, one
  // character per byte.
  void TestText(const std::string& text, const std::string& output = "") {
    CompileRequest r;
    r.hasTest = true;
    r.testText = FromLatin1(text);
    if (!output.empty()) r.cmdGenName = dir.Spec(output);
    r.genFormat = FormatCodeFor(r.cmdGenName);
    HandTo(dlg->compile(), r);
  }
  // An alternative to TestText for a source on disk. It sets only the source, so a test that wants
  // output sets cmdGenName and genFormat itself.
  void SourceFile(const std::string& text) { dlg->compile().cmdSrc = dir.Write("main.asm", text); }
  // Shows the dialog and lets it become active.
  void Start() {
    // On return the first line is compiled and the boxes show it; a step test therefore begins its
    // clicks at the second line.
    dlg->show();
    Settle();
  }

  QPushButton* Button(const char* name) { return Find<QPushButton>(*dlg, name); }
  QCheckBox* Check(const char* name) { return Find<QCheckBox>(*dlg, name); }
  std::string Box(const char* name) { return S(Find<QLineEdit>(*dlg, name)->text()); }
  std::string Multi(const char* name) { return S(Find<QPlainTextEdit>(*dlg, name)->toPlainText()); }
  void Click(const char* name) { QTest::mouseClick(Button(name), Qt::LeftButton); }
  bool IsDefault(const char* name) { return Button(name)->isDefault(); }
  // A box without a title is listed by its text, so one list can hold "Pass 2 Results" beside
  // kInternal and kAnother.
  Strings Titles() const {
    Strings r;
    for (const auto& b : platform.boxes) r.push_back(b.hasTitle ? U8(b.title) : U8(b.text));
    return r;
  }
  // Takes a path relative to the scratch folder, such as "start/out.prg". A file that can't be
  // opened gives an empty list, so the comparison fails instead of the test breaking off.
  Bytes Read(const std::string& name) const {
    std::ifstream in(dir.path() / name, std::ios::binary);
    Bytes r;
    // The cast to unsigned char keeps 0xEA at 234; where char is signed it would turn negative and
    // never equal the expected value.
    for (std::istreambuf_iterator<char> it(in), end; it != end; ++it)
      r.push_back(static_cast<unsigned char>(*it));
    return r;
  }
  // The state after the last pass: "OK" is the one button left to press, and neither automatic box
  // can be switched any more.
  void ExpectDone() {
    EXPECT_TRUE(Button("butOK")->isEnabled());
    EXPECT_TRUE(IsDefault("butOK"));
    EXPECT_FALSE(Button("butCancel")->isEnabled());
    EXPECT_FALSE(Button("butNextLine")->isEnabled());
    EXPECT_FALSE(Button("butNextPass")->isEnabled());
    EXPECT_FALSE(Check("chkAutoLine")->isEnabled());
    EXPECT_FALSE(Check("chkAutoPass")->isEnabled());
  }

  // Declared before dlg, as is dir, so both outlive the dialog when the members are destroyed in
  // reverse order.
  RecordingPlatform platform;
  ScratchDir dir;
  // Tests that loop over cases put a new dialog here for each case, so no case inherits check
  // boxes or progress from the one before.
  std::unique_ptr<CompileDialog> dlg = std::make_unique<CompileDialog>();
  Strings compiled;
  bool forwardRefs = false;
  bool emitBytes = false;
  int yields = 0;
  // Runs inside a yield of the compile loop, the place from which a test can interfere with a run
  // under way.
  std::function<void()> onYield;
};

TEST_F(CompileDialogTest, ControlsAtTheStart) {
  EXPECT_EQ(S(dlg->windowTitle()), "Compiling...");
  EXPECT_TRUE(dlg->isModal());
  EXPECT_FALSE(dlg->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(dlg->windowFlags() & Qt::WindowMaximizeButtonHint);
  for (const char* c : {"chkAutoPass", "chkAutoLine"}) {
    EXPECT_EQ(S(Check(c)->text()), "Automatic");
    EXPECT_FALSE(Check(c)->isChecked());
    EXPECT_TRUE(Check(c)->isEnabled());
  }
  EXPECT_EQ(S(Button("butNextPass")->text()), "Next Pass >>");
  EXPECT_EQ(S(Button("butNextLine")->text()), "Next Line >>");
  EXPECT_EQ(S(Button("butOK")->text()), "OK");
  EXPECT_EQ(S(Button("butCancel")->text()), "Cancel");
  EXPECT_TRUE(Button("butNextPass")->isEnabled());
  EXPECT_TRUE(IsDefault("butNextLine"));
  EXPECT_FALSE(IsDefault("butNextPass"));
  EXPECT_FALSE(Button("butOK")->isEnabled());
  EXPECT_TRUE(Button("butCancel")->isEnabled());
  for (const char* b : {"edPass", "edFilename", "edFileDepth", "edLine"}) {
    EXPECT_EQ(Box(b), "") << b;
    EXPECT_TRUE(Find<QLineEdit>(*dlg, b)->isReadOnly()) << b;
  }
  EXPECT_EQ(Multi("edInfo"), "");
  EXPECT_EQ(Multi("edDump"), "");
  auto* inner = Find<ProgressFrame>(*dlg, "lblInner");
  auto* outer = Find<ProgressFrame>(*dlg, "lblOuter");
  // Before any compile the bars stand at fixed fractions, about 0.80 and 0.28, not at zero.
  EXPECT_DOUBLE_EQ(inner->fraction(), 975.0 / 1215.0);
  EXPECT_DOUBLE_EQ(outer->fraction(), 1335.0 / 4695.0);
  EXPECT_EQ(inner->bar()->objectName(), QStringLiteral("shpInner"));
  EXPECT_EQ(outer->bar()->objectName(), QStringLiteral("shpOuter"));
  // Nothing is compiled before the dialog is shown.
  EXPECT_FALSE(gState);
}

// The pass box holds 7 digits and the line box 8 without scrolling any off.
TEST_F(CompileDialogTest, PassAndLineBoxesHoldLongNumbers) {
  TestText(Lines(1));
  Start();
  struct Case {
    const char* box;
    CompileBox which;
    const char* text;
  };
  const Case cases[] = {{"edPass", CompileBox::Pass, "8888888"}, {"edLine", CompileBox::Line, "88888888"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    QLineEdit* box = Find<QLineEdit>(*dlg, c.box);
    dlg->SetText(c.which, FromLatin1(c.text));
    EXPECT_EQ(Box(c.box), c.text);
    // Painted with the cursor at the end, a text too wide for the box is
    // scrolled to show its end: the left edge then falls within the text.
    box->grab();
    // Position 0 at the left edge, halfway down the box, means the first digit is still in view.
    EXPECT_EQ(box->cursorPositionAt(QPoint(0, box->height() / 2)), 0);
  }
}

// Four source lines, one of them empty, take three clicks after Start: one for "B", one for "C"
// and one that finds the end of the source.
TEST_F(CompileDialogTest, StepModeCompilesOneLinePerClick) {
  SourceFile("A\r\n\r\nB\r\nC\r\n");
  Start();
  EXPECT_EQ(compiled, (Strings{"A"}));
  EXPECT_EQ(Box("edPass"), "1");
  EXPECT_EQ(Box("edFilename"), "main.asm");
  EXPECT_EQ(Box("edFileDepth"), "1");
  EXPECT_EQ(Box("edLine"), "1");
  const double after1 = Find<ProgressFrame>(*dlg, "lblInner")->fraction();
  EXPECT_GT(after1, 0.0);
  // The empty line is read in the same click as "B".
  Click("butNextLine");
  EXPECT_EQ(compiled, (Strings{"A", "B"}));
  EXPECT_EQ(Box("edLine"), "3");
  EXPECT_GT(Find<ProgressFrame>(*dlg, "lblInner")->fraction(), after1);
  Click("butNextLine");
  EXPECT_EQ(compiled, (Strings{"A", "B", "C"}));
  EXPECT_EQ(Box("edLine"), "4");
  EXPECT_FALSE(Button("butOK")->isEnabled());
  EXPECT_TRUE(platform.boxes.empty());
  // The end of the source ends the pass and the compile.
  Click("butNextLine");
  EXPECT_EQ(compiled.size(), 3u);
  EXPECT_EQ(Titles(), (Strings{"Pass 1 Results"}));
  ExpectDone();
  EXPECT_NE(Multi("edDump").find("Namespace \"Labels\""), std::string::npos);
  // "OK" is what releases the compile; until then the finished dialog keeps gState and gParser
  // alive.
  Click("butOK");
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_FALSE(gState);
  EXPECT_FALSE(gParser);
}

TEST_F(CompileDialogTest, AutomaticRunToTheEnd) {
  TestText(Lines(30));
  Start();
  EXPECT_EQ(compiled.size(), 1u);
  // A test text has no file, so the box shows this fixed name.
  EXPECT_EQ(Box("edFilename"), "*Macro*");
  // The whole run happens inside this click: it returns after the remaining 29 lines and the end
  // of the pass, so the checks need no waiting.
  Check("chkAutoLine")->click();
  EXPECT_EQ(compiled.size(), 30u);
  EXPECT_EQ(compiled.back(), "L30");
  EXPECT_GT(yields, 0);
  EXPECT_EQ(Titles(), (Strings{"Pass 1 Results"}));
  EXPECT_NE(Multi("edDump").find("Namespace \"Labels\""), std::string::npos);
  ExpectDone();
  EXPECT_TRUE(dlg->isVisible());
}

// With lines automatic the boxes and bars follow at most every
// kShowEveryMs, not at every yield; the end of the pass shows where it ended.
// Lines stepped by hand show at once.
TEST_F(CompileDialogTest, AutomaticLinesShowAtAHumanRate) {
  struct Case {
    const char* what;
    qint64 step;  // the clock's advance at every reading
    int most;     // the line box's changes at most
  };
  // With kShowEveryMs per reading a showing is due each time the clock is read; with 0 the time
  // stands still and none falls due. The limit of 3 leaves room only for the few updates that
  // don't depend on the clock.
  const Case cases[] = {{"every showing due", CompileDialog::kShowEveryMs, 1000},
                        {"none due", 0, 3}};
  std::string lastLine;
  double lastInner = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The new dialog is built before the assignment destroys the old one, so for a moment both
    // exist.
    dlg = std::make_unique<CompileDialog>();
    qint64 now = 0;
    dlg->SetClock([&] { return now += c.step; });
    compiled.clear();
    TestText(Lines(300));
    Start();
    int changes = 0;
    QObject::connect(Find<QLineEdit>(*dlg, "edLine"), &QLineEdit::textChanged, [&] { ++changes; });
    // By hand: shown at once, however soon.
    Click("butNextLine");
    EXPECT_EQ(Box("edLine"), "2");
    // Drops the change made by the manual step, so that only the automatic run is counted.
    changes = 0;
    Check("chkAutoLine")->click();
    EXPECT_EQ(compiled.size(), 300u);
    ExpectDone();
    EXPECT_GT(yields, 20);
    EXPECT_LE(changes, c.most);
    EXPECT_GE(changes, 1);
    // The same ending either way.
    if (lastLine.empty()) {
      lastLine = Box("edLine");
      lastInner = Find<ProgressFrame>(*dlg, "lblInner")->fraction();
      EXPECT_GT(changes, 20);
    } else {
      EXPECT_EQ(Box("edLine"), lastLine);
      EXPECT_DOUBLE_EQ(Find<ProgressFrame>(*dlg, "lblInner")->fraction(), lastInner);
    }
    EXPECT_EQ(Box("edPass"), "1");
    // The counter belongs to the fixture and would carry over, letting the next case pass its
    // check on yields without making any.
    yields = 0;
  }
}

TEST_F(CompileDialogTest, TryAnotherPassAnsweredBothWays) {
  struct Case {
    // One answer for each box, in the order the boxes appear. "Yes" to the question buys one more
    // pass with three more boxes: 3 lines over 3 passes make 9 compiled lines.
    std::initializer_list<MsgAnswer> answers;
    Strings boxes;
    const char* lastPass;
    size_t lines;
  };
  // Pass 1 found forward references: pass 2 runs without a question; then no progress.
  const Case cases[] = {
      {{MsgAnswer::OK, MsgAnswer::OK, MsgAnswer::No}, {"Pass 2 Results", kInternal, kAnother}, "2", 6},
      {{MsgAnswer::OK, MsgAnswer::OK, MsgAnswer::Yes, MsgAnswer::OK, MsgAnswer::OK, MsgAnswer::No},
       {"Pass 2 Results", kInternal, kAnother, "Pass 3 Results", kInternal, kAnother},
       "3",
       9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lastPass);
    dlg = std::make_unique<CompileDialog>();
    compiled.clear();
    platform.Clear();
    forwardRefs = true;
    TestText(Lines(3));
    Start();
    Check("chkAutoPass")->click();
    // Scripted before lines become automatic, because that click shows the boxes before it
    // returns.
    platform.Script(c.answers);
    Check("chkAutoLine")->click();
    EXPECT_EQ(Titles(), c.boxes);
    const auto& q = platform.boxes.back();
    EXPECT_EQ(q.buttons, MsgButtons::YesNo);
    // With "No" as the default, a question answered by default ends the compile instead of
    // repeating passes without progress.
    EXPECT_EQ(q.defaultButton, MsgAnswer::No);
    EXPECT_EQ(Box("edPass"), c.lastPass);
    EXPECT_EQ(compiled.size(), c.lines);
    ExpectDone();
  }
}

TEST_F(CompileDialogTest, ManualPassesWaitForNextPass) {
  forwardRefs = true;
  TestText(Lines(2));
  Start();
  Check("chkAutoLine")->click();
  // Pass 1 ends with its result box and waits.
  EXPECT_EQ(Titles(), (Strings{"Pass 1 Results", kInternal}));
  EXPECT_TRUE(Button("butNextPass")->isEnabled());
  EXPECT_TRUE(IsDefault("butNextPass"));
  EXPECT_FALSE(Button("butNextLine")->isEnabled());
  // Lines are still automatic, so one click on "Next Pass" runs all of pass 2 and its three boxes.
  // Two lines over two passes give the 4 compiled lines below.
  platform.Script({MsgAnswer::OK, MsgAnswer::OK, MsgAnswer::No});
  Click("butNextPass");
  EXPECT_EQ(platform.boxes.back().text, FromLatin1(kAnother));
  EXPECT_EQ(Box("edPass"), "2");
  EXPECT_EQ(compiled.size(), 4u);
  ExpectDone();
}

// "Cancel" and a close through the frame inside a yield of an automatic run:
// no further line, no output, the registry released once the loop is out.
TEST_F(CompileDialogTest, StoppedDuringAnAutomaticRun) {
  struct Case {
    const char* what;
    std::function<void(CompileDialog&)> stop;
  };
  const Case cases[] = {
      {"cancel",
       [](CompileDialog& d) { QTest::mouseClick(Find<QPushButton>(d, "butCancel"), Qt::LeftButton); }},
      {"frame close", [](CompileDialog& d) { d.close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dlg = std::make_unique<CompileDialog>();
    compiled.clear();
    yields = 0;
    emitBytes = true;
    // Long enough for the run to be still going at its third yield. Bytes are emitted and an
    // output is named, so the missing file below is due to the stop.
    TestText(Lines(500), "out.prg");
    Start();
    size_t atStop = 0;
    onYield = [&] {
      if (yields == 3) {
        atStop = compiled.size();
        c.stop(*dlg);
        // The stop arrives from within the loop's own yield. The loop still has to return through
        // that state, so the release must wait until it has left.
        EXPECT_TRUE(gState) << "not while the loop is inside its yield";
      }
    };
    Check("chkAutoLine")->click();
    // The callback refers to locals of this round, so it is removed before they go out of scope.
    onYield = nullptr;
    EXPECT_GT(atStop, 0u);
    EXPECT_EQ(compiled.size(), atStop) << "no line after the stop";
    // After the stop the loop leaves without yielding again.
    EXPECT_EQ(yields, 3);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_FALSE(gState) << "the registry is released";
    EXPECT_FALSE(gParser);
    EXPECT_FALSE(gNameTrees);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.prg"));
    EXPECT_TRUE(platform.boxes.empty());
    dlg.reset();
    Settle();
  }
}

TEST_F(CompileDialogTest, EscapeCancelsWhileCancelIsEnabled) {
  TestText(Lines(3));
  Start();
  QTest::keyClick(dlg.get(), Qt::Key_Escape);
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_FALSE(gState);
}

// A finished compile can't be cancelled: Escape must leave both the dialog and its state for "OK"
// to close.
TEST_F(CompileDialogTest, EscapeDoesNothingOnceCancelIsDisabled) {
  TestText(Lines(3));
  Start();
  Check("chkAutoLine")->click();
  ExpectDone();
  QTest::keyClick(dlg.get(), Qt::Key_Escape);
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_TRUE(gState);
  // Enter presses the default button, "OK".
  QTest::keyClick(dlg.get(), Qt::Key_Return);
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_FALSE(gState);
}

TEST_F(CompileDialogTest, AMessageBoxOverTheDialogKeepsTheCompile) {
  TestText("A\r\nB\r\n");
  Start();
  // The result box at the end of the pass is shown over the dialog.
  platform.Script({});
  // Start compiled "A"; this click compiles "B" and the next one reaches the end and brings up the
  // box.
  Click("butNextLine");
  Click("butNextLine");
  EXPECT_EQ(Titles(), (Strings{"Pass 1 Results"}));
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_TRUE(gState);
  ExpectDone();
}

TEST_F(CompileDialogTest, AnotherWindowTakingTheFocusKeepsTheCompile) {
  TestText(Lines(3));
  Start();
  QWidget other;
  other.show();
  other.activateWindow();
  Settle();
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_TRUE(gState);
  Click("butNextLine");
  EXPECT_EQ(compiled.size(), 2u);
}

TEST_F(CompileDialogTest, OutputFileWrittenWithTheRightBytes) {
  emitBytes = true;
  TestText(Lines(3), "out.prg");
  Start();
  Check("chkAutoLine")->click();
  ExpectDone();
  // The address $1000, low byte first, then one 0xEA for each of the three lines.
  EXPECT_EQ(Read("out.prg"), (Bytes{0x00, 0x10, 0xEA, 0xEA, 0xEA}));
  ASSERT_FALSE(platform.boxes.empty());
  EXPECT_EQ(U8(platform.boxes.back().title), "Generation Complete");
}

TEST_F(CompileDialogTest, InformationBoxShowsTheDriversText) {
  Start();
  TextSink& sink = dlg->InfoBox();
  sink.Append(u"Error: x\r\n( at Z00L1 )\r\n");
  sink.Append(u"second\r\n");
  EXPECT_EQ(U8(sink.Contents()), "Error: x\r\n( at Z00L1 )\r\nsecond\r\n");
  // The widget is read only after pending events have run, while the sink's own contents are
  // checked at once. The sink keeps CR LF; the widget's plain text has LF alone.
  Settle();
  EXPECT_EQ(Multi("edInfo"), "Error: x\n( at Z00L1 )\nsecond\n");
  sink.Clear();
  EXPECT_EQ(U8(sink.Contents()), "");
  EXPECT_EQ(Multi("edInfo"), "");
}

// The real statement compiler and instruction encoder, end to end.
TEST_F(CompileDialogTest, RealEngineWritesTheProgram) {
  // Passing null takes out the fixture's hook, so emitBytes, forwardRefs and compiled play no part
  // from here on.
  SetParserCompileLine(nullptr);
  TestText("\t* = $C000\r\n\tLDA #$01\r\n\tRTS\r\n", "game.prg");
  Start();
  Check("chkAutoPass")->click();
  Check("chkAutoLine")->click();
  for (const auto& b : platform.boxes)
    if (U8(b.text).find("not available yet") != std::string::npos) GTEST_SKIP() << U8(b.text);
  ExpectDone();
  // The address $C000 low byte first, then A9 01 for LDA #$01 and 60 for RTS.
  EXPECT_EQ(Read("game.prg"), (Bytes{0x00, 0xC0, 0xA9, 0x01, 0x60}));
}

// Step mode with the real engine through an include: the boxes follow the
// active source and its depth.
TEST_F(CompileDialogTest, RealEngineStepsThroughAnInclude) {
  SetParserCompileLine(nullptr);
  const Text inc = dir.Write("inc.asm", "\tNOP\r\n\tNOP\r\n");
  SourceFile("\t* = $C000\r\n\tLDA #1\r\n#include \"" + ToLatin1(inc) + "\"\r\n\tRTS\r\n");
  dlg->compile().cmdGenName = dir.Spec("out.prg");
  dlg->compile().genFormat = FormatCodeFor(dlg->compile().cmdGenName);
  Start();
  struct Step {
    const char* file;
    const char* depth;
    const char* line;
  };
  const Step steps[] = {{"main.asm", "1", "2"},
                        {"main.asm", "1", "3"},
                        {"inc.asm", "2", "1"},
                        {"inc.asm", "2", "2"},
                        {"main.asm", "1", "4"}};
  for (const Step& st : steps) {
    Click("butNextLine");
    for (const auto& b : platform.boxes)
      if (U8(b.text).find("not available yet") != std::string::npos) GTEST_SKIP() << U8(b.text);
    SCOPED_TRACE(st.line);
    // Searched for rather than compared whole, so a path in front of the name does no harm.
    EXPECT_NE(Box("edFilename").find(st.file), std::string::npos) << Box("edFilename");
    EXPECT_EQ(Box("edFileDepth"), st.depth);
    EXPECT_EQ(Box("edLine"), st.line);
    EXPECT_EQ(Box("edPass"), "1");
  }
  Click("butNextLine");
  ExpectDone();
  // The two EA bytes from the include stand between the LDA and the RTS, where the include line
  // is.
  EXPECT_EQ(Read("out.prg"), (Bytes{0x00, 0xC0, 0xA9, 0x01, 0xEA, 0xEA, 0x60}));
}

// Clicks "Compile..." and drives the modal dialog as a user would: lines
// automatic, then "OK". False when the dialog had to be closed by force.
bool CompileThroughTheDialog(MainWindow& window) {
  int ticks = 0;
  QTimer driver;
  // The click on "Compile..." doesn't return while the modal dialog is open, so the dialog is
  // worked from a timer that fires in its event loop.
  QObject::connect(&driver, &QTimer::timeout, [&] {
    auto* d = dynamic_cast<CompileDialog*>(QApplication::activeModalWidget());
    if (!d) return;
    // Only ticks with the dialog up are counted. At 5 ms each, 200 of them give it about a second;
    // the next tick closes it, and the count above 200 makes the result false.
    if (++ticks > 200) {
      d->close();
      return;
    }
    auto* ok = d->findChild<QPushButton*>(QStringLiteral("butOK"));
    auto* autoLine = d->findChild<QCheckBox*>(QStringLiteral("chkAutoLine"));
    if (ok->isEnabled())
      ok->click();
    else if (d->compile().meta() && !autoLine->isChecked())
      autoLine->click();
  });
  driver.start(5);
  QTest::mouseClick(Find<QPushButton>(window, "butCompile"), Qt::LeftButton);
  driver.stop();
  return ticks <= 200;
}

// Names in UTF-8: the information box and the report box show their
// characters, not one character per byte.
TEST_F(CompileDialogTest, NonAsciiNamesInTheBoxes) {
  SetParserCompileLine(nullptr);
  // The literal is split because a hex escape takes in every hex digit after it: the "b" of "bung"
  // would otherwise become part of the escape. The same goes for the "f" in the source name below.
  std::filesystem::create_directories(dir.path() / "\xC3\xBC" "bung");
  dlg->compile().cmdSrc =
      dir.Write("\xC3\xBC" "bung/pr\xC3\xBC" "f.asm", "\t* = $C000\n#include \"einf\xC3\xBCg.asm\"\n\tNOP\n");
  dlg->compile().cmdGenName = dir.Spec("m\xC3\xBCll.prg");
  dlg->compile().genFormat = FormatCodeFor(dlg->compile().cmdGenName);
  Start();
  Check("chkAutoPass")->click();
  Check("chkAutoLine")->click();
  ExpectDone();
  Settle();
  // The include file is left out on purpose. The compile reports it and goes on, so the output
  // still holds the NOP.
  EXPECT_EQ(Find<QPlainTextEdit>(*dlg, "edInfo")->toPlainText(),
            QString::fromUtf8("Shame: Failed to open include file einf\u00FCg.asm\n( at Z00L2 )\n"));
  EXPECT_EQ(Box("edFilename"), "m\u00FCll.prg");
  ASSERT_FALSE(platform.boxes.empty());
  EXPECT_EQ(U8(platform.boxes.back().title), "Generation Complete");
  // The 3 bytes are the file's full size: two for the address and one for the NOP.
  EXPECT_EQ(test::Shown(platform.boxes.back()), QString::fromUtf8("m\u00FCll.prg = 3 bytes\n"));
  EXPECT_EQ(Read("m\xC3\xBCll.prg"), (Bytes{0x00, 0xC0, 0xEA}));
}

// The main window runs the modal dialog and drops it when it closes.
TEST_F(CompileDialogTest, MainWindowRunsTheModalDialog) {
  emitBytes = true;
  test::ScriptedDialogs dialogs;
  // The window makes its own dialog; the fixture's dlg is never shown here.
  MainWindow window(dialogs);
  window.show();
  QTest::keyClicks(Find<QPlainTextEdit>(window, "edTest"), "A");
  Find<QLineEdit>(window, "edExe")->setText(FromFileSpec(dir.Spec("m.prg")));
  EXPECT_TRUE(CompileThroughTheDialog(window));
  EXPECT_EQ(compiled, (Strings{"A"}));
  EXPECT_EQ(Read("m.prg"), (Bytes{0x00, 0x10, 0xEA}));
  EXPECT_FALSE(gState);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The program started in another folder than the project's: the include
// beside the main source (or, for a test text, in the working folder) is
// found, a relative output name lands in the start folder, and the start
// folder is current again afterwards.
TEST_F(CompileDialogTest, CompileStartedFromAnotherFolder) {
  SetParserCompileLine(nullptr);
  const auto project = dir.path() / "project";
  const auto start = dir.path() / "start";
  std::filesystem::create_directories(project);
  std::filesystem::create_directories(start);
  // The include is named without a folder, so whether it is found depends on where the compile
  // looks.
  const std::string main = "\t* = $C000\n#include \"inc.asm\"\n\tRTS\n";
  std::ofstream(project / "main.asm", std::ios::binary) << main;
  std::ofstream(project / "inc.asm", std::ios::binary) << "\tLDA #1\n";
  // The test's own folder comes back however the test ends.
  struct InFolder {
    // The old folder is saved before the change. The current folder belongs to the whole process,
    // so leaving it changed would affect later tests.
    explicit InFolder(const std::filesystem::path& p) : before(std::filesystem::current_path()) {
      std::filesystem::current_path(p);
    }
    ~InFolder() { std::filesystem::current_path(before); }
    std::filesystem::path before;
  } inStart(start);

  struct Case {
    const char* what;
    bool testText;
  };
  for (const Case& c : {Case{"main source", false}, Case{"test text", true}}) {
    SCOPED_TRACE(c.what);
    platform.Clear();
    test::ScriptedDialogs dialogs;
    MainWindow window(dialogs);
    window.show();
    if (c.testText) {
      Find<QLineEdit>(window, "edWorkDir")->setText(QString::fromStdString(project.string()));
      Find<QPlainTextEdit>(window, "edTest")->setPlainText(QString::fromStdString(main));
    } else {
      // The source chosen in the file dialog; the working folder left at ".".
      dialogs.Script({QString::fromStdString((project / "main.asm").string())});
      platform.Script({MsgAnswer::No});
      QTest::mouseClick(Find<QPushButton>(window, "butFileSpec"), Qt::LeftButton);
    }
    Find<QLineEdit>(window, "edExe")->setText(QStringLiteral("out.prg"));
    EXPECT_TRUE(CompileThroughTheDialog(window));
    for (const std::string& t : platform.Texts()) EXPECT_EQ(t.find("Failed"), std::string::npos) << t;
    // A9 01 comes from inc.asm, so these bytes prove that the include was found as well as where
    // the output landed.
    EXPECT_EQ(Read("start/out.prg"), (Bytes{0x00, 0xC0, 0xA9, 0x01, 0x60}));
    EXPECT_FALSE(std::filesystem::exists(project / "out.prg"));
    EXPECT_EQ(std::filesystem::current_path(), start);
    // Removed so that the second case can't pass on the file the first one wrote.
    std::filesystem::remove(start / "out.prg");
  }
}

}  // namespace
}  // namespace kl::gui
