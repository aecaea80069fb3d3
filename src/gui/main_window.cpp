/*
 * Builds the main window and turns what its boxes hold into a compile. The constructor makes and
 * wires the widgets; the handlers then ask the injected FileDialogs for names or MsgBox for a
 * decision and write the result back into the boxes. The boxes themselves hold the settings, and
 * Request() reads them afresh for each compile. The request goes to runCompile, by default
 * RunCompileDialog, where HandTo copies it into the driver of a new modal dialog.
 */
#include "gui/main_window.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "core/kl_utility.h"
#include "core/platform.h"
#include "core/user_datum.h"
#include "gui/compile_dialog.h"
#include "gui/qt_text.h"

namespace kl::gui {

namespace {

// Sizes here are in twips, 15 to a pixel at 96 dots per inch, and the division truncates: a height
// of 375 gives 25 pixels, a width of 1095 gives 73.
constexpr int Px(int twips) {
  return twips / 15;
}

QLineEdit* Edit(const char* name, const QString& text, int widthTwips, QWidget* parent) {
  auto* e = new QLineEdit(text, parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setMinimumSize(Px(widthTwips), Px(375));
  return e;
}

QPushButton* MakeButton(const char* name, const QString& caption, int widthTwips, QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QString::fromLatin1(name));
  // Enter presses a focused button, as Space does (Qt does so by itself only
  // in dialogs).
  b->setAutoDefault(true);
  // The given size is a floor: where the style's hint for the caption is wider or taller, the hint
  // wins, so a larger font does not cut the caption off.
  b->setMinimumSize(b->sizeHint().expandedTo(QSize(Px(widthTwips), Px(375))));
  return b;
}

QLabel* MakeLabel(const char* name, const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setMinimumSize(l->sizeHint().expandedTo(QSize(Px(1335), 0)));
  return l;
}

// A heading: its title followed by a rule.
QFrame* TitledRule(const char* name, const QString& title, QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QString::fromLatin1(name));
  frame->setAccessibleName(title);
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(new QLabel(title, frame));
  auto* rule = new QFrame(frame);
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Sunken);
  row->addWidget(rule, 1);
  return frame;
}

}  // namespace

QString SourceFilter() {
  return QStringLiteral("Text Files (.asm,.src,.txt,)") +
         QStringLiteral("|*.txt;*.asm;*.src|All Files (*.*)|*.*");
}

// The entries count from 1 in pairs of description and patterns, so index 1 in BrowseExeFile means
// *.prg. The entry the user picks is not handed back; Request() takes the format from the name
// alone.
QString OutputFilter() {
  return QStringLiteral("CBM ML [combine segments] (*.prg)|*.prg") +
         QStringLiteral("|CBM ML [seperate segements] (*.dat)|*.dat") +
         QStringLiteral("|CPM/DOS [combine segments] (*.com)|*.com") +
         QStringLiteral("|Raw ML [seperate segments] (*.bin)|*.bin");
}

Text OutputQuestion() {
  return Text(u"No output file(s) selected; compile will produce no output!") + Text(kCRLF) +
         u"Specify an executible output file now?" + Text(kCRLF) + Text(kCRLF) +
         u"Click Yes to specify a filename" + Text(kCRLF) +
         u"Click No to continue without output (test source)" + Text(kCRLF) + u"Click Cancel to do nothing.";
}

std::int32_t FormatCodeFor(TextView outputName) { return GenFormatFor(outputName); }

// With "." in the box, "C:\src\a.asm" offers "C:\src", and "/a.asm" offers nothing, its separator
// being at 0. The same test drops a name without a separator, where both searches give -1. A "/"
// counts only when the name has no "\" at all.
std::optional<QString> WorkDirOffer(const QString& source, const QString& workDir) {
  qsizetype sep = source.lastIndexOf(u'\\');
  if (sep < 0) sep = source.lastIndexOf(u'/');
  if ((workDir == u"." || workDir.isEmpty()) && sep >= 1) return source.left(sep);
  return std::nullopt;
}

