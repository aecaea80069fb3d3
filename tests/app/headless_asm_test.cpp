// 6502 programs through the headless driver: the output file holds the bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/engine_test_util.h"

#ifdef KOLVANE_HEADLESS

namespace kl {
namespace {

using test::ScratchDir;

struct HeadlessRun {
  // Holds what std::system returned, without decoding, so only the comparison with 0 says
  // anything.
  int status = -1;
  std::string bytes;  // the ".com" output, as hexadecimal bytes
  std::string out;    // what the driver printed
};

std::string Hex(const std::string& raw) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  // The unsigned type keeps c >> 4 within 0 to 15. A negative char would index outside the digits.
  for (unsigned char c : raw) {
    if (!s.empty()) s += ' ';
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// A file that cannot be opened gives an empty string. The last short block makes read fail but
// leaves gcount above 0, so it is still appended, and the next read then ends the loop.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string s;
  char buf[4096];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) s.append(buf, static_cast<size_t>(in.gcount()));
  return s;
}

// Each call uses the same three file names, so a second call in one directory replaces the first
// one's source and log. Check status before bytes, since bytes are read whatever the driver
// returned.
HeadlessRun Assemble(const ScratchDir& dir, const std::string& program) {
  dir.Write("prog.asm", program);
  const auto src = dir.path() / "prog.asm";
  const auto out = dir.path() / "out.com";
  const auto log = dir.path() / "log.txt";
  // The quotes keep paths with spaces whole. 2>&1 must follow the redirection to the log, or the
  // error output would not go there.
  const std::string cmd = std::string("\"") + KOLVANE_HEADLESS + "\" \"" + src.string() + "\" \"" +
                          out.string() + "\" > \"" + log.string() + "\" 2>&1";
  HeadlessRun r;
  r.status = std::system(cmd.c_str());
  r.bytes = Hex(ReadAll(out));
  r.out = ReadAll(log);
  return r;
}

TEST(HeadlessAssembly, InstructionTable) {
  ScratchDir dir;
  const HeadlessRun r = Assemble(dir,
                                 " * = $1000\n"
                                 " NOP\n"
                                 " LDA #$41\n"
                                 " LDA $12\n"
                                 " LDA $1234\n"
                                 " LDA $12,X\n"
                                 " LDA $1234,X\n"
                                 " LDA $12,Y\n"
                                 " LDX $12,Y\n"
                                 " LDA ($12),Y\n"
                                 " JMP ($1234)\n"
                                 " JMP ($1234)+2\n"
                                 " ASL\n"
                                 " ASL A\n"
                                 "back BNE back\n");
  EXPECT_EQ(r.status, 0) << r.out;
  // LDA has no zero-page form with Y, so $12,Y becomes the absolute B9 12 00, while LDX has one
  // and gives B6 12. JMP ($1234)+2 is an expression and not an indirect jump, hence 4C with $1236.
  // The last branch goes back over its own two bytes, which is FE.
  EXPECT_EQ(r.bytes,
            "EA A9 41 A5 12 AD 34 12 B5 12 BD 34 12 B9 12 00 B6 12 B1 12 6C 34 12 4C 36 12 0A 0A D0 FE");
}

TEST(HeadlessAssembly, ForwardReferencesSettleToTheBytesOfKnownLabels) {
  ScratchDir dir;
  const HeadlessRun fwd = Assemble(dir,
                                   " * = $1000\n"
                                   "start LDA fwd\n"
                                   " BNE start\n"
                                   " JMP (fwd)\n"
                                   " LDA zp,X\n"
                                   " BEQ fwd\n"
                                   "fwd NOP\n"
                                   "zp = $12\n");
  EXPECT_EQ(fwd.status, 0) << fwd.out;
  // The instructions take 3, 2, 3, 2 and 2 bytes, which puts fwd at $100C. BNE counts from $1005
  // back to $1000, so -5 or FB. BEQ counts from $100C to fwd itself, so 00.
  EXPECT_EQ(fwd.bytes, "AD 0C 10 D0 FB 6C 0C 10 B5 12 F0 00 EA");
  // The zero-page guess of pass 1 grows in pass 2; pass 3 is stable and the last.
  EXPECT_NE(fwd.out.find("Pass 3\n"), std::string::npos) << fwd.out;
  EXPECT_EQ(fwd.out.find("Pass 4\n"), std::string::npos) << fwd.out;

  // The same program with its labels known beforehand. $100C is the address worked out for fwd
  // above and must change with the length of the code. With nothing left to settle, one pass is
  // enough.
  const HeadlessRun known = Assemble(dir,
                                     " * = $1000\n"
                                     "zp = $12\n"
                                     "fwd = $100C\n"
                                     "start LDA fwd\n"
                                     " BNE start\n"
                                     " JMP (fwd)\n"
                                     " LDA zp,X\n"
                                     " BEQ fwd\n"
                                     " NOP\n");
  EXPECT_EQ(known.status, 0) << known.out;
  EXPECT_EQ(known.bytes, fwd.bytes);
  EXPECT_EQ(known.out.find("Pass 2\n"), std::string::npos) << known.out;
}

TEST(HeadlessAssembly, BranchOutOfRange) {
  ScratchDir dir;
  std::string program = " * = $1000\n BNE far\n";
  // The branch counts from $1002, and 130 one-byte instructions put far at $1084. The distance of
  // 130 is over the limit of 127.
  for (int i = 0; i < 130; ++i) program += " NOP\n";
  program += "far NOP\n";
  const HeadlessRun r = Assemble(dir, program);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("Shame: Invalid parameter(s) for addressing mode R of BNE"), std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace kl

#endif  // KOLVANE_HEADLESS
