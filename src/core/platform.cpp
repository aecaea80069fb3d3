#include "core/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kl {

InputFile::~InputFile() = default;
OutputFile::~OutputFile() = default;
Platform::~Platform() = default;
TextSink::~TextSink() = default;

namespace {

class PosixInputFile : public InputFile {
 public:
  PosixInputFile(int fd, std::int64_t len) : fd_(fd), len_(len) {}
  ~PosixInputFile() override { ::close(fd_); }
  std::int64_t Length() const override { return len_; }
  std::int64_t Tell() const override { return pos_; }
  bool Seek(std::int64_t pos) override {
    if (pos < 0) return false;
    if (::lseek(fd_, pos, SEEK_SET) < 0) return false;
    pos_ = pos;
    return true;
  }
  size_t Read(std::uint8_t* buf, size_t n) override {
    for (;;) {
      ssize_t r = ::read(fd_, buf, n);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return 0;
      pos_ += r;
      return static_cast<size_t>(r);
    }
  }

 private:
  int fd_;
  std::int64_t len_;
  std::int64_t pos_ = 0;
};

class PosixOutputFile : public OutputFile {
 public:
  explicit PosixOutputFile(std::FILE* f) : f_(f) {}
  ~PosixOutputFile() override {
    if (f_) std::fclose(f_);
  }
  std::int64_t Tell() const override { return f_ ? std::ftell(f_) : -1; }
  bool Seek(std::int64_t pos) override { return f_ && std::fseek(f_, pos, SEEK_SET) == 0; }
  bool Write(const std::uint8_t* buf, size_t n) override { return f_ && std::fwrite(buf, 1, n, f_) == n; }
  bool Close() override {
    if (!f_) return false;
    bool ok = std::fflush(f_) == 0 && !std::ferror(f_);
    ok = (std::fclose(f_) == 0) && ok;
    f_ = nullptr;
    return ok;
  }

 private:
  std::FILE* f_;
};

// Answers every box with its default button; never blocks.
class SilentPlatform : public Platform {
 public:
  MsgAnswer ShowMessage(const MsgBoxRequest& r) override { return r.defaultButton; }
  void DoEvents() override {}
};

SilentPlatform gSilent;
Platform* gPlatform = nullptr;

}  // namespace

std::unique_ptr<InputFile> Platform::OpenRead(const Text& spec) {
  std::string name = ToLatin1(spec);
  if (name.empty()) return nullptr;
  // O_NONBLOCK so that opening a FIFO never waits for a writer.
  int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::make_unique<PosixInputFile>(fd, static_cast<std::int64_t>(st.st_size));
}

std::unique_ptr<OutputFile> Platform::CreateWrite(const Text& spec) {
  std::string name = ToLatin1(spec);
  if (name.empty()) return nullptr;
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return nullptr;
  return std::make_unique<PosixOutputFile>(f);
}

void Platform::DeleteFile(const Text& spec) {
  std::string name = ToLatin1(spec);
  if (!name.empty()) ::unlink(name.c_str());
}

Text Platform::CurrentFolder() {
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return FromLatin1(buf.c_str());
    if (errno != ERANGE || buf.size() > (1u << 20)) return Text();
    buf.resize(buf.size() * 2);
  }
}

bool Platform::SetCurrentFolder(const Text& spec) {
  std::string name = ToLatin1(spec);
  return !name.empty() && ::chdir(name.c_str()) == 0;
}

Platform& ThePlatform() { return gPlatform ? *gPlatform : gSilent; }
void SetPlatform(Platform* p) { gPlatform = p; }

MsgAnswer MsgBox(TextView text) { return MsgBox(text, MsgButtons::OK, MsgAnswer::OK); }

MsgAnswer MsgBox(TextView text, MsgButtons buttons, MsgAnswer defaultButton) {
  MsgBoxRequest r;
  r.text = Text(text);
  r.buttons = buttons;
  r.defaultButton = defaultButton;
  return ThePlatform().ShowMessage(r);
}

MsgAnswer MsgBoxTitled(TextView text, TextView title) {
  MsgBoxRequest r;
  r.text = Text(text);
  r.hasTitle = true;
  r.title = Text(title);
  return ThePlatform().ShowMessage(r);
}

MsgAnswer MsgBoxCritical(TextView text) {
  MsgBoxRequest r;
  r.text = Text(text);
  r.critical = true;
  return ThePlatform().ShowMessage(r);
}

}  // namespace kl