// ToFileSpec makes one character of each byte, and ForDisplay in the message box joins valid UTF-8
// runs again: a "ü" encoded as 0xC3 0xBC is shown as one letter.
Text WorkDirQuestion(const QString& folder) {
  // The folder's bytes, as every name the assembler shows.
  return u"Set working directory to \"" + ToFileSpec(folder) + u"\"?";
}

void HandTo(Compile& dlg, const CompileRequest& r) {
  if (r.hasTest) {
    auto mac = std::make_shared<UserMacro>();
    mac->DefValue = r.testText;
    mac->value = r.testText;
    mac->SetName(u"MacTest");
    mac->DefLocation = u"Meta";
    dlg.macTest = mac;
  }
  dlg.cmdSrc = r.cmdSrc;
  dlg.cmdPath = r.cmdPath;
  dlg.cmdLibs = r.cmdLibs;
  dlg.cmdGenName = r.cmdGenName;
  dlg.genFormat = r.genFormat;
}

// ---------------------------------------------------------------------------

MainWindow::MainWindow(FileDialogs& dialogs, QWidget* parent) : QWidget(parent), dialogs_(dialogs) {
  setObjectName(QStringLiteral("Kolvane"));
  setWindowTitle(QStringLiteral("Kolvane"));

  // Qt's default tab order follows the order in which the widgets are made, so moving these lines
  // changes how Tab walks through the window.
  auto* frame1 = TitledRule("Frame1", QStringLiteral("Input"), this);
  edFileSpec_ = Edit("edFileSpec", QString(), 5775, this);
  auto* butFileSpec = MakeButton("butFileSpec", QStringLiteral("Browse..."), 1095, this);
  auto* label5 = MakeLabel("Label5", QStringLiteral("Working Directory"), this);
  edWorkDir_ = Edit("edWorkDir", QStringLiteral("."), 4335, this);
  auto* butWorkDir = MakeButton("butWorkDir", QStringLiteral("Browse..."), 1095, this);
  auto* label6 = MakeLabel("Label6", QStringLiteral("Library Directory"), this);
  edLibrary_ = Edit("edLibrary", QStringLiteral("."), 4335, this);
  auto* butLibrary = MakeButton("butLibrary", QStringLiteral("Browse..."), 1095, this);
  auto* frame2 = TitledRule("Frame2", QStringLiteral("Output"), this);
  edExe_ = Edit("edExe", QString(), 5775, this);
  auto* butExeFile = MakeButton("butExeFile", QStringLiteral("Browse..."), 1095, this);
  auto* butTest = MakeButton("butTest", QStringLiteral("Test"), 1335, this);
  butCompile_ = MakeButton("butCompile", QStringLiteral("Compile..."), 1095, this);
  // The source box and the test box both start empty, so there is nothing to compile yet;
  // BrowseFileSpec and TestChanged decide this again later.
  butCompile_->setEnabled(false);
  edTest_ = new QPlainTextEdit(this);
  edTest_->setObjectName(QStringLiteral("edTest"));
  edTest_->setMinimumSize(Px(7215), Px(1215));

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(Px(120), Px(120), Px(120), Px(120));
  grid->setHorizontalSpacing(Px(225));
  grid->addWidget(frame1, 0, 0, 1, 3);
  grid->addWidget(edFileSpec_, 1, 0, 1, 2);
  grid->addWidget(butFileSpec, 1, 2);
  grid->addWidget(label5, 2, 0);
  grid->addWidget(edWorkDir_, 2, 1);
  grid->addWidget(butWorkDir, 2, 2);
  grid->addWidget(label6, 3, 0);
  grid->addWidget(edLibrary_, 3, 1);
  grid->addWidget(butLibrary, 3, 2);
  grid->addWidget(frame2, 4, 0, 1, 3);
  grid->addWidget(edExe_, 5, 0, 1, 2);
  grid->addWidget(butExeFile, 5, 2);
  grid->addWidget(butTest, 6, 1, Qt::AlignLeft);
  grid->addWidget(butCompile_, 6, 2);
  grid->addWidget(edTest_, 7, 0, 1, 3);
  grid->setRowStretch(7, 1);
  grid->setColumnStretch(1, 1);

  connect(butFileSpec, &QPushButton::clicked, this, [this] { BrowseFileSpec(); });
  connect(butWorkDir, &QPushButton::clicked, this, [this] { BrowseWorkDir(); });
  connect(butLibrary, &QPushButton::clicked, this, [this] { BrowseLibrary(); });
  connect(butExeFile, &QPushButton::clicked, this, [this] { BrowseExeFile(); });
  connect(butCompile_, &QPushButton::clicked, this, [this] { ClickCompile(); });
  // "Test" has no effect the user can see.
  connect(edTest_, &QPlainTextEdit::textChanged, this, [this] { TestChanged(); });

  // A default that may be replaced after construction. The lambda holds this, so a copy of it must
  // not outlive the window.
  runCompile = [this](const CompileRequest& r) { RunCompileDialog(r); };
}

