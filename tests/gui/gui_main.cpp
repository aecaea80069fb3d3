// The window tests run inside one QApplication, off screen.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  // Never a real display, even when run by hand.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kolvane"));
  return RUN_ALL_TESTS();
}
