// The runner's own rules: its exit status and its bound on passes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/engine_test_util.h"

#ifdef KOLVANE_HEADLESS

namespace kl {
namespace {

using test::ScratchDir;

// What one run left behind. The status starts at -1, which no exit code can equal, since those lie
// between 0 and 255.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string, just like an empty one. The last, short
// block makes read() fail, so gcount() decides whether its bytes count: 5000 bytes arrive as 4096
// and then 904.
std::string Slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string r;
  char buf[4096];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) r.append(buf, static_cast<size_t>(in.gcount()));
  return r;
}

// The shell splits args, so "" passes no argument and "a.asm b.prg c" passes three. The run starts
// inside the scratch directory, so tests can name files relatively and expect those names in
// messages. Each run overwrites the output files of the one before.
Outcome Headless(const ScratchDir& dir, const std::string& args) {
  const auto out = dir.path() / "out.txt";
  const auto err = dir.path() / "err.txt";
  // Input comes from /dev/null, so a runner that reads it meets the end at once instead of waiting
  // on a terminal.
  const std::string cmd = std::string("cd \"") + dir.path().string() + "\" && \"" + KOLVANE_HEADLESS + "\" " +
                          args + " > \"" + out.string() + "\" 2> \"" + err.string() + "\" < /dev/null";
  Outcome r;
  const int raw = std::system(cmd.c_str());
  // system() gives a wait status, not the exit code. A runner killed by a signal ends up above 128
  // or at -1, and no test expects either.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

// Without the LDA, later is $1003 and the condition holds; the three-byte LDA then pushes it to
// $1006 and the condition fails again.
TEST(Headless, PassesThatNeverSettleAreCancelled) {
  ScratchDir dir;
  // The branch is taken in every other pass, so each pass makes progress by the rules.
  dir.Write("flip.asm", "* = $1000\n JMP later\n#if later = $1003\n LDA a1\n#endif\nlater:\n RTS\na1:\n");
  const Outcome r = Headless(dir, "flip.asm out.com");
  EXPECT_EQ(r.status, 1);
  const std::string tail = "kolvane-headless: no end after 1000 passes; cancelled\n";
  // Must stop the test here: with a shorter text the subtraction below would wrap around and
  // substr would throw.
  ASSERT_GE(r.err.size(), tail.size());
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
  EXPECT_EQ(r.err.find("Generation Complete"), std::string::npos);
}

TEST(Headless, UnusableArguments) {
  ScratchDir dir;
  dir.Write("a.asm", " NOP\n");
  for (const char* args : {"", "--dump", "a.asm b.prg c", "--bogus a.asm", "--another-pass x a.asm",
                           "--test-text a.asm a.asm", "-", "missing.asm", "--test-text missing.txt -"}) {
    EXPECT_EQ(Headless(dir, args).status, 2) << args;
  }
  // The same source succeeds alone, so the failures above come from the arguments.
  EXPECT_EQ(Headless(dir, "a.asm").status, 0);
}

TEST(Headless, HelpAndVersion) {
  ScratchDir dir;
  // Help wins over an unknown option and over a source that this test never writes.
  for (const char* args : {"--help", "-h", "a.asm --help", "--help --bogus"}) {
    const Outcome r = Headless(dir, args);
    EXPECT_EQ(r.status, 0) << args;
    // Searching backwards from position 0 can match only at the start.
    EXPECT_EQ(r.out.rfind("usage: kolvane-headless ", 0), 0u) << args;
    EXPECT_NE(r.out.find("\n  --version "), std::string::npos) << args;
    EXPECT_EQ(r.err, "") << args;
  }
  const Outcome v = Headless(dir, "--version");
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, std::string("kolvane-headless ") + KOLVANE_VERSION + "\n");
}

// Why a source cannot be read, as the system says it.
TEST(Headless, CannotReadSaysWhy) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.path() / "folder");
  struct Case {
    const char* args;
    const char* err;
  };
  const Case cases[] = {
      {"none.asm", "kolvane-headless: cannot read none.asm: No such file or directory\n"},
      {"folder", "kolvane-headless: cannot read folder: Is a directory\n"},
      {"--test-text folder -", "kolvane-headless: cannot read folder: Is a directory\n"},
      {"none/a.asm", "kolvane-headless: cannot read none/a.asm: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    const Outcome r = Headless(dir, c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
  }
}

TEST(Headless, CannotReadWithoutPermission) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  ScratchDir dir;
  dir.Write("locked.asm", " NOP\n");
  // The owner loses access too, yet the file can still be deleted, as that depends on the
  // directory's permissions.
  std::filesystem::permissions(dir.path() / "locked.asm", std::filesystem::perms::none);
  const Outcome r = Headless(dir, "locked.asm");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kolvane-headless: cannot read locked.asm: Permission denied\n");
}

}  // namespace
}  // namespace kl

#endif  // KOLVANE_HEADLESS
