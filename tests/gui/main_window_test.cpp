/*
 * Drives a main window through its widgets while both kinds of prompt are scripted:
 * ScriptedDialogs answers the file dialogs, RecordingPlatform the message boxes. No compile is
 * run, since the fixture points window.runCompile at a collector; a test fills the boxes, clicks,
 * then reads compiles, dialogs.calls and platform.boxes. Both scripts are queues taken from the
 * front, so answers must be queued before the click that uses them. A drained dialog script
 * cancels, a drained message script gives the default button. FormatCodeFor, WorkDirOffer and
 * QtNameFilters are also called directly, without the window.
 */
#include "gui/main_window.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "app/app_fixture.h"
#include "core/user_datum.h"
#include "gui/qt_text.h"
#include "gui_fixture.h"
#include "support/recording_platform.h"

namespace kl::gui {
namespace {

using kl::test::RecordingPlatform;
using kl::test::U8;
using test::Find;
using test::S;
using test::ScriptedDialogs;

// GoogleTest builds a new fixture for each test, so the boxes, scripts and recorded requests start
// fresh and tests don't depend on their order.
class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() {
    // Requests are stored by value, so a test can change the boxes afterwards and still read what
    // was handed over at the click.
    window.runCompile = [this](const CompileRequest& r) { compiles.push_back(r); };
  }
  // The names are Qt object names, and the search goes down through nested widgets, so one inside
  // a frame is found from the window too.
  QLineEdit* Edit(const char* name) { return Find<QLineEdit>(window, name); }
  QPushButton* Button(const char* name) { return Find<QPushButton>(window, name); }
  QPlainTextEdit* TestBox() { return Find<QPlainTextEdit>(window, "edTest"); }
  bool CompileEnabled() { return Button("butCompile")->isEnabled(); }
  // Sends a real press and release, which a disabled button ignores. A test that compiles while
  // butCompile is disabled has to call window.ClickCompile() instead.
  void Click(const char* name) { QTest::mouseClick(Button(name), Qt::LeftButton); }

