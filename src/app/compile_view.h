// CompileView: what the compile dialog's logic needs of its window. The Qt
// dialog implements it; kolvane-headless and the tests implement it without
// any window. Message boxes and yields go through the platform interface.
#pragma once

#include <cstdint>
#include <utility>

#include "core/platform.h"
#include "core/text.h"

namespace kl {

// The read-only boxes (and the dump box) whose text the driver sets.
enum class CompileBox : std::uint8_t { Pass, Filename, FileDepth, Line, Dump };

// The buttons and check boxes.
enum class CompileControl : std::uint8_t { AutoPass, NextPass, AutoLine, NextLine, OK, Cancel };

// The two progress bars: inner (the active source), outer (the main source).
enum class CompileBar : std::uint8_t { Inner, Outer };

class CompileView {
 public:
  virtual ~CompileView();
  virtual void SetText(CompileBox box, const Text& text) = 0;
  // Whether the symbol dump is shown. A view without it spares the driver
  // building the dump's text (the pass counts are taken all the same).
  virtual bool ShowsDump() const { return true; }
  // Sets the dump box; a view may take the text over instead of copying it.
  virtual void SetDump(Text&& text) { SetText(CompileBox::Dump, text); }
  // The information box; the driver points gInfoBox at it.
  virtual TextSink& InfoBox() = 0;
  virtual void SetEnabled(CompileControl control, bool enabled) = 0;
  // Only buttons are made the default.
  virtual void SetDefault(CompileControl button, bool isDefault) = 0;
  virtual bool IsChecked(CompileControl checkBox) const = 0;
  // The bar's width as a fraction of its frame.
  virtual void SetProgress(CompileBar bar, double fraction) = 0;
  virtual void SetCaption(const Text& caption) = 0;
  virtual void Hide() = 0;
};

// A view without a window: lines run on their own, passes wait for
// "Next Pass >>" (so every pass shows its result); it keeps the information
// box and, unless keepDump is off, the last symbol dump.
class WindowlessView : public CompileView {
 public:
  void SetText(CompileBox box, const Text& text) override {
    if (box == CompileBox::Dump) dump = text;
  }
  bool ShowsDump() const override { return keepDump; }
  void SetDump(Text&& text) override { dump = std::move(text); }
  TextSink& InfoBox() override { return info; }
  void SetEnabled(CompileControl, bool) override {}
  void SetDefault(CompileControl, bool) override {}
  bool IsChecked(CompileControl c) const override { return c == CompileControl::AutoLine; }
  void SetProgress(CompileBar, double) override {}
  void SetCaption(const Text&) override {}
  void Hide() override {}

  StringSink info;
  Text dump;
  bool keepDump = true;
};

}  // namespace kl
