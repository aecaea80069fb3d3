// Test platform: records every message box (text, buttons, default, title,
// icon) and answers from a script, else with the default button. Installs
// itself for its lifetime, so no test can block on a real window.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/platform.h"

namespace kl::test {

struct RecordedBox {
  Text text;
  MsgButtons buttons;
  MsgAnswer defaultButton;
  bool hasTitle;
  Text title;
  bool critical;
  MsgAnswer answer;
};

class RecordingPlatform : public Platform {
 public:
  RecordingPlatform();
  ~RecordingPlatform() override;

  MsgAnswer ShowMessage(const MsgBoxRequest& r) override;
  void DoEvents() override;
  // The machine's file, through wrapOutput when it is set.
  std::unique_ptr<OutputFile> CreateWrite(const Text& spec) override;

  // Answers for the next boxes, in order; then each box gets its default button.
  void Script(std::initializer_list<MsgAnswer> answers) { answers_.insert(answers_.end(), answers); }
  // Runs during every DoEvents (a click handled inside a yield, say).
  std::function<void()> onDoEvents;
  // Stands between the writer and each output file it creates (one that
  // fails part-way, say).
  std::function<std::unique_ptr<OutputFile>(std::unique_ptr<OutputFile>)> wrapOutput;

  std::vector<RecordedBox> boxes;
  int doEventsCalls = 0;

  // The texts of the boxes, as UTF-8, for readable assertions.
  std::vector<std::string> Texts() const;
  void Clear() { boxes.clear(); }

 private:
  std::deque<MsgAnswer> answers_;
  Platform* previous_;
};

// UTF-8 form of a text, for assertions.
std::string U8(TextView s);

}  // namespace kl::test