  // The order of these members matters: the platform is installed before the window is built and
  // stays until after it is destroyed, and dialogs must come before the window constructed from
  // it.
  RecordingPlatform platform;
  ScriptedDialogs dialogs;
  MainWindow window{dialogs};
  std::vector<CompileRequest> compiles;
};

TEST_F(MainWindowTest, ControlsAndCaptions) {
  EXPECT_EQ(S(window.windowTitle()), "Kolvane");
  EXPECT_EQ(S(window.objectName()), "Kolvane");
  // Closing it ends the program.
  EXPECT_TRUE(window.isWindow());
  EXPECT_TRUE(window.testAttribute(Qt::WA_QuitOnClose));
  for (const char* b : {"butFileSpec", "butWorkDir", "butLibrary", "butExeFile"})
    EXPECT_EQ(S(Button(b)->text()), "Browse...") << b;
  EXPECT_EQ(S(Button("butTest")->text()), "Test");
  EXPECT_EQ(S(Button("butCompile")->text()), "Compile...");
  EXPECT_EQ(S(Edit("edFileSpec")->text()), "");
  // This start value is one of the two, with the empty box, for which choosing a source may raise
  // the working folder question.
  EXPECT_EQ(S(Edit("edWorkDir")->text()), ".");
  EXPECT_EQ(S(Edit("edLibrary")->text()), ".");
  EXPECT_EQ(S(Edit("edExe")->text()), "");
  EXPECT_NE(Find<QWidget>(window, "Frame1"), nullptr);
  EXPECT_NE(Find<QWidget>(window, "Frame2"), nullptr);
  EXPECT_NE(Find<QWidget>(window, "Label5"), nullptr);
  EXPECT_NE(Find<QWidget>(window, "Label6"), nullptr);
  // "Test" does nothing the user can see.
  Click("butTest");
  EXPECT_TRUE(platform.boxes.empty());
  EXPECT_TRUE(dialogs.calls.empty());
  EXPECT_TRUE(compiles.empty());
}

// The button is worked out anew when the test text changes and when the source dialog returns a
// choice, not when the source box is edited. At those moments it is enabled if either the source
// box or the test box holds text.
TEST_F(MainWindowTest, CompileEnabledBySourceChoiceAndTestTextOnly) {
  window.show();
  EXPECT_FALSE(CompileEnabled());
  // Typing a source path by hand changes nothing.
  QTest::keyClicks(Edit("edFileSpec"), "typed.asm");
  EXPECT_FALSE(CompileEnabled());
  // A test text enables it, emptying it again disables it.
  QTest::keyClicks(TestBox(), "x");
  EXPECT_TRUE(CompileEnabled());
  TestBox()->clear();
  EXPECT_TRUE(CompileEnabled()) << "a source name is present";
  Edit("edFileSpec")->clear();
  EXPECT_TRUE(CompileEnabled()) << "typing leaves the state as it was";
  // The emptied source box is noticed only at the next change of the test text: once "y" is typed
  // and cleared both boxes are empty, and the button goes off.
  QTest::keyClicks(TestBox(), "y");
  TestBox()->clear();
  EXPECT_FALSE(CompileEnabled());

  // Choosing a source enables it; a cancelled dialog changes nothing.
  dialogs.Script({QStringLiteral("main.asm")});
  Click("butFileSpec");
  EXPECT_EQ(S(Edit("edFileSpec")->text()), "main.asm");
  EXPECT_TRUE(CompileEnabled());
  // The script held a single name, so this dialog returns nullopt, a cancel. That differs from the
  // empty QString scripted below, which counts as a choice.
  Click("butFileSpec");
  EXPECT_EQ(S(Edit("edFileSpec")->text()), "main.asm");
  EXPECT_TRUE(CompileEnabled());
  // An empty choice disables it.
  dialogs.Script({QString()});
  Click("butFileSpec");
  EXPECT_FALSE(CompileEnabled());
  // The output file's dialog leaves it alone.
  dialogs.Script({QStringLiteral("out.prg")});
  Click("butExeFile");
  EXPECT_EQ(S(Edit("edExe")->text()), "out.prg");
  EXPECT_FALSE(CompileEnabled());
}

// Enter on a focused button presses it, as Space does.
TEST_F(MainWindowTest, KeysPressAFocusedButton) {
  window.show();
  // A test text enables butCompile; without it the key presses sent to that button would be
  // ignored and compiles would stay empty.
  QTest::keyClicks(TestBox(), "x");
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
    SCOPED_TRACE(key);
    dialogs.calls.clear();
    compiles.clear();
    Button("butExeFile")->setFocus();
    QTest::keyClick(Button("butExeFile"), key);
    // Exactly one call is expected, so a key acting on both its press and its release would fail
    // here as well.
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, "save");
    // The unscripted dialog was cancelled, so the box needs a name before compiling. With none,
    // the output question would get its default Yes, the save dialog would cancel again, and the
    // two would repeat without end.
    Edit("edExe")->setText(QStringLiteral("out.prg"));
    Button("butCompile")->setFocus();
    QTest::keyClick(Button("butCompile"), key);
    EXPECT_EQ(compiles.size(), 1u);
  }
}

TEST_F(MainWindowTest, DialogsGetTheirFoldersFiltersAndTitles) {
  Edit("edWorkDir")->setText(QStringLiteral("/work/src"));
  Click("butFileSpec");
  Click("butExeFile");
  Click("butWorkDir");
  Click("butLibrary");
  ASSERT_EQ(dialogs.calls.size(), 4u);
  // These references point into a vector that grows with each dialog, so they must not be used
  // after the next click that opens one.
  const auto& open = dialogs.calls[0];
  EXPECT_EQ(open.kind, "open");
  EXPECT_EQ(S(open.request.startFolder), "/work/src");
  EXPECT_EQ(S(open.request.filter), "Text Files (.asm,.src,.txt,)|*.txt;*.asm;*.src|All Files (*.*)|*.*");
  EXPECT_EQ(open.request.filterIndex, 1);
  const auto& save = dialogs.calls[1];
  EXPECT_EQ(save.kind, "save");
  EXPECT_EQ(S(save.request.startFolder), "/work/src");
  EXPECT_EQ(S(save.request.filter),
            "CBM ML [combine segments] (*.prg)|*.prg|CBM ML [seperate segements] (*.dat)|*.dat"
            "|CPM/DOS [combine segments] (*.com)|*.com|Raw ML [seperate segments] (*.bin)|*.bin");
  EXPECT_EQ(save.request.filterIndex, 1);
  EXPECT_TRUE(save.request.hideReadOnly);
  // Calls 2 and 3 come from butWorkDir and butLibrary, in click order; both show the same title.
  for (size_t i : {2u, 3u}) {
    EXPECT_EQ(dialogs.calls[i].kind, "folder");
    EXPECT_EQ(S(dialogs.calls[i].title), "Select Library Folder");
  }
  // No folder chosen: the boxes stay; a folder fills its own box only.
  EXPECT_EQ(S(Edit("edWorkDir")->text()), "/work/src");
  EXPECT_EQ(S(Edit("edLibrary")->text()), ".");
  dialogs.Script({QStringLiteral("/lib")});
  Click("butLibrary");
  EXPECT_EQ(S(Edit("edLibrary")->text()), "/lib");
  EXPECT_EQ(S(Edit("edWorkDir")->text()), "/work/src");
  dialogs.Script({QStringLiteral("/w")});
  Click("butWorkDir");
  EXPECT_EQ(S(Edit("edWorkDir")->text()), "/w");
  // An empty working folder box leaves the start to the dialog.
  Edit("edWorkDir")->clear();
  Click("butFileSpec");
  EXPECT_EQ(S(dialogs.calls.back().request.startFolder), "");
}

