// The file dialogs and the folder browser of the main window, behind one
// interface so that the tests answer them. Filter lists are given the way the
// main window states them: "description|patterns|description|patterns...".
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace kl::gui {

struct FileDialogRequest {
  QString startFolder;  // empty: the dialog's own choice
  QString filter;       // "description|patterns|..."
  int filterIndex = 1;  // 1-based
  bool hideReadOnly = false;
};

class FileDialogs {
 public:
  virtual ~FileDialogs();
  // The chosen file, or nothing when the user cancels.
  virtual std::optional<QString> OpenFile(QWidget* owner, const FileDialogRequest& request) = 0;
  virtual std::optional<QString> SaveFile(QWidget* owner, const FileDialogRequest& request) = 0;
  // The chosen folder's path, or nothing.
  virtual std::optional<QString> BrowseFolder(QWidget* owner, const QString& title) = 0;
};

// A "description|patterns|..." list as Qt's name filters: each description
// followed by its patterns in brackets, unless it already ends with them.
QStringList QtNameFilters(const QString& filter);

class QtFileDialogs : public FileDialogs {
 public:
  std::optional<QString> OpenFile(QWidget* owner, const FileDialogRequest& request) override;
  std::optional<QString> SaveFile(QWidget* owner, const FileDialogRequest& request) override;
  std::optional<QString> BrowseFolder(QWidget* owner, const QString& title) override;
};

}  // namespace kl::gui
