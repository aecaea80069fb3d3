/*
 * Builds the modal compile window and connects it to compile_, which drives the compile. Clicks go
 * to compile_, which reports back through SetText, SetProgress, SetEnabled and the like. Texts and
 * bar fractions wait in pending slots until ShowPending writes them to the widgets, with Follow
 * deciding when. Info text takes its own path through InfoBoxSink, which gathers pieces and
 * inserts them from the event loop. The first show starts the compile through Activate, and a hide
 * by the program ends it through Deactivate.
 */
#include "gui/compile_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "gui/qt_text.h"

namespace kl::gui {

namespace {

// The layout's measures are in twips; 15 twips make a pixel at 96 dots per inch.
constexpr int Px(int twips) {
  // Whole pixels only: 1095 twips give 73, and a remainder is dropped.
  return twips / 15;
}

// A box for numbers is wide enough for `digits` digits in any font.
QLineEdit* ReadOnlyBox(const char* name, int widthTwips, int digits, QStyle* style, QWidget* parent) {
  auto* box = new QLineEdit(parent);
  box->setObjectName(QString::fromLatin1(name));
  // A widget does not own a style set this way, so the style must outlive its use by the box; the
  // destructor of CompileDialog sees to that.
  box->setStyle(style);
  box->setReadOnly(true);
  box->setFocusPolicy(Qt::NoFocus);
  // With digits 0 the string is empty and room is just 12, so the twips width normally decides.
  // Such a box also gets no maximum width below and can stretch, as the filename box does.
  const int room = box->fontMetrics().horizontalAdvance(QString(digits, u'0')) + 12;
  box->setMinimumSize(std::max(Px(widthTwips), room), Px(375));
  if (digits > 0) box->setMaximumWidth(box->minimumWidth());
  QPalette pal = box->palette();
  pal.setColor(QPalette::Base, pal.color(QPalette::Button));
  box->setPalette(pal);
  return box;
}

QPushButton* MakeButton(const char* name, const QString& caption, QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QString::fromLatin1(name));
  // The driver decides which button is the default, not the focus.
  b->setAutoDefault(false);
  // Takes the larger of hint and design size in each direction, so a long caption is not cut off.
  b->setMinimumSize(b->sizeHint().expandedTo(QSize(Px(1095), Px(375))));
  return b;
}

QCheckBox* CheckBox(const char* name, QWidget* parent) {
  auto* c = new QCheckBox(QStringLiteral("Automatic"), parent);
  c->setObjectName(QString::fromLatin1(name));
  c->setMinimumSize(c->sizeHint().expandedTo(QSize(Px(1095), 0)));
  return c;
}

QPlainTextEdit* TextBox(const char* name, int widthTwips, int heightTwips, QWidget* parent) {
  auto* box = new QPlainTextEdit(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setReadOnly(true);
  // A bar that is always there keeps the text width the same as the text grows.
  box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  box->setMinimumSize(Px(widthTwips), Px(heightTwips));
  return box;
}

QLabel* Caption(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return l;
}

}  // namespace

// ---------------------------------------------------------------------------

ProgressFrame::ProgressFrame(const QString& frameName, const QString& barName, double fraction,
                             QWidget* parent)
    : QFrame(parent), bar_(new QFrame(this)), fraction_(fraction) {
  setObjectName(frameName);
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(1);
  bar_->setObjectName(barName);
  // A child widget paints its Window colour only with this set; without it the bar would not show
  // its highlight.
  bar_->setAutoFillBackground(true);
  QPalette pal = bar_->palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Highlight));
  bar_->setPalette(pal);
  Place();
}

// Out-of-range fractions are clamped to 0 and 1, and an unchanged one returns before any geometry
// work.
void ProgressFrame::SetFraction(double fraction) {
  fraction = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
  if (fraction == fraction_) return;
  fraction_ = fraction;
  Place();
}

// The bar is in no layout, so it must be placed again whenever the frame changes size.
void ProgressFrame::resizeEvent(QResizeEvent* e) {
  QFrame::resizeEvent(e);
  Place();
}

