/*
 * Installs itself as the current platform when constructed, then logs each message box and answers
 * it from a queue, or with the request's default button once the queue is empty.
 */
#include "support/recording_platform.h"

namespace kl::test {

RecordingPlatform::RecordingPlatform() : previous_(&ThePlatform()) { SetPlatform(this); }

RecordingPlatform::~RecordingPlatform() { SetPlatform(nullptr); }

MsgAnswer RecordingPlatform::ShowMessage(const MsgBoxRequest& r) {
  MsgAnswer a = r.defaultButton;
  if (!answers_.empty()) {
    a = answers_.front();
    answers_.pop_front();
  }
  boxes.push_back({r.text, r.buttons, r.defaultButton, r.hasTitle, r.title, r.critical, a});
  return a;
}

std::unique_ptr<OutputFile> RecordingPlatform::CreateWrite(const Text& spec) {
  std::unique_ptr<OutputFile> file = Platform::CreateWrite(spec);
  // A null file, from a failed open, bypasses wrapOutput, so a wrapper is called only with a real
  // file.
  return file && wrapOutput ? wrapOutput(std::move(file)) : std::move(file);
}

void RecordingPlatform::DoEvents() {
  ++doEventsCalls;
  if (onDoEvents) onDoEvents();
}

std::vector<std::string> RecordingPlatform::Texts() const {
  std::vector<std::string> r;
  for (auto& b : boxes) r.push_back(ToUtf8(b.text));
  return r;
}

std::string U8(TextView s) { return ToUtf8(s); }

}  // namespace kl::test