TEST_F(MainWindowTest, Qt6FiltersKeepTheirPatterns) {
  // Each description and pattern pair split by "|" becomes one Qt filter, with ";" turned into a
  // space. A description already ending in its patterns doesn't get them twice: "All Files
  // (*.*)|*.*" becomes "All Files (*.*)".
  EXPECT_EQ(QtNameFilters(SourceFilter()),
            (QStringList{"Text Files (.asm,.src,.txt,) (*.txt *.asm *.src)", "All Files (*.*)"}));
  EXPECT_EQ(QtNameFilters(OutputFilter()),
            (QStringList{"CBM ML [combine segments] (*.prg)", "CBM ML [seperate segements] (*.dat)",
                         "CPM/DOS [combine segments] (*.com)", "Raw ML [seperate segments] (*.bin)"}));
}

// The code depends on what follows the last dot of the file name, whatever its case: "GAME.Prg"
// gives 0x42, and "a.b.dat" 0x02. A dot in a folder name doesn't count, so "dir.prg/out" gives 0,
// as does "x.prg." with nothing after its dot.
TEST_F(MainWindowTest, FormatCodeFromTheOutputName) {
  struct Case {
    const char* name;
    std::int32_t code;
  };
  const Case cases[] = {
      {"GAME.Prg", 0x42},
      {"a.b.dat", 0x02},
      {"x.COM", 0x40},
      {"out", 0},
      {"C:\\x.com\\out", 0},
      {"x.bin", 0},
      {"dir.prg/out", 0},
      {".prg", 0x42},
      {"a/.dat", 0x02},
      {"x.prg.", 0},
      {"/home/u/game.prg", 0x42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatCodeFor(ToText(QString::fromLatin1(c.name))), c.code);
    compiles.clear();
    Edit("edExe")->setText(QString::fromLatin1(c.name));
    // Neither a source nor a test text is set, so the button itself is disabled here. The name in
    // edExe keeps the output question away.
    window.ClickCompile();
    ASSERT_EQ(compiles.size(), 1u);
    EXPECT_EQ(compiles[0].genFormat, c.code);
    EXPECT_EQ(U8(compiles[0].cmdGenName), c.name);
  }
  // No output name: 0.
  EXPECT_EQ(FormatCodeFor(u""), 0);
}