void ProgressFrame::Place() {
  const QRect r = contentsRect();
  // Adding 0.5 rounds to the nearest pixel: width 79 at 0.5 gives 40. contentsRect keeps the bar
  // inside the frame's border.
  bar_->setGeometry(r.x(), r.y(), static_cast<int>(r.width() * fraction_ + 0.5), r.height());
}

// ---------------------------------------------------------------------------

void InfoBoxSink::Append(TextView s) {
  // text_ keeps everything since the last Clear, while pending_ holds only what the box has not
  // received yet.
  text_ += s;
  pending_ += s;
  if (scheduled_) return;
  scheduled_ = true;
  // One flush serves all pieces appended before the event loop runs again. With box_ as the
  // context, the call is dropped if the box is destroyed first.
  QTimer::singleShot(0, box_, [this] { Flush(); });
}

// scheduled_ is left alone: a flush already due either finds nothing pending or takes the text
// appended after the clear.
void InfoBoxSink::Clear() {
  text_.clear();
  pending_.clear();
  box_->clear();
}

void InfoBoxSink::Flush() {
  // Reset before the empty check; otherwise a flush after Clear would leave the flag set, and
  // later text would never be scheduled.
  scheduled_ = false;
  if (pending_.empty()) return;
  // A cursor of its own inserts the text without replacing what the user has selected in the box.
  QTextCursor end(box_->document());
  end.movePosition(QTextCursor::End);
  end.insertText(ForDisplay(pending_));
  pending_.clear();
  box_->verticalScrollBar()->setValue(box_->verticalScrollBar()->maximum());
}

// ---------------------------------------------------------------------------

