// The runner's own rules: its exit status and its bound on passes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/engine_test_util.h"

#ifdef KOLVANE_HEADLESS

namespace kl {
namespace {

using test::ScratchDir;

struct Outcome {
  int status = -1;
  std::string err;
};

Outcome Headless(const ScratchDir& dir, const std::string& args) {
  const auto err = dir.path() / "err.txt";
  // Changing into the directory lets args use bare file names. args stays unquoted so that the
  // shell splits it into words.
  const std::string cmd = std::string("cd \"") + dir.path().string() + "\" && \"" + KOLVANE_HEADLESS + "\" " +
                          args + " > /dev/null 2> \"" + err.string() + "\"";
  Outcome r;
  const int raw = std::system(cmd.c_str());
  // std::system returns a wait status, which must be decoded before it can be compared with 1 or
  // 2. A run that did not exit normally gives -1.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream in(err, std::ios::binary);
  char buf[4096];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) r.err.append(buf, static_cast<size_t>(in.gcount()));
  return r;
}

TEST(Headless, PassesThatNeverSettleAreCancelled) {
  ScratchDir dir;
  // The branch is taken in every other pass, so each pass makes progress by the rules.
  dir.Write("flip.asm", "* = $1000\n JMP later\n#if later = $1003\n LDA a1\n#endif\nlater:\n RTS\na1:\n");
  // Without the LDA, later is $1003, right after the JMP. That makes the condition true, and the
  // LDA then moves later up, which makes the condition false again in the next pass.
  const Outcome r = Headless(dir, "flip.asm out.com");
  EXPECT_EQ(r.status, 1);
  const std::string tail = "kolvane-headless: no end after 1000 passes; cancelled\n";
  // Must be fatal, because the subtraction below would wrap around if the output were shorter than
  // the tail.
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
  // The same a.asm alone succeeds, so the failures above come from the arguments and not from the
  // source.
  EXPECT_EQ(Headless(dir, "a.asm").status, 0);
}

}  // namespace
}  // namespace kl

#endif  // KOLVANE_HEADLESS
