// kolvane-headless: the compile driver without a window. Prints every pass's
// information text, the pass results and the generation report to stdout,
// and every message box with the button taken to stderr.
//
//   kolvane-headless [--test-text FILE|-] [--dump] [--another-pass N] SOURCE|- [OUTPUT]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "app/compile.h"
#include "engine/globals.h"
#include "engine/meta_state.h"

namespace {

using namespace kl;

// Texts as bytes (one per character), with CR LF as the host's line end.
std::string Out(TextView t) {
  // Runs a whole compile from the command line and reports it on stdout and stderr. main reads the
  // arguments, installs a HeadlessPlatform, fills in a Compile and works it like a user: activate,
  // next pass until it finishes or stops, then OK. Message boxes come back through ShowMessage,
  // which picks the answer and prints pass results together with the text gathered in the view's
  // sink. The view and platform must therefore outlive the dialog. The exit status is 0 for a good
  // compile, 1 for a failed one and 2 for bad arguments or unreadable input.
  std::string s = ToLatin1(t);
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Only a CR right before an LF is dropped; a lone CR stays.
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    r += s[i];
  }
  return r;
}

void PutLine(std::ostream& os, TextView t) {
  std::string s = Out(t);
  os << s;
  // Adds the line end only when the text lacks one, so no blank line follows a text that already
  // ends in one.
  if (s.empty() || s.back() != '\n') os << '\n';
}

const char* AnswerName(MsgAnswer a) {
  switch (a) {
    case MsgAnswer::OK:
      return "OK";
    case MsgAnswer::Yes:
      return "Yes";
    case MsgAnswer::No:
      return "No";
    case MsgAnswer::Cancel:
      return "Cancel";
  }
  return "?";
}

// The information box, counting the faults reported since it was last
// emptied (the reporter appends each message whole, its grade first).
class FaultCountingSink : public StringSink {
 public:
  void Append(TextView s) override {
    // Only the start of the appended text is compared, so a grade quoted further inside a message
    // is not counted.
    for (TextView grade : {u"GRUMF: ", u"Error: ", u"Shame: "})
      if (StartsWith(s, grade)) ++faults;
    StringSink::Append(s);
  }
  void Clear() override {
    // Count and text are emptied together, so the count always belongs to the text now in the box.
    faults = 0;
    StringSink::Clear();
  }
  int faults = 0;
};

class RunnerView : public WindowlessView {
 public:
  // Replaces the base view's box, so text written through InfoBox is counted.
  TextSink& InfoBox() override { return sink; }
  FaultCountingSink sink;
};

class HeadlessPlatform : public Platform {
 public:
  HeadlessPlatform(RunnerView& view, long anotherPasses) : view_(view), anotherPasses_(anotherPasses) {}

  MsgAnswer ShowMessage(const MsgBoxRequest& r) override {
    // With nobody to ask, a question with no rule of its own gets its default button.
    MsgAnswer answer = r.defaultButton;
    if (r.buttons == MsgButtons::OK) answer = MsgAnswer::OK;
    // The length is tested first because the unsigned subtraction below would wrap on a shorter
    // text. Only the ending has to match.
    const bool question = r.text.size() >= kTryAgain.size() &&
                          TextView(r.text).substr(r.text.size() - kTryAgain.size()) == kTryAgain;
    if (question && r.buttons == MsgButtons::YesNo) {
      // Each Yes uses up one of the allowed passes: with --another-pass 2 the first two questions
      // get Yes and the third gets No.
      answer = anotherPasses_ > 0 ? MsgAnswer::Yes : MsgAnswer::No;
      if (anotherPasses_ > 0) --anotherPasses_;
    }
    std::cerr << "message box";
    if (r.hasTitle) std::cerr << " \"" << Out(r.title) << "\"";
    if (r.critical) std::cerr << " (critical)";
    std::cerr << ":\n";
    PutLine(std::cerr, r.text);
    std::cerr << "-> " << AnswerName(answer) << "\n";

    if (r.hasTitle && StartsWith(r.title, u"Pass ") && r.title.size() > 8 &&
        TextView(r.title).substr(r.title.size() - 8) == u" Results") {
      // Cuts out the pass number: "Pass 12 Results" has 15 characters, so 15 - 13 = 2 are taken
      // from position 5, giving "12".
      std::cout << "Pass " << Out(TextView(r.title).substr(5, r.title.size() - 13)) << "\n";
      std::cout << Out(view_.sink.text());
      PutLine(std::cout, r.text);
    } else if (r.hasTitle && r.title == u"Generation Complete") {
      std::cout << Out(r.text);
    }
    std::cout.flush();
    return answer;
  }
  // There is no window and so no events; yields of the compile loop return at once.
  void DoEvents() override {}

 private:
  static constexpr TextView kTryAgain = u"Try another pass?";
  RunnerView& view_;
  long anotherPasses_;
};

constexpr int kMaxPasses = 1000;

constexpr const char* kUsage =
    "usage: kolvane-headless [--test-text FILE|-] [--dump] [--another-pass N] SOURCE|- [OUTPUT]\n";

int Usage(const char* why) {
  std::cerr << "kolvane-headless: " << why << "\n" << kUsage;
  return 2;
}

int Help() {
  std::cout << kUsage
            << "  SOURCE              the main source file; - with --test-text\n"
               "  OUTPUT              the output file; its extension picks the layout (.prg .dat .com, else raw)\n"
               "  --test-text FILE|-  compile the text of FILE (- for standard input) as the test text\n"
               "  --dump              print the symbol dump after the last pass\n"
               "  --another-pass N    answer Yes to \"Try another pass?\" N times\n"
               "  -h, --help          print this help\n"
               "  --version           print the version\n";
  return 0;
}