// Defined here because the header only declares CompileDialog, and unique_ptr needs the complete
// type to delete it.
MainWindow::~MainWindow() = default;

void MainWindow::BrowseFileSpec() {
  FileDialogRequest r;
  r.startFolder = edWorkDir_->text();
  r.filter = SourceFilter();
  r.filterIndex = 1;
  const std::optional<QString> name = dialogs_.OpenFile(this, r);
  if (!name) return;
  edFileSpec_->setText(*name);
  butCompile_->setEnabled(!edFileSpec_->text().isEmpty());
  // Once the box holds a folder other than ".", later choices of a source file do not ask again.
  if (auto folder = WorkDirOffer(*name, edWorkDir_->text())) {
    if (MsgBox(WorkDirQuestion(*folder), MsgButtons::YesNo, MsgAnswer::Yes) == MsgAnswer::Yes)
      edWorkDir_->setText(*folder);
  }
}

void MainWindow::BrowseWorkDir() {
  if (auto folder = dialogs_.BrowseFolder(this, QStringLiteral("Select Library Folder")))
    edWorkDir_->setText(*folder);
}

void MainWindow::BrowseLibrary() {
  if (auto folder = dialogs_.BrowseFolder(this, QStringLiteral("Select Library Folder")))
    edLibrary_->setText(*folder);
}

void MainWindow::BrowseExeFile() {
  FileDialogRequest r;
  r.startFolder = edWorkDir_->text();
  r.filter = OutputFilter();
  r.filterIndex = 1;
  r.hideReadOnly = true;
  if (auto name = dialogs_.SaveFile(this, r)) edExe_->setText(*name);
}

// Yes opens the save dialog and the loop then looks at the box again, so cancelling that dialog
// brings the question back. No goes on with an empty output name; Cancel ends the click without a
// compile. A box already filled skips the question.
void MainWindow::ClickCompile() {
  while (edExe_->text().isEmpty()) {
    const MsgAnswer a = MsgBox(OutputQuestion(), MsgButtons::YesNoCancel, MsgAnswer::Yes);
    if (a == MsgAnswer::No) break;
    if (a != MsgAnswer::Yes) return;
    BrowseExeFile();
  }
  if (runCompile) runCompile(Request());
}

void MainWindow::TestChanged() {
  butCompile_->setEnabled(!edTest_->toPlainText().isEmpty() || !edFileSpec_->text().isEmpty());
}

CompileRequest MainWindow::Request() const {
  CompileRequest r;
  const QString test = edTest_->toPlainText();
  r.hasTest = !test.isEmpty();
  if (r.hasTest) r.testText = WithCRLF(test);
  r.cmdSrc = ToFileSpec(edFileSpec_->text());
  r.cmdPath = ToFileSpec(edWorkDir_->text());
  r.cmdLibs = ToFileSpec(edLibrary_->text());
  r.cmdGenName = ToFileSpec(edExe_->text());
  r.genFormat = FormatCodeFor(r.cmdGenName);
  return r;
}

// Each run gets a new dialog, so no driver state carries over from an earlier compile. The window
// is also the dialog's Qt parent, but compileDlg_ is what deletes it: members go before QWidget
// deletes its children, and a deleted dialog takes itself off its parent's list.
void MainWindow::RunCompileDialog(const CompileRequest& request) {
  compileDlg_ = std::make_unique<CompileDialog>(this);
  HandTo(compileDlg_->compile(), request);
  compileDlg_->exec();
  compileDlg_.reset();
}

}  // namespace kl::gui
