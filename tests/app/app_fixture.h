// Shared pieces of the compile driver tests: a view that records what the
// driver shows, a fixture with a dialog on it, and a stand-in statement
// compiler.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/compile.h"
#include "core/kl_utility.h"
#include "engine/globals.h"
#include "engine/meta_state.h"
#include "engine/source_parser.h"
#include "engine/user_segment.h"
#include "support/recording_platform.h"

namespace kl {

// Reaches the dialog's private state.
struct CompileProbe {
  static void SetFinished(Compile& c, bool f) { c.finished_ = f ? True : False; }
  static void SetStopped(Compile& c, bool s) { c.stopped_ = s ? True : False; }
  static void SetLast(Compile& c, double fwd, double phase, double gen, double size) {
    c.lastFwdRefs = fwd;
    c.lastPhaseErrors = phase;
    c.lastGenErrors = gen;
    c.lastSpanSize = size;
  }
};

namespace test {

using Strings = std::vector<std::string>;

class FakeView : public CompileView {
 public:
  void SetText(CompileBox box, const Text& text) override {
    texts[box] = text;
    if (box == CompileBox::Line) log.push_back("line " + U8(text));
  }
  TextSink& InfoBox() override { return info; }
  void SetEnabled(CompileControl c, bool e) override { enabled[c] = e; }
  void SetDefault(CompileControl b, bool d) override {
    if (d)
      defaultButton = b;
    else if (defaultButton == b)
      hasDefault = false;
    if (d) hasDefault = true;
  }
  bool IsChecked(CompileControl c) const override {
    auto it = checked.find(c);
    return it != checked.end() && it->second;
  }
  void SetProgress(CompileBar bar, double f) override { progress[bar] = f; }
  void SetCaption(const Text& c) override { caption = c; }
  void Hide() override { hidden = true; }

  std::string Box(CompileBox b) const {
    auto it = texts.find(b);
    return it == texts.end() ? std::string() : U8(it->second);
  }
  bool IsDefault(CompileControl b) const { return hasDefault && defaultButton == b; }

  StringSink info;
  std::map<CompileBox, Text> texts;
  std::map<CompileControl, bool> enabled;
  std::map<CompileControl, bool> checked;
  std::map<CompileBar, double> progress;
  CompileControl defaultButton = CompileControl::NextLine;
  bool hasDefault = true;
  Text caption;
  bool hidden = false;
  Strings log;  // the line box as it was set, in order
};

// The stand-in statement compiler: runs the test's hook on the statement
// that begins at `from`.
inline std::function<void(Text&, std::int32_t)>& LineHook() {
  static std::function<void(Text&, std::int32_t)> hook;
  return hook;
}
inline void HookedCompileLine(Text& line, std::int32_t from) {
  if (LineHook()) LineHook()(line, from);
}

class CompileTest : public ::testing::Test {
 protected:
  void SetUp() override { SetParserCompileLine(&HookedCompileLine); }
  void TearDown() override {
    dlg.reset();
    LineHook() = nullptr;
    SetParserCompileLine(nullptr);
    platform.onDoEvents = nullptr;
  }

  RecordingPlatform platform;
  FakeView view;
  std::unique_ptr<Compile> dlg = std::make_unique<Compile>(view);
};

// The default segment of the run (after a pass reset).
inline UserSegmentRef DefaultSegment() {
  return gState ? gState->Segment : nullptr;
}

inline void WriteAt(UserSegment& seg, double adrs, const ByteArray& bytes) {
  seg.SetAddress(Datum::Number(adrs));
  seg.WriteData(Datum::Bytes(bytes));
}

}  // namespace test
}  // namespace kl