// Why a file the platform would not open cannot be read, in the system's words.
std::string Unreadable(const std::string& name) {
  struct stat st {};
  // Checks run from the general to the particular, so the first that fails gives the most telling
  // reason.
  if (::stat(name.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  // Tested before the open below, because opening a FIFO for reading can block until a writer
  // appears.
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  return "cannot be opened";
}

bool ReadAll(Platform& platform, const std::string& file, std::string& text) {
  if (file == "-") {
    char buf[4096];
    for (ssize_t n; (n = ::read(STDIN_FILENO, buf, sizeof buf)) != 0;) {
      if (n < 0) {
        // A read interrupted by a signal is tried again. Other failures return with errno intact
        // for CannotRead.
        if (errno == EINTR) continue;
        return false;
      }
      text.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  auto in = platform.OpenRead(FromLatin1(file));
  if (!in) return false;
  std::uint8_t buf[4096];
  for (size_t n; (n = in->Read(buf, sizeof buf)) > 0;) text.append(reinterpret_cast<const char*>(buf), n);
  return true;
}

int CannotRead(const std::string& file) {
  // For standard input the reason is still in errno, so this must run before any other call can
  // change it.
  const std::string why = file == "-" ? std::strerror(errno) : Unreadable(file);
  std::cerr << "kolvane-headless: cannot read " << (file == "-" ? "standard input" : file) << ": " << why << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string testFile, source, output;
  bool haveTest = false, dump = false, haveSource = false, haveOutput = false;
  long another = 0;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--test-text" || arg == "--another-pass") {
      if (a + 1 >= argc) return Usage("missing value after an option");
      // The value is taken whatever it looks like, so "-" after --test-text is not mistaken for
      // the source.
      const std::string v = argv[++a];
      if (arg == "--test-text") {
        testFile = v;
        haveTest = true;
      } else {
        char* end = nullptr;
        another = std::strtol(v.c_str(), &end, 10);
        // Trailing characters, as in "12x", leave end short of the terminator and are refused. An
        // empty value needs its own test, as end would then already be at the terminator.
        if (v.empty() || *end != '\0' || another < 0)
          return Usage("--another-pass needs a count of 0 or more");
      }
    } else if (arg == "--dump") {
      dump = true;
    } else if (arg == "--help" || arg == "-h") {
      return Help();
    } else if (arg == "--version") {
      std::cout << "kolvane-headless " << KOLVANE_VERSION << "\n";
      // A lone "-" falls through to the source. A file whose name begins with "-" has to be given
      // with a path, such as "./-x".
      return 0;
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      return Usage("unknown option");
    } else if (!haveSource) {
      source = arg;
      haveSource = true;
    } else if (!haveOutput) {
      output = arg;
      haveOutput = true;
    } else {
      return Usage("too many arguments");
    }
  }
  if (!haveSource) return Usage("no source given");
  // Both must hold or neither: "-" without a test text has nothing to compile, and a test text
  // leaves no room for a source file.
  if (haveTest != (source == "-")) return Usage("give - as the source exactly when --test-text is given");

  RunnerView view;
  view.keepDump = dump;
  HeadlessPlatform platform(view, another);
  // Installed before the dialog exists, since the compile reaches files and message boxes through
  // it.
  SetPlatform(&platform);

  std::string testText;
  if (haveTest) {
    if (!ReadAll(platform, testFile, testText)) return CannotRead(testFile);
  } else if (!platform.OpenRead(FromLatin1(source))) {
    return CannotRead(source);
  }

  int status = 1;
  {
    // Lives in its own block so that its destructor runs while the platform is still installed.
    Compile dlg(view);
    dlg.cmdSrc = haveTest ? Text() : FromLatin1(source);
    dlg.cmdGenName = FromLatin1(output);
    // Derived from the name just set, so the order matters. Without an output name it is 0.
    dlg.genFormat = GenFormatFor(dlg.cmdGenName);
    if (haveTest) {
      auto mac = std::make_shared<UserMacro>();
      mac->SetName(u"MacTest");
      mac->value = FromLatin1(testText);
      std::string().swap(testText);  // the macro holds the text from here on
      mac->DefValue = mac->value;
      dlg.macTest = mac;
    }
    dlg.Activate();
    // The view leaves AutoPass unchecked, so the dialog waits after a pass and this loop presses
    // the button for the next one.
    while (dlg.passWait() && !dlg.finished() && !dlg.stopped()) {
      // Passes that keep making progress by turns never ask; with nobody to
      // press "Cancel", stop them as a user would.
      if (gState && gState->PassNumber() > kMaxPasses) {
        std::cerr << "kolvane-headless: no end after " << kMaxPasses << " passes; cancelled\n";
        dlg.ClickCancel();
        break;
      }
      dlg.ClickNextPass();
    }
    if (dump) std::cout << Out(view.dump);
    // Tests the command line's own text rather than the dialog's field, so a requested output that
    // was not written fails the run.
    const bool wanted = !output.empty();  // also when the dialog dropped it (wild cards)
    if (dlg.finished() && dlg.complete() && (!wanted || dlg.generated())) status = 0;
    // A build script must see a broken build: a fault reported in the last pass fails it.
    if (view.sink.faults > 0) status = 1;
    // Comes after the flags have been read, so closing the dialog cannot affect the status.
    dlg.ClickOK();
  }
  std::cout.flush();
  // The platform is a local object, so the global pointer to it is cleared before it goes.
  SetPlatform(nullptr);
  return status;
}
