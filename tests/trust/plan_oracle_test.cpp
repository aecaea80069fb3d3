// Statement plans change nothing that can be seen: kolvane-headless compiles
// the same source with plans on and off (KOLVANE_PLANS=0), and everything it
// prints, the symbol dump and the files it writes must be the same. On
// generated programs of several seeds and sizes, and on small programs whose
// statements read differently from one pass to the next (the cases a plan
// must not be taken for).
#include <gtest/gtest.h>

#include "trust/program_gen.h"
#include "trust/run_program.h"

namespace kl::test {
namespace {

namespace fs = std::filesystem;

constexpr double kTimeLimit = 300;

struct Run {
  ProgramRun run;
  std::string output;
};

Run CompileIn(const fs::path& dir, const std::vector<std::string>& env) {
  Run r;
  r.run = RunProgram({KOLVANE_HEADLESS, "--dump", "main.asm", "out.prg"}, dir, kTimeLimit, 0, env);
  r.output = fs::exists(dir / "out.prg") ? ReadFile(dir / "out.prg") : std::string("(none)");
  return r;
}

// Writes the files twice, compiles each copy one way and compares.
void ExpectSameBothWays(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
  const fs::path on = FreshFolder("plans/" + name + ".on");
  const fs::path off = FreshFolder("plans/" + name + ".off");
  for (const auto& [file, text] : files) {
    WriteFile(on / file, text);
    WriteFile(off / file, text);
  }
  const Run a = CompileIn(on, {});
  const Run b = CompileIn(off, {"KOLVANE_PLANS=0"});
  ASSERT_FALSE(a.run.timedOut || b.run.timedOut) << name;
  EXPECT_EQ(a.run.status, b.run.status) << name;
  // Names are made absolute: each folder's own path stands as "@".
  auto plain = [](std::string s, const fs::path& dir) {
    for (size_t at = s.find(dir.string()); at != std::string::npos; at = s.find(dir.string(), at))
      s.replace(at, dir.string().size(), "@");
    return s;
  };
  EXPECT_EQ(plain(a.run.out, on), plain(b.run.out, off)) << name;
  EXPECT_EQ(plain(a.run.err, on), plain(b.run.err, off)) << name;
  EXPECT_TRUE(a.output == b.output) << name << ": the output files differ";
}

TEST(PlanOracle, GeneratedProgramsCompileAlikeWithPlansAndWithout) {
  struct Size {
    std::uint32_t seed;
    std::uint32_t lines;
  };
  for (const Size s : {Size{1, 10000}, Size{2, 10000}, Size{3, 10000}, Size{7, 2000}, Size{101, 100000}}) {
    SCOPED_TRACE(s.seed);
    const GeneratedProgram p = GenerateProgram(s.seed, s.lines);
    ExpectSameBothWays("gen_" + std::to_string(s.seed) + "_" + std::to_string(s.lines),
                       {{GeneratedProgram::kMainName[kKolvane], p.main[kKolvane]},
                        {GeneratedProgram::kIncludeName[kKolvane], p.include[kKolvane]}});
  }
}

// Statements whose reading depends on what changes between passes or
// between two lines of the same text.
TEST(PlanOracle, StatementsThatReadDifferentlyInALaterPassOrPlace) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      // A mini-macro defined after its first use: the use reads as a label in
      // pass 1 and as the macro's text in pass 2.
      {"macro_after_use", "* = $1000\n lda #MM\n lda MM+1\n#define MM 5\n lda #MM\n"},
      // A label that turns into a variable.
      {"label_turns_variable", "* = $1000\n lda v\n sta v,x\nv = 3\n lda v\nv = v + 1\n lda #v\n"},
      // A condition whose value flips between passes: its block is read in one
      // pass and skipped in the other.
      {"if_flips", "* = $1000\n#if fwd - $1000 < 8\n nop\n nop\n#else\n lda $1234\n#endif\nfwd nop\n"
                   "#ifdef later\n lda #1\n#endif\nlater nop\n"},
      // A name read as the register X before a label of that name exists.
      {"register_then_label", "* = $1000\n lda $12,x\n stx x\n inc x\nx .BYTE 1\n lda $12,x\n"},
      // One text in two scopes, resolving to another label in each.
      {"same_text_two_scopes", "* = $1000\nloc nop\n{\n lda loc\nloc nop\n lda loc\n}\n{\n lda loc\n}\n lda loc\n"},
      // The same text on lines whose labels differ in size from pass to pass.
      {"same_text_zero_page", "* = $00F0\n lda fwd\n lda fwd\nfwd .DSB 20\n lda fwd\n"},
      // Definedness read before and after the definition.
      {"isdef_before_after", "* = $1000\n lda #.IsDef foo\nfoo nop\n lda #.IsDef foo\n lda #.IsLabelDef x\n"},
      // A label made by its use, then used again on the same line.
      {"made_then_used", "* = $1000\n lda new1+new1\n .WORD new2,new2,new1\nnew1 = 2\nnew2 nop\n"},
      // Names of several trees: functions, registers, scopes.
      {"trees", "* = $1000\nfoo {\n nop\n}\n lda foo\n lda #High\n lda #Low(3)\n ldx Acc\n asl a\n"},
      // An operand read while skipping (the matcher's trial) and then for its
      // value: "*/" ends a block comment only while skipping.
      {"skip_only_operator", "* = $1000\n lda 1+*/\n lda E+*/2\n"},
      // The encoder takes the trial's reading where the text reads alike
      // skipping or not, and reads again where a block comment opens.
      {"trial_serves_encoder",
       "* = $1000\nlbl nop\n lda lbl,x\n sta $d020 // c\n ldx #fwd+1 : ldy (lbl),y\n"
       " lda #4 /* c */ +1\n lda 2/*x*/, x\n lda 7*/*c*/2\nfwd nop\n"},
  };
  for (const Case& c : cases) ExpectSameBothWays(c.name, {{"main.asm", c.text}});
}

}  // namespace
}  // namespace kl::test