// The source is cut at its last "\", or at its last "/" if it has no "\"; "C:/a\b/c.asm" thus
// offers "C:/a". Nothing is offered when the cut leaves no text, as for "/main.asm", or when the
// working folder is neither empty nor ".".
TEST_F(MainWindowTest, WorkingFolderQuestion) {
  struct Case {
    const char* source;
    const char* workDir;
    const char* offered;  // nullptr: no question
  };
  const Case cases[] = {
      {"C:\\src\\main.asm", ".", "C:\\src"},
      {"/home/u/src/main.asm", "", "/home/u/src"},
      {"C:\\a/b\\c.asm", ".", "C:\\a/b"},  // the last "\" counts, not the last "/"
      {"C:/a\\b/c.asm", ".", "C:/a"},
      {"main.asm", ".", nullptr},
      {"\\main.asm", ".", nullptr},
      {"/main.asm", ".", nullptr},
      {"x/main.asm", ".", "x"},
      {"/src/main.asm", "other", nullptr},
      {"/src/main.asm", "./", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const auto offer = WorkDirOffer(QString::fromLatin1(c.source), QString::fromLatin1(c.workDir));
    ASSERT_EQ(offer.has_value(), c.offered != nullptr);
    if (offer) {
      EXPECT_EQ(S(*offer), c.offered);
    }

    // Through the window: Yes takes the folder.
    platform.Clear();
    // Set before the click, because a folder accepted in an earlier round would still be in the
    // box and suppress the question.
    Edit("edWorkDir")->setText(QString::fromLatin1(c.workDir));
    dialogs.Script({QString::fromLatin1(c.source)});
    platform.Script({MsgAnswer::Yes});
    Click("butFileSpec");
    if (c.offered) {
      ASSERT_EQ(platform.boxes.size(), 1u);
      const auto& box = platform.boxes[0];
      EXPECT_EQ(U8(box.text), std::string("Set working directory to \"") + c.offered + "\"?");
      EXPECT_EQ(box.buttons, MsgButtons::YesNo);
      EXPECT_EQ(box.defaultButton, MsgAnswer::Yes);
      EXPECT_FALSE(box.hasTitle);
      EXPECT_EQ(S(Edit("edWorkDir")->text()), c.offered);
    } else {
      EXPECT_TRUE(platform.boxes.empty());
      EXPECT_EQ(S(Edit("edWorkDir")->text()), c.workDir);
      platform.Script({});
    }
    EXPECT_EQ(S(Edit("edFileSpec")->text()), c.source);
  }
}

// The question holds the folder's bytes, as every name the assembler shows;
// the box shows them as the characters they encode.
TEST_F(MainWindowTest, WorkingFolderQuestionWithANonAsciiName) {
  dialogs.Script({QString::fromUtf8("/home/u/\u00FCbung/pr\u00FCf.asm")});
  platform.Script({MsgAnswer::No});
  Click("butFileSpec");
  ASSERT_EQ(platform.boxes.size(), 1u);
  // ToLatin1 gives one byte per character, so the two UTF-8 bytes of the accented letter show up
  // separately. The literal is split because "b" is a hex digit and would otherwise join the \xBC
  // escape.
  EXPECT_EQ(ToLatin1(platform.boxes[0].text), "Set working directory to \"/home/u/\xC3\xBC" "bung\"?");
  EXPECT_EQ(test::Shown(platform.boxes[0]), QString::fromUtf8("Set working directory to \"/home/u/\u00FCbung\"?"));
  EXPECT_EQ(Edit("edFileSpec")->text(), QString::fromUtf8("/home/u/\u00FCbung/pr\u00FCf.asm"));
}

TEST_F(MainWindowTest, WorkingFolderQuestionAnsweredNo) {
  dialogs.Script({QStringLiteral("/src/main.asm")});
  // The default button is Yes, so No has to be scripted. It refuses only the folder: the source
  // name is still taken.
  platform.Script({MsgAnswer::No});
  Click("butFileSpec");
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_EQ(S(Edit("edWorkDir")->text()), ".");
  EXPECT_EQ(S(Edit("edFileSpec")->text()), "/src/main.asm");
}

TEST_F(MainWindowTest, OutputQuestionNoCompilesWithoutOutput) {
  platform.Script({MsgAnswer::No});
  window.ClickCompile();
  ASSERT_EQ(platform.boxes.size(), 1u);
  const auto& box = platform.boxes[0];
  // The platform receives CRLF line ends; MakeMessageBox later turns them into single line feeds
  // for the screen.
  EXPECT_EQ(U8(box.text),
            "No output file(s) selected; compile will produce no output!\r\n"
            "Specify an executible output file now?\r\n\r\n"
            "Click Yes to specify a filename\r\n"
            "Click No to continue without output (test source)\r\n"
            "Click Cancel to do nothing.");
  EXPECT_EQ(box.buttons, MsgButtons::YesNoCancel);
  EXPECT_EQ(box.defaultButton, MsgAnswer::Yes);
  ASSERT_EQ(compiles.size(), 1u);
  EXPECT_EQ(U8(compiles[0].cmdGenName), "");
  EXPECT_EQ(compiles[0].genFormat, 0);
  EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(MainWindowTest, OutputQuestionCancelDoesNothing) {
  platform.Script({MsgAnswer::Cancel});
  window.ClickCompile();
  EXPECT_EQ(platform.boxes.size(), 1u);
  // Unlike No, which still hands over a request with an empty output name, Cancel hands over none.
  EXPECT_TRUE(compiles.empty());
  EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(MainWindowTest, OutputQuestionYesAsksAgainUntilANameIsChosen) {
  // Yes, the save dialog cancelled: asked again; Yes, a name: the compile runs.
  platform.Script({MsgAnswer::Yes, MsgAnswer::Yes});
  dialogs.Script({std::nullopt, QStringLiteral("/tmp/game.prg")});
  window.ClickCompile();
  EXPECT_EQ(platform.boxes.size(), 2u);
  EXPECT_EQ(dialogs.calls.size(), 2u);
  ASSERT_EQ(compiles.size(), 1u);
  EXPECT_EQ(U8(compiles[0].cmdGenName), "/tmp/game.prg");
  EXPECT_EQ(compiles[0].genFormat, 0x42);
  EXPECT_EQ(S(Edit("edExe")->text()), "/tmp/game.prg");
  // A named output file asks nothing.
  platform.Clear();
  window.ClickCompile();
  EXPECT_TRUE(platform.boxes.empty());
  // The first request was not cleared, so the second makes two.
  EXPECT_EQ(compiles.size(), 2u);
}

TEST_F(MainWindowTest, RequestCarriesTheBoxesAndTheTestTextWithCRLF) {
  Edit("edFileSpec")->setText(QStringLiteral("/src/m.asm"));
  Edit("edWorkDir")->setText(QStringLiteral("/src"));
  Edit("edLibrary")->setText(QStringLiteral("/lib"));
  Edit("edExe")->setText(QStringLiteral("/out/m.dat"));
  CompileRequest r = window.Request();
  EXPECT_FALSE(r.hasTest);
  EXPECT_EQ(U8(r.cmdSrc), "/src/m.asm");
  EXPECT_EQ(U8(r.cmdPath), "/src");
  EXPECT_EQ(U8(r.cmdLibs), "/lib");
  EXPECT_EQ(U8(r.cmdGenName), "/out/m.dat");
  EXPECT_EQ(r.genFormat, 2);

  QTest::keyClicks(TestBox(), "lda #1");
  // Each line break becomes one CRLF, so two Returns give "\r\n\r\n" with an empty line between,
  // and nothing is added after "rts".
  QTest::keyClick(TestBox(), Qt::Key_Return);
  QTest::keyClick(TestBox(), Qt::Key_Return);
  QTest::keyClicks(TestBox(), "rts");
  r = window.Request();
  EXPECT_TRUE(r.hasTest);
  EXPECT_EQ(U8(r.testText), "lda #1\r\n\r\nrts");

  // The dialog gets the names, the code and the text macro "MacTest".
  kl::test::FakeView view;
  // The view is declared before both Compile objects built on it, so it outlives them.
  Compile dlg(view);
  HandTo(dlg, r);
  EXPECT_EQ(U8(dlg.cmdSrc), "/src/m.asm");
  EXPECT_EQ(U8(dlg.cmdPath), "/src");
  EXPECT_EQ(U8(dlg.cmdLibs), "/lib");
  EXPECT_EQ(U8(dlg.cmdGenName), "/out/m.dat");
  EXPECT_EQ(dlg.genFormat, 2);
  ASSERT_TRUE(dlg.macTest);
  EXPECT_EQ(U8(dlg.macTest->Name()), "MacTest");
  EXPECT_EQ(U8(dlg.macTest->value), "lda #1\r\n\r\nrts");
  EXPECT_EQ(U8(dlg.macTest->DefValue), "lda #1\r\n\r\nrts");
  EXPECT_EQ(U8(dlg.macTest->DefLocation), "Meta");

  // Without a test text no macro is made.
  TestBox()->clear();
  // A second Compile is used because the first already holds a macro, which could hide whether
  // this hand-over made one.
  Compile plain(view);
  HandTo(plain, window.Request());
  EXPECT_FALSE(plain.macTest);
}

}  // namespace
}  // namespace kl::gui
