// libFuzzer target: arbitrary bytes compiled through the whole pass driver
// and written out. Message boxes are answered at once and a few more passes
// are granted at most. The input is cut at every byte kPartMark: the first
// part is the test text, the others are the files that it names, each name
// standing for one of them or for no file (by a hash of the name); without
// a mark every name is the text itself, so includes nest. The output goes
// into memory, in the layout that the input's length picks (".prg", ".dat",
// ".com" and raw in turn); nothing touches the disk. Files are served up to a
// budget of opens per input.
//
// Every input is compiled twice, with statement plans off and on: all that
// can be seen of the two (every message box and its answer, the information
// box at each box, the symbol dump, the bytes written) must be the same, and
// no plan may be read against what its names resolve to.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/compile.h"
#include "app/compile_view.h"
#include "core/platform.h"
#include "engine/globals.h"
#include "engine/kl_eval.h"

namespace {

using namespace kl;

constexpr char kPartMark = '\x1E';
constexpr int kMorePasses = 2;
// Files served per input, over all its passes; then a file cannot be opened.
// The compile's own bound (thousands of opens in a pass) lets a short input
// that includes itself twice be read for minutes, past the fuzzer's time
// limit for one input; the bad-input tests run that bound itself.
constexpr int kMaxOpens = 1024;
constexpr int kMaxPasses = 4;
// Larger outputs fail to be written, as on a full disk.
constexpr size_t kMaxOutput = size_t{1} << 22;

class MemoryFile : public InputFile {
 public:
  explicit MemoryFile(std::string_view bytes) : bytes_(bytes) {}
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
  std::string_view bytes_;
  std::int64_t pos_ = 0;
};

// What a compile showed, in order.
struct Transcript {
  std::string text;
  void Add(std::string_view what, const Text& t) {
    text += what;
    text += ':';
    for (char16_t c : t) text += static_cast<char>(c & 0xFF);
    text += '\n';
  }
};

class MemoryOutput : public OutputFile {
 public:
  explicit MemoryOutput(Transcript& log) : log_(log) {}
  std::int64_t Tell() const override { return pos_; }
  bool Seek(std::int64_t pos) override {
    if (pos < 0 || static_cast<size_t>(pos) > bytes_.size()) return false;
    pos_ = pos;
    return true;
  }
  bool Write(const std::uint8_t* buf, size_t n) override {
    const auto at = static_cast<size_t>(pos_);
    if (at + n > kMaxOutput) {
      failed_ = true;
      return false;
    }
    if (at + n > bytes_.size()) bytes_.resize(at + n);
    std::memcpy(bytes_.data() + at, buf, n);
    pos_ += static_cast<std::int64_t>(n);
    return true;
  }
  bool Commit() override {
    log_.text += "output:" + std::string(bytes_.begin(), bytes_.end()) + (failed_ ? " failed\n" : "\n");
    return !failed_;
  }

 private:
  Transcript& log_;
  std::vector<std::uint8_t> bytes_;
  std::int64_t pos_ = 0;
  bool failed_ = false;
};

class AnsweringPlatform : public Platform {
 public:
  AnsweringPlatform(std::string_view input, Transcript& log, const StringSink& info) : log_(log), info_(info) {
    for (size_t from = 0;;) {
      const size_t mark = input.find(kPartMark, from);
      parts_.push_back(input.substr(from, mark == std::string_view::npos ? std::string_view::npos : mark - from));
      if (mark == std::string_view::npos) break;
      from = mark + 1;
    }
  }
  std::string_view text() const { return parts_[0]; }

