/*
 * Checks both directions of the Qt message box: MakeMessageBox turning a MsgBoxRequest into a
 * QMessageBox, and AnswerFor turning the pressed button back into a MsgAnswer. ShowMessage and
 * DoEvents are then run on a live QtPlatform, where a zero-delay timer queued beforehand acts
 * while the platform processes events.
 */
#include "gui/qt_platform.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPushButton>
#include <QTimer>

#include "gui_fixture.h"

namespace kl::gui {
namespace {

using test::S;

// The text carries a CRLF and markup on purpose, so that line end conversion and plain text
// display both show in the result.
MsgBoxRequest Request(MsgButtons buttons, MsgAnswer def) {
  MsgBoxRequest r;
  r.text = u"first\r\nsecond <b>x</b>";
  r.buttons = buttons;
  r.defaultButton = def;
  return r;
}

TEST(QtPlatformTest, MessageBoxHasTheButtonsDefaultIconAndTitleAskedFor) {
  struct Case {
    MsgButtons buttons;
    MsgAnswer def;
    QMessageBox::StandardButtons shown;
    QMessageBox::StandardButton defaultShown;
  };
  const Case cases[] = {
      {MsgButtons::OK, MsgAnswer::OK, QMessageBox::Ok, QMessageBox::Ok},
      {MsgButtons::YesNo, MsgAnswer::No, QMessageBox::Yes | QMessageBox::No, QMessageBox::No},
      {MsgButtons::YesNo, MsgAnswer::Yes, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes},
      {MsgButtons::YesNoCancel, MsgAnswer::Yes, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
       QMessageBox::Yes},
  };
  for (const Case& c : cases) {
    auto box = MakeMessageBox(Request(c.buttons, c.def), nullptr, QStringLiteral("Kolvane"));
    EXPECT_EQ(box->standardButtons(), c.shown);
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(box->standardButton(box->defaultButton()), c.defaultShown);
    // With Qt's automatic format the <b> tags could be taken as rich text and vanish from the
    // screen.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(S(box->text()), "first\nsecond <b>x</b>");
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    EXPECT_EQ(S(box->windowTitle()), "Kolvane");
  }
  MsgBoxRequest r = Request(MsgButtons::OK, MsgAnswer::OK);
  r.critical = true;
  r.hasTitle = true;
  r.title = u"Pass 1 Results";
  auto box = MakeMessageBox(r, nullptr, QStringLiteral("Kolvane"));
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  EXPECT_EQ(S(box->windowTitle()), "Pass 1 Results");
}

// A window frame cuts a title wider than the box ("Gene...lete"): a box with
// a short text is wide enough for its title and the frame's icon and buttons.
TEST(QtPlatformTest, MessageBoxIsWideEnoughForItsTitle) {
  const QFontMetrics fm(QApplication::font("QMdiSubWindowTitleBar"));
  for (const char16_t* title : {u"Generation Complete", u"Pass 1234567 Results"}) {
    MsgBoxRequest r;
    r.text = u"out.prg = 5 bytes\r\n";
    r.hasTitle = true;
    r.title = title;
    auto box = MakeMessageBox(r, nullptr, QStringLiteral("Kolvane"));
    // Showing the box runs its layout; the width is not final before that.
    box->show();
    const QString shown = QString::fromUtf16(title);
    EXPECT_EQ(box->windowTitle(), shown);
    // The allowance beside the title scales with the font: at a height of 16 pixels it is 128.
    EXPECT_GE(box->width(), fm.horizontalAdvance(shown) + 8 * fm.height()) << S(shown);
  }
}

TEST(QtPlatformTest, AnswersForTheButtonPressed) {
  const MsgBoxRequest yn = Request(MsgButtons::YesNo, MsgAnswer::No);
  EXPECT_EQ(AnswerFor(yn, QMessageBox::Yes), MsgAnswer::Yes);
  EXPECT_EQ(AnswerFor(yn, QMessageBox::No), MsgAnswer::No);
  // Closed through its frame: the escape button.
  EXPECT_EQ(AnswerFor(yn, -1), MsgAnswer::No);
  EXPECT_EQ(AnswerFor(Request(MsgButtons::YesNoCancel, MsgAnswer::Yes), -1), MsgAnswer::Cancel);
  EXPECT_EQ(AnswerFor(Request(MsgButtons::OK, MsgAnswer::OK), QMessageBox::Ok), MsgAnswer::OK);
}

TEST(QtPlatformTest, ShowMessageReturnsTheClickedButton) {
  QtPlatform platform;
  // Queued first because ShowMessage blocks until the box closes; the timer fires inside the box's
  // own event loop.
  QTimer::singleShot(0, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    box->button(QMessageBox::Yes)->click();
  });
  // The default is No, so a Yes can come only from the click.
  EXPECT_EQ(platform.ShowMessage(Request(MsgButtons::YesNo, MsgAnswer::No)), MsgAnswer::Yes);
}

TEST(QtPlatformTest, DoEventsRunsPendingEvents) {
  QtPlatform platform;
  bool ran = false;
  // The lambda writes to a local by reference, so it has to run before the test returns.
  QTimer::singleShot(0, [&] { ran = true; });
  platform.DoEvents();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace kl::gui
