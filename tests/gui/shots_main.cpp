// kolvane-shots DIR: renders the main window and the compile dialog after a
// small compile into DIR/main-window.png and DIR/compile-dialog.png.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <cstdio>

#include "gui/compile_dialog.h"
#include "gui/main_window.h"
#include "gui/qt_text.h"

namespace {

using namespace kl::gui;

// Answers the source dialog with a sample name, the others with nothing.
class SampleDialogs : public FileDialogs {
 public:
  std::optional<QString> OpenFile(QWidget*, const FileDialogRequest&) override {
    return QStringLiteral("/home/user/c64/demo.asm");
  }
  std::optional<QString> SaveFile(QWidget*, const FileDialogRequest&) override {
    return QStringLiteral("/home/user/c64/demo.prg");
  }
  std::optional<QString> BrowseFolder(QWidget*, const QString&) override { return std::nullopt; }
};

const char kSample[] =
    "; border colour cycle\n"
    "\t* = $C000\n"
    "start\tLDX #$00\n"
    "loop\tSTX $D020\n"
    "\tINX\n"
    "\tBNE loop\n"
    "\tRTS\n";

void Settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

bool Save(QWidget& w, const QString& path) {
  if (w.grab().save(path)) return true;
  std::fprintf(stderr, "kolvane-shots: cannot write %s\n", qPrintable(path));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kolvane"));
  if (argc != 2) {
    std::fprintf(stderr, "usage: kolvane-shots DIR\n");
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  // No platform is installed: every message box takes its default button.
  SampleDialogs dialogs;
  MainWindow window(dialogs);
  window.BrowseFileSpec();
  window.BrowseExeFile();
  window.findChild<QPlainTextEdit*>(QStringLiteral("edTest"))->setPlainText(QString::fromLatin1(kSample));
  window.show();
  Settle();
  bool ok = Save(window, dir + QStringLiteral("/main-window.png"));

  CompileDialog dlg(&window);
  HandTo(dlg.compile(), window.Request());
  // Only the picture: nothing is written.
  dlg.compile().cmdGenName.clear();
  dlg.show();
  Settle();
  dlg.findChild<QCheckBox*>(QStringLiteral("chkAutoPass"))->click();
  dlg.findChild<QCheckBox*>(QStringLiteral("chkAutoLine"))->click();
  Settle();
  ok = Save(dlg, dir + QStringLiteral("/compile-dialog.png")) && ok;
  dlg.compile().ClickOK();
  return ok ? 0 : 1;
}