  MsgAnswer ShowMessage(const MsgBoxRequest& r) override {
    const MsgAnswer a = Answer(r);
    // What the information box gained since the last box (it is emptied at a pass's start).
    const Text& info = info_.text();
    if (info.size() < infoSeen_) infoSeen_ = 0;
    log_.Add("info", info.substr(infoSeen_));
    infoSeen_ = info.size();
    log_.Add("box " + std::to_string(static_cast<int>(r.buttons)) + " " + std::to_string(static_cast<int>(a)),
             r.title + u"|" + r.text);
    return a;
  }
  MsgAnswer Answer(const MsgBoxRequest& r) {
    if (r.buttons == MsgButtons::OK) return MsgAnswer::OK;
    // "Try another pass?" and its kind: yes a few times, then no.
    if (r.buttons == MsgButtons::YesNo) return more_-- > 0 ? MsgAnswer::Yes : MsgAnswer::No;
    return r.defaultButton;
  }
  void DoEvents() override {}
  std::unique_ptr<InputFile> OpenRead(const Text& spec) override {
    const std::string_view* part = PartOf(spec);
    if (!part || opens_ >= kMaxOpens) return nullptr;
    ++opens_;
    return std::make_unique<MemoryFile>(*part);
  }
  std::unique_ptr<OutputFile> CreateWrite(const Text& spec) override {
    log_.Add("create", spec);
    return std::make_unique<MemoryOutput>(log_);
  }
  // A name is its own file: an output is a source only where a source has its name.
  bool IdentifyFile(const Text& spec, FileId& id) override {
    if (!PartOf(spec)) return false;
    id.node = Hash(spec);
    return true;
  }

 private:
  static std::uint64_t Hash(const Text& s) {
    std::uint64_t h = 14695981039346656037u;
    for (char16_t c : s) h = (h ^ c) * 1099511628211u;
    return h;
  }
  const std::string_view* PartOf(const Text& spec) const {
    if (parts_.size() == 1) return &parts_[0];
    const size_t k = Hash(spec) % parts_.size();
    return k == 0 ? nullptr : &parts_[k];
  }

  Transcript& log_;
  const StringSink& info_;
  size_t infoSeen_ = 0;
  std::vector<std::string_view> parts_;
  int more_ = kMorePasses;
  int opens_ = 0;
};

// One compile of the input; plans: statement plans on.
std::string CompileOnce(std::string_view input, bool plans) {
  static const char16_t* const kOutputs[] = {u"out.prg", u"out.dat", u"out.com", u"out"};
  if (plans)
    unsetenv("KOLVANE_PLANS");
  else
    setenv("KOLVANE_PLANS", "0", 1);
  Transcript log;
  WindowlessView view;
  AnsweringPlatform platform(input, log, view.info);
  SetPlatform(&platform);
  {
    Compile dlg(view);
    auto mac = std::make_shared<UserMacro>();
    mac->SetName(u"MacTest");
    mac->value = FromLatin1(platform.text());
    mac->DefValue = mac->value;
    dlg.macTest = mac;
    dlg.cmdGenName = kOutputs[input.size() % 4];
    dlg.genFormat = GenFormatFor(dlg.cmdGenName);
    dlg.Activate();
    for (int pass = 1; pass < kMaxPasses && dlg.passWait() && !dlg.finished() && !dlg.stopped(); ++pass)
      dlg.ClickNextPass();
    if (gEval && gEval->ReplayFaults() != 0) {
      std::fprintf(stderr, "a plan was read against what its names resolve to\n");
      std::abort();
    }
    log.Add("info", view.info.text());
    log.Add("dump", view.dump);
    dlg.ClickOK();
  }
  SetPlatform(nullptr);
  unsetenv("KOLVANE_PLANS");
  return log.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string full = CompileOnce(input, false);
  const std::string planned = CompileOnce(input, true);
  if (full != planned) {
    size_t at = 0;
    while (at < full.size() && at < planned.size() && full[at] == planned[at]) ++at;
    const size_t from = at > 400 ? at - 400 : 0;
    // NULs in the transcript would cut a C string short
    auto shown = [from](std::string s) {
      s = s.substr(from, 800);
      for (char& c : s)
        if (c == '\0') c = '@';
      return s;
    };
    std::fprintf(stderr, "plans on and off differ at %zu\n--- off:\n%s\n--- on:\n%s\n", at,
                 shown(full).c_str(), shown(planned).c_str());
    std::abort();
  }
  return 0;
}
