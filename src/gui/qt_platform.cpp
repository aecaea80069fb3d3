/*
 * Shows the program's message boxes and lets Qt handle waiting events. ShowMessage builds a box
 * with MakeMessageBox, runs it modally and has AnswerFor turn the result into a MsgAnswer. One
 * table serves the mapping between buttons and answers in both directions, and nothing is kept
 * between calls.
 */
#include "gui/qt_platform.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QPushButton>
#include <QSpacerItem>

#include "gui/qt_text.h"

namespace kl::gui {

namespace {

struct ButtonAnswer {
  QMessageBox::StandardButton button;
  MsgAnswer answer;
};
constexpr ButtonAnswer kButtons[] = {{QMessageBox::Ok, MsgAnswer::OK},
                                     {QMessageBox::Yes, MsgAnswer::Yes},
                                     {QMessageBox::No, MsgAnswer::No},
                                     {QMessageBox::Cancel, MsgAnswer::Cancel}};

QMessageBox::StandardButton ButtonOf(MsgAnswer a) {
  for (const ButtonAnswer& b : kButtons)
    if (b.answer == a) return b.button;
  return QMessageBox::Ok;
}

}  // namespace

std::unique_ptr<QMessageBox> MakeMessageBox(const MsgBoxRequest& r, QWidget* parent,
                                            const QString& programName) {
  auto box = std::make_unique<QMessageBox>(parent);
  // Without this Qt guesses the format and could take a text with tags in it for rich text.
  box->setTextFormat(Qt::PlainText);
  box->setText(ForDisplay(r.text));
  box->setWindowTitle(r.hasTitle ? ForDisplay(r.title) : programName);
  box->setIcon(r.critical ? QMessageBox::Critical : QMessageBox::NoIcon);
  switch (r.buttons) {
    case MsgButtons::OK:
      box->setStandardButtons(QMessageBox::Ok);
      box->setDefaultButton(QMessageBox::Ok);
      box->setEscapeButton(QMessageBox::Ok);
      break;
    case MsgButtons::YesNo:
      box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      // A default other than No becomes Yes, since the default has to be a button this box has.
      box->setDefaultButton(ButtonOf(r.defaultButton == MsgAnswer::No ? MsgAnswer::No : MsgAnswer::Yes));
      box->setEscapeButton(QMessageBox::No);
      break;
    case MsgButtons::YesNoCancel:
      box->setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      box->setDefaultButton(ButtonOf(r.defaultButton == MsgAnswer::OK ? MsgAnswer::Yes : r.defaultButton));
      box->setEscapeButton(QMessageBox::Cancel);
      break;
  }
  // A window frame elides a title wider than its window, and the box is only
  // as wide as its text: leave room for the title centred between the frame's
  // icon and buttons, about four lines' height on either side.
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
    const QFontMetrics fm(QApplication::font("QMdiSubWindowTitleBar"));
    // A title 60 pixels wide in a font 16 pixels high asks for 60 + 8 * 16 = 188 pixels.
    const int room = fm.horizontalAdvance(box->windowTitle()) + 8 * fm.height();
    grid->addItem(new QSpacerItem(room, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
  }
  return box;
}

MsgAnswer AnswerFor(const MsgBoxRequest& r, int pressed) {
  for (const ButtonAnswer& b : kButtons)
    if (b.button == pressed) return b.answer;
  switch (r.buttons) {
    case MsgButtons::OK:
      return MsgAnswer::OK;
    case MsgButtons::YesNo:
      return MsgAnswer::No;
    case MsgButtons::YesNoCancel:
      return MsgAnswer::Cancel;
  }
  // Reached only when buttons holds none of the three cases above.
  return r.defaultButton;
}

MsgAnswer QtPlatform::ShowMessage(const MsgBoxRequest& request) {
  // A modal dialog comes first, so that the box belongs to it and not to a window it blocks. With
  // neither a modal nor an active window, owner is null and the box has no parent.
  QWidget* owner = QApplication::activeModalWidget();
  if (!owner) owner = QApplication::activeWindow();
  auto box = MakeMessageBox(request, owner, QApplication::applicationDisplayName());
  return AnswerFor(request, box->exec());
}

// Handles what is waiting and returns. Event handlers run inside this call, so a click may change
// the caller's state before the caller goes on.
void QtPlatform::DoEvents() {
  QCoreApplication::processEvents();
}

}  // namespace kl::gui
