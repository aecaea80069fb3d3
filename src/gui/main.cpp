// kolvane: the desktop program. Shows the main window; closing it ends the
// program.
#include <QApplication>

#include "gui/file_dialogs.h"
#include "gui/main_window.h"
#include "gui/qt_platform.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kolvane"));
  kl::gui::QtPlatform platform;
  kl::SetPlatform(&platform);
  kl::gui::QtFileDialogs dialogs;
  int status = 0;
  {
    kl::gui::MainWindow window(dialogs);
    window.show();
    status = QApplication::exec();
  }
  kl::SetPlatform(nullptr);
  return status;
}