CompileDialog::CompileDialog(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      edInfo_(TextBox("edInfo", 5895, 1575, this)),
      info_(edInfo_),
      compile_(*this) {
  setObjectName(QStringLiteral("Compile"));
  setWindowTitle(QStringLiteral("Compiling..."));
  setModal(true);

  chkAutoPass_ = CheckBox("chkAutoPass", this);
  butNextPass_ = MakeButton("butNextPass", QStringLiteral("Next Pass >>"), this);
  chkAutoLine_ = CheckBox("chkAutoLine", this);
  butNextLine_ = MakeButton("butNextLine", QStringLiteral("Next Line >>"), this);
  butOK_ = MakeButton("butOK", QStringLiteral("OK"), this);
  butCancel_ = MakeButton("butCancel", QStringLiteral("Cancel"), this);
  edPass_ = ReadOnlyBox("edPass", 495, 7, &boxStyle_, this);
  edFilename_ = ReadOnlyBox("edFilename", 1575, 0, &boxStyle_, this);
  edFileDepth_ = ReadOnlyBox("edFileDepth", 495, 3, &boxStyle_, this);
  edLine_ = ReadOnlyBox("edLine", 735, 8, &boxStyle_, this);
  edDump_ = TextBox("edDump", 5895, 1455, this);
  edDump_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // The bars start about 0.80 and 0.28 full and stay so until a fraction from SetProgress is
  // shown.
  inner_ = new ProgressFrame(QStringLiteral("lblInner"), QStringLiteral("shpInner"), 975.0 / 1215.0, this);
  inner_->setMinimumSize(Px(1215), Px(375));
  outer_ = new ProgressFrame(QStringLiteral("lblOuter"), QStringLiteral("shpOuter"), 1335.0 / 4695.0, this);
  outer_->setMinimumSize(Px(4695), Px(375));

  // OK stays disabled until the driver enables it through SetEnabled. As the default button, Next
  // Line answers the Enter key.
  butOK_->setEnabled(false);
  butNextLine_->setDefault(true);

  // Top rows: the pass controls with the pass and file boxes, the line
  // controls with the line box, the inner bar and the depth box, the outer bar.
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(Px(105));
  grid->addWidget(chkAutoPass_, 0, 0);
  grid->addWidget(butNextPass_, 0, 1);
  auto* passRow = new QHBoxLayout;
  passRow->addWidget(Caption(QStringLiteral("Pass"), this));
  passRow->addWidget(edPass_);
  passRow->addWidget(Caption(QStringLiteral("Filename"), this));
  // The stretch factor gives the filename box the row's spare width; the pass box has a fixed
  // maximum.
  passRow->addWidget(edFilename_, 1);
  grid->addLayout(passRow, 0, 2);
  grid->addWidget(chkAutoLine_, 1, 0);
  grid->addWidget(butNextLine_, 1, 1);
  auto* lineRow = new QHBoxLayout;
  lineRow->addWidget(Caption(QStringLiteral("Line"), this));
  lineRow->addWidget(edLine_);
  lineRow->addWidget(inner_, 1);
  lineRow->addWidget(Caption(QStringLiteral("Depth"), this));
  lineRow->addWidget(edFileDepth_);
  grid->addLayout(lineRow, 1, 2);
  grid->addWidget(outer_, 2, 1, 1, 2);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(butCancel_);
  buttons->addWidget(butOK_);

  auto* all = new QVBoxLayout(this);
  all->setContentsMargins(Px(120), Px(120), Px(120), Px(120));
  // A fixed frame: the dialog keeps the size its contents need.
  all->setSizeConstraint(QLayout::SetFixedSize);
  all->addLayout(grid);
  all->addWidget(new QLabel(QStringLiteral("Info"), this));
  all->addWidget(edInfo_, 1);
  all->addWidget(new QLabel(QStringLiteral("Symbol Dump"), this));
  all->addWidget(edDump_, 1);
  all->addLayout(buttons);

  // clock_ counts milliseconds from here, and Follow and ShowPending measure the time between
  // shows with it.
  elapsed_.start();
  clock_ = [this] { return elapsed_.elapsed(); };
  showTimer_.setSingleShot(true);
  connect(&showTimer_, &QTimer::timeout, this, [this] { ShowPending(); });

  // clicked comes from the user or from click(), not from setChecked. The Automatic box for passes
  // has no connection here; its state is read through IsChecked.
  connect(chkAutoLine_, &QCheckBox::clicked, this, [this] { compile_.ClickAutoLine(); });
  connect(butNextPass_, &QPushButton::clicked, this, [this] { compile_.ClickNextPass(); });
  connect(butNextLine_, &QPushButton::clicked, this, [this] { compile_.ClickNextLine(); });
  connect(butOK_, &QPushButton::clicked, this, [this] { compile_.ClickOK(); });
  connect(butCancel_, &QPushButton::clicked, this, [this] { compile_.ClickCancel(); });
}

CompileDialog::~CompileDialog() {
  // The boxes outlive the members: back to the application's style first.
  for (QLineEdit* box : {edPass_, edFilename_, edFileDepth_, edLine_}) box->setStyle(nullptr);
}

// A value outside the enumeration gives null, which SetEnabled and Button tolerate.
QWidget* CompileDialog::Control(CompileControl c) const {
  switch (c) {
    case CompileControl::AutoPass:
      return chkAutoPass_;
    case CompileControl::NextPass:
      return butNextPass_;
    case CompileControl::AutoLine:
      return chkAutoLine_;
    case CompileControl::NextLine:
      return butNextLine_;
    case CompileControl::OK:
      return butOK_;
    case CompileControl::Cancel:
      return butCancel_;
  }
  return nullptr;
}

QPushButton* CompileDialog::Button(CompileControl c) const {
  // The cast gives null for the check boxes, so SetDefault on one of them changes no widget.
  return qobject_cast<QPushButton*>(Control(c));
}

// While lines run automatically the driver shows its progress at every
// yield, far more often than anyone can read it, and on a real display each
// repaint costs a round trip to the window system: the boxes and bars follow
// at most every kShowEveryMs then, and at once wherever a button or check box
// changes (a pass starts or ends, the compile waits or ends) or the dump is
// set. Lines stepped by hand show at once.
void CompileDialog::Follow() {
  if (!chkAutoLine_->isChecked()) {
    ShowPending();
    return;
  }
  // For an interval of 100 ms with 30 gone, the timer is set for the remaining 70. A running timer
  // is not restarted, so a steady stream of updates cannot put the show off.
  const qint64 since = clock_() - shownAt_;
  if (since >= kShowEveryMs) {
    ShowPending();
  } else if (!showTimer_.isActive()) {
    showTimer_.start(static_cast<int>(kShowEveryMs - since));
  }
}

void CompileDialog::ShowPending() {
  // This show covers whatever the timer was waiting for. Each slot holds only the latest value, so
  // intermediate ones are skipped, and an empty slot leaves its widget alone.
  showTimer_.stop();
  shownAt_ = clock_();
  // The order must match the numeric values of CompileBox, since SetText uses them as indexes into
  // pendingText_. The bars below likewise follow the 0 and 1 chosen in SetProgress.
  QLineEdit* const boxes[] = {edPass_, edFilename_, edFileDepth_, edLine_};
  for (size_t i = 0; i < std::size(boxes); ++i) {
    // Setting the same text again would only repaint the box.
    if (pendingText_[i] && boxes[i]->text() != *pendingText_[i]) boxes[i]->setText(*pendingText_[i]);
    pendingText_[i].reset();
  }
  ProgressFrame* const bars[] = {inner_, outer_};
  for (size_t i = 0; i < std::size(bars); ++i) {
    if (pendingBar_[i]) bars[i]->SetFraction(*pendingBar_[i]);
    pendingBar_[i].reset();
  }
}

void CompileDialog::SetText(CompileBox box, const Text& text) {
  if (box == CompileBox::Dump) {
    ShowPending();
    edDump_->setPlainText(ForDisplay(text));
    return;
  }
  const auto i = static_cast<size_t>(box);
  // Keeps a box value without a slot from writing past the array.
  if (i >= std::size(pendingText_)) return;
  pendingText_[i] = box == CompileBox::Filename ? FromFileSpec(text) : ForDisplay(text);
  Follow();
}

void CompileDialog::SetEnabled(CompileControl control, bool enabled) {
  // Pending values go out first, so the boxes and bars are up to date when the control changes.
  ShowPending();
  if (QWidget* w = Control(control)) w->setEnabled(enabled);
}

void CompileDialog::SetDefault(CompileControl button, bool isDefault) {
  ShowPending();
  if (QPushButton* b = Button(button)) b->setDefault(isDefault);
}

bool CompileDialog::IsChecked(CompileControl checkBox) const {
  if (checkBox == CompileControl::AutoPass) return chkAutoPass_->isChecked();
  if (checkBox == CompileControl::AutoLine) return chkAutoLine_->isChecked();
  return false;
}

void CompileDialog::SetProgress(CompileBar bar, double fraction) {
  pendingBar_[bar == CompileBar::Inner ? 0 : 1] = fraction;
  Follow();
}

void CompileDialog::SetCaption(const Text& caption) {
  ShowPending();
  setWindowTitle(ForDisplay(caption));
}

// hide() sends a hide event that is not spontaneous, so a visible dialog also gets Deactivate from
// hideEvent.
void CompileDialog::Hide() {
  ShowPending();
  hide();
}

// Escape arrives here and acts as a click on Cancel. The dialog does not close by itself, and
// while Cancel is disabled nothing happens.
void CompileDialog::reject() {
  if (butCancel_->isEnabled()) butCancel_->click();
}

void CompileDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Showing the dialog again, or restoring it, must not start a second compile.
  if (activated_) return;
  activated_ = true;
  // The compile starts once the dialog is on the screen.
  QTimer::singleShot(0, this, [this] {
    // The dialog may have been hidden before the event loop got here; then the compile does not
    // start.
    if (isVisible()) compile_.Activate();
  });
}

void CompileDialog::hideEvent(QHideEvent* e) {
  QDialog::hideEvent(e);
  // Only a hide of our own ends the compile, never one by the window system
  // (another desktop, say).
  if (!e->spontaneous()) compile_.Deactivate();
}

void CompileDialog::closeEvent(QCloseEvent* e) {
  // The driver hears of the close before done() hides the dialog, so FrameClose comes ahead of the
  // Deactivate sent by hideEvent. QDialog's own handler is not called, as it would go through
  // reject() and so only click Cancel.
  compile_.FrameClose();
  e->accept();
  done(QDialog::Rejected);
}

}  // namespace kl::gui
