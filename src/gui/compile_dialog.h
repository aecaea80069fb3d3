// The compile dialog "Compiling...": the window of the compile driver. It
// hands every click to the driver and shows what the driver sets.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QFrame>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

#include "app/compile.h"
#include "gui/panel_cache_style.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kl::gui {

// A bordered frame with a bar filled in the highlight colour; the bar's
// width is a fraction of the frame's.
class ProgressFrame : public QFrame {
 public:
  ProgressFrame(const QString& frameName, const QString& barName, double fraction, QWidget* parent);
  void SetFraction(double fraction);
  double fraction() const { return fraction_; }
  QFrame* bar() const { return bar_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void Place();
  QFrame* bar_;
  double fraction_;
};

// The information box: the driver's text kept in full, the box brought up to
// date when the window system next gets control, so that many messages in
// one pass cost no redraw each.
class InfoBoxSink : public TextSink {
 public:
  explicit InfoBoxSink(QPlainTextEdit* box) : box_(box) {}
  void Append(TextView s) override;
  void Clear() override;
  Text Contents() const override { return text_; }
  // Shows what was appended since the last call.
  void Flush();

 private:
  QPlainTextEdit* box_;
  Text text_;
  Text pending_;
  bool scheduled_ = false;
};

class CompileDialog : public QDialog, public CompileView {
 public:
  explicit CompileDialog(QWidget* owner = nullptr);
  ~CompileDialog() override;

  Compile& compile() { return compile_; }

  // CompileView
  void SetText(CompileBox box, const Text& text) override;
  TextSink& InfoBox() override { return info_; }
  void SetEnabled(CompileControl control, bool enabled) override;
  void SetDefault(CompileControl button, bool isDefault) override;
  bool IsChecked(CompileControl checkBox) const override;
  void SetProgress(CompileBar bar, double fraction) override;
  void SetCaption(const Text& caption) override;
  void Hide() override;

  // Esc: "Cancel" while it is enabled, else nothing.
  void reject() override;

  // The clock the boxes follow by, in milliseconds (the tests set their own).
  void SetClock(std::function<qint64()> clock) { clock_ = std::move(clock); }
  // The least time between two showings of the boxes and bars while lines
  // run automatically.
  static constexpr qint64 kShowEveryMs = 16;

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  QWidget* Control(CompileControl c) const;
  QPushButton* Button(CompileControl c) const;
  // Shows what the driver set, now or, while lines run automatically and the
  // last showing is less than kShowEveryMs ago, when that time is up.
  void Follow();
  // Shows what the driver set and is not shown yet.
  void ShowPending();

  QCheckBox* chkAutoPass_;
  QPushButton* butNextPass_;
  QCheckBox* chkAutoLine_;
  QPushButton* butNextLine_;
  QPushButton* butOK_;
  QPushButton* butCancel_;
  PanelCacheStyle boxStyle_;
  QLineEdit* edPass_;
  QLineEdit* edFilename_;
  QLineEdit* edFileDepth_;
  QLineEdit* edLine_;
  QPlainTextEdit* edInfo_;
  QPlainTextEdit* edDump_;
  ProgressFrame* inner_;
  ProgressFrame* outer_;
  bool activated_ = false;
  // The texts of the pass, file, depth and line boxes and the bar fractions
  // set and not shown yet.
  std::optional<QString> pendingText_[4];
  std::optional<double> pendingBar_[2];
  QElapsedTimer elapsed_;
  std::function<qint64()> clock_;
  qint64 shownAt_ = -kShowEveryMs;
  QTimer showTimer_;
  InfoBoxSink info_;
  // Last, so that it goes first: its release still reaches the view.
  Compile compile_;
};

}  // namespace kl::gui
