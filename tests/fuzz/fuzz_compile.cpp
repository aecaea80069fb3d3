// libFuzzer target: arbitrary bytes compiled as the test text through the
// whole pass driver. Message boxes are answered at once, a few more passes
// are granted at most, and every file the text names is the text itself (so
// includes nest without touching the disk), up to a budget of opens per
// input. Nothing is written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "app/compile.h"
#include "app/compile_view.h"
#include "core/platform.h"
#include "engine/globals.h"

namespace {

using namespace kl;

class MemoryFile : public InputFile {
 public:
  explicit MemoryFile(const std::string& bytes) : bytes_(bytes) {}
  std::int64_t Length() const override { return static_cast<std::int64_t>(bytes_.size()); }
  std::int64_t Tell() const override { return pos_; }
  bool Seek(std::int64_t pos) override {
    if (pos < 0 || pos > Length()) return false;
    pos_ = pos;
    return true;
  }
  size_t Read(std::uint8_t* buf, size_t n) override {
    const size_t k = std::min(n, bytes_.size() - static_cast<size_t>(pos_));
    std::memcpy(buf, bytes_.data() + pos_, k);
    pos_ += static_cast<std::int64_t>(k);
    return k;
  }

 private:
  const std::string& bytes_;
  std::int64_t pos_ = 0;
};

constexpr int kMorePasses = 2;
constexpr int kMaxPasses = 4;
// Files served per input, over all its passes; then a file cannot be opened.
// The compile's own bound (thousands of opens in a pass) lets a short input
// that includes itself twice be read for minutes, past the fuzzer's time
// limit for one input; the bad-input tests run that bound itself.
constexpr int kMaxOpens = 1024;

class AnsweringPlatform : public Platform {
 public:
  explicit AnsweringPlatform(const std::string& text) : text_(text) {}
  MsgAnswer ShowMessage(const MsgBoxRequest& r) override {
    if (r.buttons == MsgButtons::OK) return MsgAnswer::OK;
    // "Try another pass?" and its kind: yes a few times, then no.
    if (r.buttons == MsgButtons::YesNo) return more_-- > 0 ? MsgAnswer::Yes : MsgAnswer::No;
    return r.defaultButton;
  }
  void DoEvents() override {}
  std::unique_ptr<InputFile> OpenRead(const Text&) override {
    if (opens_ >= kMaxOpens) return nullptr;
    ++opens_;
    return std::make_unique<MemoryFile>(text_);
  }
  std::unique_ptr<OutputFile> CreateWrite(const Text&) override { return nullptr; }
  void DeleteFile(const Text&) override {}

 private:
  const std::string& text_;
  int more_ = kMorePasses;
  int opens_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  WindowlessView view;
  AnsweringPlatform platform(text);
  SetPlatform(&platform);
  {
    Compile dlg(view);
    auto mac = std::make_shared<UserMacro>();
    mac->SetName(u"MacTest");
    mac->value = FromLatin1(text);
    mac->DefValue = mac->value;
    dlg.macTest = mac;
    dlg.Activate();
    for (int pass = 1; pass < kMaxPasses && dlg.passWait() && !dlg.finished() && !dlg.stopped(); ++pass)
      dlg.ClickNextPass();
    dlg.ClickOK();
  }
  SetPlatform(nullptr);
  return 0;
}
