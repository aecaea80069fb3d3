#include "core/platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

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
      // A read interrupted by a signal is retried; other errors return 0, just as the end of the
      // file does. The count may be less than n.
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
  // Mirrors the descriptor's offset, moved only after a successful seek or read, so Tell needs no
  // system call.
  std::int64_t pos_ = 0;
};

// Written through a buffer: the writer puts out headers a byte at a time.
class PosixOutputFile : public OutputFile {
 public:
  // temp: the file written, moved to target at Commit; empty when target
  // itself is written (a device or a FIFO).
  PosixOutputFile(int fd, std::string temp, std::string target)
      : fd_(fd), temp_(std::move(temp)), target_(std::move(target)) {}
  ~PosixOutputFile() override { Drop(); }
  std::int64_t Tell() const override { return pos_; }
  bool Seek(std::int64_t pos) override {
    if (pos < 0 || !Flush() || ::lseek(fd_, pos, SEEK_SET) < 0) return Fail();
    pos_ = pos;
    return true;
  }
  bool Write(const std::uint8_t* buf, size_t n) override {
    if (!ok_) return false;
    if (buf_.size() + n > kBuffer && !Flush()) return false;
    if (n >= kBuffer) {
      if (!WriteAll(buf, n)) return Fail();
    } else {
      buf_.insert(buf_.end(), buf, buf + n);
    }
    pos_ += static_cast<std::int64_t>(n);
    return true;
  }
  bool Commit() override {
    if (fd_ < 0) return false;
    bool ok = Flush();
    // The bytes are on the disk before the name is moved to them.
    if (ok && !temp_.empty()) ok = ::fsync(fd_) == 0;
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    if (!temp_.empty()) {
      if (ok) ok = ::rename(temp_.c_str(), target_.c_str()) == 0;
      if (!ok) ::unlink(temp_.c_str());
      temp_.clear();
    }
    return ok;
  }

 private:
  static constexpr size_t kBuffer = 65536;

  bool Fail() {
    ok_ = false;
    return false;
  }
  bool Flush() {
    if (!ok_) return false;
    const bool r = WriteAll(buf_.data(), buf_.size());
    buf_.clear();
    return r || Fail();
  }
  bool WriteAll(const std::uint8_t* p, size_t n) {
    if (n == 0) return true;
    // A FIFO whose reader has gone answers EPIPE; its signal must not end the program.
    PipeSignalBlocked quiet(temp_.empty());
    while (n > 0) {
      const ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  void Drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
  }

  // While it lives, SIGPIPE is held for this thread, and one raised
  // meanwhile is taken back.
  class PipeSignalBlocked {
   public:
    explicit PipeSignalBlocked(bool on) : on_(on) {
      if (!on_) return;
      sigemptyset(&pipe_);
      sigaddset(&pipe_, SIGPIPE);
      sigset_t pending;
      sigemptyset(&pending);
      wasPending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
      on_ = ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
    }
    ~PipeSignalBlocked() {
      if (!on_) return;
      if (!wasPending_) {
        const timespec none{};
        while (::sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
        }
      }
      ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    PipeSignalBlocked(const PipeSignalBlocked&) = delete;
    PipeSignalBlocked& operator=(const PipeSignalBlocked&) = delete;

   private:
    bool on_;
    bool wasPending_ = false;
    sigset_t pipe_{};
    sigset_t old_{};
  };

  int fd_;
  std::string temp_;
  std::string target_;
  std::vector<std::uint8_t> buf_;
  std::int64_t pos_ = 0;
  bool ok_ = true;
};

// The name as the system takes it; empty when there is none: the system
// would cut a name at a NUL and open another file.
std::string SystemName(const Text& spec) {
  if (spec.find(u'\0') != Text::npos) return {};
  return ToLatin1(spec);
}

std::string TempLeaf() {
  static std::atomic<std::uint64_t> count{0};
  std::uint64_t r = 0;
  if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r))
    r = static_cast<std::uint64_t>(::getpid()) << 32 ^ static_cast<std::uint64_t>(std::time(nullptr));
  r ^= ++count;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(r));
  return std::string(".kolvane-") + hex + ".tmp";
}

// A new file in the folder of `name`, to be moved over it at Commit.
std::unique_ptr<OutputFile> CreateBeside(const std::string& name) {
  const size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = folder + TempLeaf();
    // The mode a new file gets (the umask applies), as the old one had when it was made.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::make_unique<PosixOutputFile>(fd, std::move(temp), name);
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

// A device or a FIFO is written as it stands: it is never replaced.
std::unique_ptr<OutputFile> OpenInPlace(const std::string& name) {
  // O_NONBLOCK: a FIFO without a reader is refused at once, not waited for.
  const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  // Made a regular file meanwhile: it would be written over without being emptied.
  if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::make_unique<PosixOutputFile>(fd, std::string(), name);
}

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
  const std::string name = SystemName(spec);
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
  const std::string name = SystemName(spec);
  if (name.empty()) return nullptr;
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return nullptr;
    if (!S_ISREG(st.st_mode)) return OpenInPlace(name);
    // Moving a new file over it needs only the folder's leave: the file's own holds too.
    if (::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) return nullptr;
  } else if (errno != ENOENT) {
    return nullptr;
  }
  return CreateBeside(name);
}

bool Platform::IdentifyFile(const Text& spec, FileId& id) {
  const std::string name = SystemName(spec);
  struct stat st {};
  if (name.empty() || ::stat(name.c_str(), &st) != 0) return false;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.node = static_cast<std::uint64_t>(st.st_ino);
  return true;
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
  return ThePlatform().Show(r);
}

MsgAnswer MsgBoxTitled(TextView text, TextView title) {
  MsgBoxRequest r;
  r.text = Text(text);
  r.hasTitle = true;
  r.title = Text(title);
  return ThePlatform().Show(r);
}

MsgAnswer MsgBoxCritical(TextView text) {
  MsgBoxRequest r;
  r.text = Text(text);
  r.critical = true;
  return ThePlatform().Show(r);
}

}  // namespace kl
