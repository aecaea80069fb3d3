// The main window "Kolvane": the source, folders, output and test text of a
// compile, and "Compile..." which runs the compile dialog. The rules of the
// window are plain functions here so that the tests reach them directly.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/compile.h"
#include "gui/file_dialogs.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kl::gui {

class CompileDialog;

// The filter lists of the open and the save dialog.
QString SourceFilter();
QString OutputFilter();
// The question asked while no output file is named.
Text OutputQuestion();
// The output format code: the name from its last "." on, in upper case:
// ".PRG" &H42, ".DAT" &H02, ".COM" &H40, anything else (or no ".") 0.
std::int32_t FormatCodeFor(TextView outputName);
// The working folder a chosen source file offers: the name up to its last
// "\" (or, without one, its last "/"), when the working folder box holds "."
// or nothing and that separator is not the name's first character.
std::optional<QString> WorkDirOffer(const QString& source, const QString& workDir);
Text WorkDirQuestion(const QString& folder);

// What the main window hands to a compile.
struct CompileRequest {
  Text cmdSrc;
  Text cmdPath;
  Text cmdLibs;
  Text cmdGenName;
  std::int32_t genFormat = 0;
  bool hasTest = false;
  Text testText;  // CR LF line ends
};
// Sets up a compile dialog's driver from a request (the test text as the
// text macro "MacTest").
void HandTo(Compile& dlg, const CompileRequest& request);

class MainWindow : public QWidget {
 public:
  explicit MainWindow(FileDialogs& dialogs, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Runs a compile; by default the modal compile dialog. Tests replace it.
  std::function<void(const CompileRequest&)> runCompile;

  // The handlers of the buttons and of the test text.
  void BrowseFileSpec();
  void BrowseWorkDir();
  void BrowseLibrary();
  void BrowseExeFile();
  void ClickCompile();
  void TestChanged();

  CompileRequest Request() const;

 private:
  void RunCompileDialog(const CompileRequest& request);

  FileDialogs& dialogs_;
  QLineEdit* edFileSpec_;
  QLineEdit* edWorkDir_;
  QLineEdit* edLibrary_;
  QLineEdit* edExe_;
  QPlainTextEdit* edTest_;
  QPushButton* butCompile_;
  std::unique_ptr<CompileDialog> compileDlg_;
};

}  // namespace kl::gui
