/*
 * Answers the main window's file questions with Qt's dialogs. Opening and saving differ only in
 * the modes they set before Run applies the request, shows the dialog and turns a cancel into an
 * empty optional.
 */
#include "gui/file_dialogs.h"

#include <QFileDialog>

namespace kl::gui {

FileDialogs::~FileDialogs() = default;

QStringList QtNameFilters(const QString& filter) {
  const QStringList parts = filter.split(u'|');
  QStringList out;
  // Takes the parts in pairs and drops an odd one at the end. "A|*.a;*.b" gives "A (*.a *.b)",
  // while "A (*.a)|*.a" stays "A (*.a)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString& description = parts[i];
    QString patterns = parts[i + 1];
    patterns.replace(u';', u' ');
    const QString bracketed = u'(' + patterns + u')';
    out << (description.endsWith(bracketed) ? description : description + u' ' + bracketed);
  }
  return out;
}

namespace {

std::optional<QString> Run(QFileDialog& dlg, const FileDialogRequest& r) {
  if (!r.startFolder.isEmpty()) dlg.setDirectory(r.startFolder);
  const QStringList filters = QtNameFilters(r.filter);
  dlg.setNameFilters(filters);
  // filterIndex counts from 1, the list from 0; an index out of range leaves Qt's own selection.
  if (r.filterIndex >= 1 && r.filterIndex <= filters.size()) dlg.selectNameFilter(filters[r.filterIndex - 1]);
  // Qt's dialogs have no read-only check box to hide.
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
  return dlg.selectedFiles().first();
}

}  // namespace

std::optional<QString> QtFileDialogs::OpenFile(QWidget* owner, const FileDialogRequest& request) {
  QFileDialog dlg(owner);
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setFileMode(QFileDialog::ExistingFile);
  return Run(dlg, request);
}

std::optional<QString> QtFileDialogs::SaveFile(QWidget* owner, const FileDialogRequest& request) {
  QFileDialog dlg(owner);
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  // Unlike ExistingFile, this accepts a name that does not exist yet.
  dlg.setFileMode(QFileDialog::AnyFile);
  return Run(dlg, request);
}

std::optional<QString> QtFileDialogs::BrowseFolder(QWidget* owner, const QString& title) {
  // Folders of the file system only, with a box to type a name into.
  const QString dir = QFileDialog::getExistingDirectory(owner, title, QString(), QFileDialog::ShowDirsOnly);
  // Qt reports a cancel as an empty path.
  if (dir.isEmpty()) return std::nullopt;
  return QDir::toNativeSeparators(dir);
}

}  // namespace kl::gui
