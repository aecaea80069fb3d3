// Shared pieces of the window tests: file dialogs answered from a script,
// and widgets found by their object names.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>
#include <QWidget>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "gui/file_dialogs.h"
#include "gui/qt_platform.h"
#include "support/recording_platform.h"

namespace kl::gui::test {

inline std::string S(const QString& s) {
  return s.toStdString();
}

// Records every dialog and answers from a script (a cancel once it runs out).
class ScriptedDialogs : public FileDialogs {
 public:
  struct Call {
    std::string kind;  // "open", "save", "folder"
    FileDialogRequest request;
    QString title;
  };

  std::optional<QString> OpenFile(QWidget*, const FileDialogRequest& r) override {
    return Answer("open", r, {});
  }
  std::optional<QString> SaveFile(QWidget*, const FileDialogRequest& r) override {
    return Answer("save", r, {});
  }
  std::optional<QString> BrowseFolder(QWidget*, const QString& title) override {
    return Answer("folder", {}, title);
  }

  void Script(std::initializer_list<std::optional<QString>> a) { answers.insert(answers.end(), a); }

  std::vector<Call> calls;
  std::deque<std::optional<QString>> answers;

 private:
  std::optional<QString> Answer(const char* kind, const FileDialogRequest& r, const QString& title) {
    calls.push_back({kind, r, title});
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

template <class W>
W* Find(const QWidget& parent, const char* name) {
  W* w = parent.findChild<W*>(QString::fromLatin1(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// The text a recorded message box shows on the screen.
inline QString Shown(const kl::test::RecordedBox& b) {
  MsgBoxRequest r;
  r.text = b.text;
  r.buttons = b.buttons;
  r.defaultButton = b.defaultButton;
  r.hasTitle = b.hasTitle;
  r.title = b.title;
  r.critical = b.critical;
  return MakeMessageBox(r, nullptr, QStringLiteral("Kolvane"))->text();
}

// Runs what is posted (the dialog's activation, the information box).
inline void Settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

}  // namespace kl::gui::test
