// kolvane-gui-bench SOURCE [OUTPUT]: runs one compile through the compile
// dialog off screen, lines and passes automatic, and prints the seconds it
// took. Message boxes take their default button without a window; yields run
// the Qt event loop as in the program. scripts/bench-gui.sh compares it with
// kolvane-headless.
#include <QApplication>
#include <QCheckBox>
#include <chrono>
#include <cstdio>

#include "gui/compile_dialog.h"
#include "gui/main_window.h"
#include "gui/qt_text.h"

namespace {

class BenchPlatform : public kl::Platform {
 public:
  kl::MsgAnswer ShowMessage(const kl::MsgBoxRequest& r) override {
    return r.buttons == kl::MsgButtons::OK ? kl::MsgAnswer::OK : r.defaultButton;
  }
  void DoEvents() override { QCoreApplication::processEvents(); }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: kolvane-gui-bench SOURCE [OUTPUT]\n");
    return 2;
  }
  BenchPlatform platform;
  kl::SetPlatform(&platform);
  using namespace kl::gui;
  CompileRequest r;
  r.cmdSrc = ToFileSpec(QString::fromLocal8Bit(argv[1]));
  if (argc == 3) r.cmdGenName = ToFileSpec(QString::fromLocal8Bit(argv[2]));
  r.genFormat = FormatCodeFor(r.cmdGenName);

  const auto start = std::chrono::steady_clock::now();
  double seconds = 0;
  {
    CompileDialog dlg;
    HandTo(dlg.compile(), r);
    dlg.findChild<QCheckBox*>(QStringLiteral("chkAutoPass"))->setChecked(true);
    dlg.show();
    while (!dlg.compile().meta()) QCoreApplication::processEvents();
    dlg.findChild<QCheckBox*>(QStringLiteral("chkAutoLine"))->click();
    QCoreApplication::processEvents();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!dlg.compile().finished()) std::fprintf(stderr, "kolvane-gui-bench: the compile did not finish\n");
    dlg.compile().ClickOK();
  }
  kl::SetPlatform(nullptr);
  std::printf("%.3f\n", seconds);
  return 0;
}
