// Names that begin like a register or a mnemonic (x1, acc_2, lsr4, inc_ptr)
// are labels, however many passes a program takes: small programs through
// kolvane-headless, each with the bytes 64tass writes for it. Where 64tass
// is installed, it assembles each program too, so the table stays true.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "trust/run_program.h"

namespace kl::test {
namespace {

namespace fs = std::filesystem;

struct NameCase {
  std::string name;
  std::string source;  // Kolvane's dialect
  std::string bytes;   // what 64tass writes, as hexadecimal pairs
  std::string tass = {};  // the program for 64tass where it is spelt otherwise
};

std::string Hex(const std::string& bytes) {
  std::string s;
  for (unsigned char b : bytes) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%s%02x", s.empty() ? "" : " ", b);
    s += buf;
  }
  return s;
}

// A name used before and after its definition, as an operand of an
// instruction, of an indexed instruction and of data.
void AddOperandCases(std::vector<NameCase>& cases, const std::string& n) {
  cases.push_back({"forward " + n,
                   "* = $1000\n LDA " + n + "\n STA " + n + ",Y\n .WORD " + n + "\n RTS\n" + n + " .BYTE 1\n",
                   "ad 09 10 99 09 10 09 10 60 01"});
  cases.push_back({"backward " + n, "* = $1000\n" + n + " .BYTE 1\n LDA " + n + "\n STA " + n + ",Y\n .WORD " + n + "\n",
                   "01 ad 00 10 99 00 10 00 10"});
}

std::vector<NameCase> Cases() {
  std::vector<NameCase> cases;
  for (const char* n : {"x1", "X_1", "y_pos", "a1", "acc_2", "ACC1"}) AddOperandCases(cases, n);
  const std::vector<NameCase> more = {
      // At the start of a line: a label, then the operation.
      {"lsr4", "* = $1000\nlsr4 LSR\n JMP lsr4\n", "4a 4c 00 10"},
      {"LSR4:", "* = $1000\n NOP\nLSR4: LSR\n JMP lsr4\n", "ea 4a 4c 01 10"},
      {"brk_handler", "* = $1000\n NOP\nbrk_handler RTI\n .WORD brk_handler\n", "ea 40 01 10"},
      {"inc_ptr", "ptr = $10\n* = $1000\ninc_ptr INC ptr\n JMP inc_ptr\n", "e6 10 4c 00 10"},
      {"bit0", "ptr = $10\n* = $1000\n NOP\nbit0 BIT ptr\n JMP bit0\n", "ea 24 10 4c 01 10"},
      {"sta_ptr", "ptr = $10\n* = $1000\n NOP\nsta_ptr STA ptr\n JMP sta_ptr\n", "ea 85 10 4c 01 10"},
      {"eor_mask", "* = $1000\n NOP\neor_mask EOR #3\n JMP eor_mask\n", "ea 49 03 4c 01 10"},
      {"lda1", "* = $1000\n NOP\nlda1 LDA #1\n JMP lda1\n", "ea a9 01 4c 01 10"},
      {"lda1 alone", "* = $1000\n NOP\nlda1\n LDA #1\n JMP lda1\n", "ea a9 01 4c 01 10"},
      {"nop1", "* = $1000\n NOP\nnop1 NOP\n JMP nop1\n", "ea ea 4c 01 10"},
      {"INX_2", "* = $1000\n NOP\nINX_2 INX\n JMP INX_2\n", "ea e8 4c 01 10"},
      // The registers and mnemonics themselves.
      {"registers", "* = $1000\n ASL A\n LDA $10,X\n LDX $10,Y\n", "0a b5 10 b6 10"},
      // A name followed by text that the function rule reads on into.
      {"lbl<<2", "* = $1000\nlbl = 3\n LDA #lbl<<2\n", "a9 0c"},
      {"forward lbl<<2", "* = $1000\n LDA #lbl<<2\nlbl = 3\n", "a9 0c"},
      {"a<>b", "* = $1000\na = 5\nb = 5\n LDA #a<>b\n", "a9 00", "* = $1000\na = 5\nb = 5\n LDA #a!=b\n"},
      {"forward a<>b", "* = $1000\n LDA #a<>b\na = 5\nb = 5\n", "a9 00", "* = $1000\n LDA #a!=b\na = 5\nb = 5\n"},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  return cases;
}

TEST(NameReadingTest, NamesThatBeginLikeARegisterOrMnemonicAreLabels) {
  const std::string tass = OnPath("64tass");
  const fs::path dir = FreshFolder("name_reading");
  for (const NameCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "main.asm", c.source);
    fs::remove(dir / "out.com");
    const ProgramRun k = RunProgram({KOLVANE_HEADLESS, "main.asm", "out.com"}, dir, 60);
    EXPECT_EQ(k.status, 0) << k.out;
    for (const char* prefix : {"Warning: ", "Shame: ", "Error: ", "GRUMF: "})
      EXPECT_EQ(k.out.find(prefix), std::string::npos) << k.out;
    EXPECT_EQ(Hex(ReadFile(dir / "out.com")), c.bytes);
    if (tass.empty()) continue;
    WriteFile(dir / "main.s", c.tass.empty() ? c.source : c.tass);
    const ProgramRun t = RunProgram({tass, "--nostart", "-q", "-o", "tass.bin", "main.s"}, dir, 60);
    EXPECT_EQ(t.status, 0) << t.out << t.err;
    EXPECT_EQ(Hex(ReadFile(dir / "tass.bin")), c.bytes) << "64tass";
  }
}

}  // namespace
}  // namespace kl::test
