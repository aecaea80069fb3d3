// One large generated program, assembled by kolvane-headless, 64tass and dasm:
// the three outputs must be the same bytes. A difference names the first
// differing address and the statement that produced it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "trust/program_gen.h"
#include "trust/run_program.h"

namespace kl::test {
namespace {

namespace fs = std::filesystem;

// An unset or empty variable gives the fallback. Base 0 accepts "0x10" as 16, and reads a leading
// zero as octal, so "010" is 8.
std::uint32_t EnvNumber(const char* name, std::uint32_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? static_cast<std::uint32_t>(std::strtoul(v, nullptr, 0)) : fallback;
}

std::string Hex(std::uint32_t v, int digits) {
  char buf[16];
  // The width is a minimum: 5 with two digits gives "$05", while 0x1234 still prints in full.
  std::snprintf(buf, sizeof buf, "$%0*X", digits, v);
  return buf;
}

// Names the first byte where `got` differs from `want`.
std::string FirstDifference(const GeneratedProgram& p, const std::string& want, const std::string& got,
                            const char* peer, Dialect d) {
  // Stops at the first unequal byte, or at the end of the shorter output when one is the beginning
  // of the other.
  size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  std::ostringstream s;
  s << "Kolvane and " << peer << " differ at output offset " << i << " (Kolvane " << want.size() << " bytes, "
    << peer << " " << got.size() << ")";
  if (const GeneratedProgram::Piece* piece = PieceAt(p, static_cast<std::uint32_t>(i))) {
    // Output offsets run on without gaps while addresses jump at each origin, so the address is
    // the piece's own plus the distance into it: the third byte of a jmp at $1000 is reported as
    // $1002.
    s << ", address " << Hex(piece->address + static_cast<std::uint32_t>(i - piece->offset), 4) << ": "
      << (piece->inInclude ? GeneratedProgram::kIncludeName[kKolvane] : GeneratedProgram::kMainName[kKolvane])
      << " line " << piece->line[kKolvane] << " \"" << piece->text << "\" ("
      << (piece->inInclude ? GeneratedProgram::kIncludeName[d] : GeneratedProgram::kMainName[d]) << " line "
      << piece->line[d] << ")";
  }
  // Without the cast a byte such as EA could be sign-extended and print as $FFFFFFEA.
  if (i < want.size()) s << "; Kolvane byte " << Hex(static_cast<unsigned char>(want[i]), 2);
  if (i < got.size()) s << ", " << peer << " byte " << Hex(static_cast<unsigned char>(got[i]), 2);
  return s.str();
}

void ExpectPeersAgree(std::uint32_t seed, std::uint32_t lines, const char* folder) {
  const std::string tass = OnPath("64tass"), dasm = OnPath("dasm");
  if (tass.empty() || dasm.empty()) GTEST_SKIP() << "64tass or dasm is not installed";
  const GeneratedProgram p = GenerateProgram(seed, lines);
  EXPECT_EQ(p.opcodes, 151u);

  const fs::path dir = FreshFolder(folder);
  for (int d = 0; d < kDialects; ++d) {
    WriteFile(dir / GeneratedProgram::kMainName[d], p.main[d]);
    WriteFile(dir / GeneratedProgram::kIncludeName[d], p.include[d]);
  }
  const ProgramRun k = RunProgram({KOLVANE_HEADLESS, "main.asm", "kolvane.bin"}, dir, 300);
  ASSERT_EQ(k.status, 0) << "seed " << seed << "\n" << k.out.substr(0, 6000) << k.err.substr(0, 3000);
  // Long addresses: an image of relocated blocks may pass 64 KiB, where
  // 64tass would otherwise wrap the image.
  const ProgramRun t =
      RunProgram({tass, "--long-address", "--nostart", "-q", "-o", "tass.bin", "main.s"}, dir, 300);
  ASSERT_EQ(t.status, 0) << t.out.substr(0, 4000) << t.err.substr(0, 4000);
  const ProgramRun a = RunProgram({dasm, "main.d", "-f3", "-odasm.bin"}, dir, 300);
  ASSERT_EQ(a.status, 0) << a.out.substr(0, 4000) << a.err.substr(0, 4000);

  const std::string want = ReadFile(dir / "kolvane.bin");
  EXPECT_EQ(want.size(), p.size);
  const std::string fromTass = ReadFile(dir / "tass.bin"), fromDasm = ReadFile(dir / "dasm.bin");
  EXPECT_TRUE(want == fromTass) << "seed " << seed << ": "
                                << FirstDifference(p, want, fromTass, "64tass", kTass);
  EXPECT_TRUE(want == fromDasm) << "seed " << seed << ": "
                                << FirstDifference(p, want, fromDasm, "dasm", kDasm);
  std::printf("%u lines, %u bytes, %u opcodes, seed %u\n", p.lines, p.size, p.opcodes, seed);
}

TEST(DifferentialTest, GeneratedProgramMatchesPeers) {
  ExpectPeersAgree(EnvNumber("KOLVANE_DIFF_SEED", 13), EnvNumber("KOLVANE_DIFF_LINES", 20000), "differential");
}

// Over 100 KiB of output: the write position passes 64 KiB while the
// program counter is moved back into range, reserves included.
TEST(DifferentialTest, ImageBeyond64KiBMatchesPeers) {
  ExpectPeersAgree(101, 100000, "differential_large");
}

}  // namespace
}  // namespace kl::test
