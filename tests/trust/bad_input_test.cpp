// Inputs a user can type or a file can hold, through kolvane-headless: each
// ends in bounded time, with a diagnostic that says what was wrong, and no
// crash (the sanitizer build runs the same cases).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <random>

#include "trust/run_program.h"

namespace kl::test {
namespace {

namespace fs = std::filesystem;

// Generous: the sanitizer build is several times slower than the plain one.
constexpr double kTimeLimit = 120;

// Reserves the full length first, so that 500000 copies of ",1" fill one block of 1000000 bytes
// without regrowing it. An n of 0 gives an empty string.
std::string Repeat(const std::string& s, size_t n) {
  std::string r;
  r.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) r += s;
  return r;
}

// One row of the table: how to set up the folder, how to call the program and what must come out
// of it.
struct BadInput {
  // Serves as the folder name and as the gtest parameter name, so it must be unique and hold only
  // letters, digits and underscores.
  const char* name;
  // May be null, as in missing_source, where the point is that no file exists.
  std::function<void(const fs::path&)> make;  // writes the input files
  std::vector<std::string> args;              // after the program name
  // Rows list both 0 and 1 where the input may be assembled or refused, as long as the run ends
  // normally with one of them.
  std::vector<int> statuses;                  // exit statuses allowed
  // Each text must occur somewhere in the joined output; their order does not matter.
  std::vector<std::string> says;              // texts the output must hold
  // Looks at the folder after the run. The null default lets a row leave it out.
  std::function<void(const fs::path&)> check = nullptr;
};

// The name is fixed because the rows pass "main.asm" as an argument.
void Source(const fs::path& dir, const std::string& text) {
  WriteFile(dir / "main.asm", text);
}

// The lambda holds its own copy of the text, since it is kept in the static table and runs long
// after the argument is gone.
std::function<void(const fs::path&)> Text(std::string text) {
  return [text](const fs::path& dir) { Source(dir, text); };
}

// A run's output with its folder's path (names are made absolute) left out.
std::string WithoutFolder(std::string text, const fs::path& folder) {
  const std::string path = folder.string();
  for (size_t at = text.find(path); at != std::string::npos; at = text.find(path, at))
    text.replace(at, path.size(), "@");
  return text;
}

// The regular files a run left in its folder, by name, with their bytes.
std::map<std::string, std::string> FilesIn(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && name.rfind(".run-", 0) != 0) files[name] = ReadFile(e.path());
  }
  return files;
}

// Compares whole contents, so a wrong length fails as well as a wrong byte. The ASSERT leaves only
// this helper, before it would read a file that is not there.
void OutputIs(const fs::path& file, const std::string& bytes) {
  ASSERT_TRUE(fs::exists(file)) << file;
  EXPECT_EQ(ReadFile(file), bytes) << file;
}

const std::vector<BadInput>& Cases() {
  static const std::vector<BadInput> cases = {
      {"missing_source",
       nullptr,
       {"none.asm", "out.bin"},
       {2},
       {"cannot read none.asm"},
       [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "out.bin")); }},
      {"directory_as_source",
       [](const fs::path& d) { fs::create_directories(d / "main.asm"); },
       {"main.asm", "out.bin"},
       {2},
       {"cannot read main.asm"}},
      {"binary_file",
       [](const fs::path& d) {
         std::mt19937 gen(13);
         std::string s;
         for (int i = 0; i < 8192; ++i) s += static_cast<char>(gen() & 255);
         Source(d, s);
       },
       {"main.asm", "out.bin"},
       {0, 1},
       {"Warning: "}},
      {"empty_file",
       Text(""),
       {"main.asm", "out.bin"},
       {1},
       {"No generate files to write"},
       [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "out.bin")); }},
      {"long_comment_line",
       Text(" lda #1 ; " + std::string(1 << 20, 'c') + "\n"),
       {"main.asm", "out.bin"},
       {0},
       {"out.bin = 2 bytes"},
       [](const fs::path& d) { OutputIs(d / "out.bin", "\xA9\x01"); }},
      {"long_garbage_line",
       Text(" lda #1 " + std::string(1 << 20, 'x') + "\n nop\n"),
       {"main.asm", "out.bin"},
       {0},
       {"Warning: After instruction \"LDA\"", "out.bin = 3 bytes"},
       [](const fs::path& d) { OutputIs(d / "out.bin", "\xA9\x01\xEA"); }},
      // Data past the 6502's 64 KiB is an error, and is written all the same.
      {"long_data_line",
       Text(" .BYTE 1" + Repeat(",1", 500000) + "\n"),
       {"main.asm", "out.bin"},
       {1},
       {"Error: Program counter $10000 outside the address space of segment '' (up to $FFFF)", "out.bin = 500001 bytes"},
       [](const fs::path& d) { OutputIs(d / "out.bin", std::string(500001, '\x01')); }},
      {"long_string_line",
       Text(" .BYTE \"" + std::string(1 << 20, 's') + "\"\n"),
       {"main.asm", "out.bin"},
       {1},
       {"Error: Program counter $10000 outside the address space of segment '' (up to $FFFF)", "out.bin = 1048576 bytes"},
       [](const fs::path& d) { OutputIs(d / "out.bin", std::string(1 << 20, 's')); }},
      {"long_name_line",
       Text(std::string(1 << 20, 'n') + " nop\n nop\n"),
       {"main.asm", "out.bin"},
       {0, 1},
       {"Pass 1"}},
      {"million_lines",
       Text(Repeat(" nop\n" + Repeat("; filler\n", 19), 50000)),
       {"main.asm", "out.bin"},
       {0},
       {"out.bin = 50000 bytes"},
       [](const fs::path& d) { OutputIs(d / "out.bin", std::string(50000, '\xEA')); }},
      {"nested_scopes",
       Text(Repeat("{\n", 2000) + " nop\n" + Repeat("}\n", 2000)),
       {"main.asm", "out.bin"},
       {0, 1},
       {"Can't open label scope -- nested deeper than 1024"},
       [](const fs::path& d) { OutputIs(d / "out.bin", "\xEA"); }},
      {"nested_ifs",
       Text(Repeat("#if 1\n", 300) + " nop\n" + Repeat("#endif\n", 300)),
       {"main.asm", "out.bin"},
       {0},
       {"out.bin = 1 bytes"},
       [](const fs::path& d) { OutputIs(d / "out.bin", "\xEA"); }},
      {"nested_ifs_skipped",
       Text(" nop\n#if 0\n" + Repeat("#if 1\n", 299) + " brk\n" + Repeat("#endif\n", 300)),
       {"main.asm", "out.bin"},
       {0},
       {"out.bin = 1 bytes"},
       [](const fs::path& d) { OutputIs(d / "out.bin", "\xEA"); }},
      {"include_self",
       Text(" nop\n#include \"main.asm\"\n"),
       {"main.asm", "out.bin"},
       {1},  // a fault in the last pass
       {"Failed to open include file main.asm"}},
      {"include_each_other",
       [](const fs::path& d) {
         Source(d, " nop\n#include \"other.asm\"\n");
         WriteFile(d / "other.asm", " nop\n#include \"main.asm\"\n");
       },
       {"main.asm", "out.bin"},
       {1},  // a fault in the last pass
       {"Failed to open include file"}},
      // Found by the fuzzer: within the depth limit, two includes of itself
      // per file would open it 2^64 times. The opens of a pass are bounded,
      // and an include refused for that is an error.
      {"include_self_twice",
       Text("* = $1000\n nop\n#include \"main.asm\"\n#include \"main.asm\"\n"),
       {"main.asm", "out.bin"},
       {1},
       {"Failed to open include file main.asm",
        "Error: Include file main.asm not opened: at most 10000 files are opened in one pass",
        "out.bin = 10000 bytes"},
       [](const fs::path& d) { OutputIs(d / "out.bin", std::string(10000, '\xEA')); }},
      {"include_each_other_twice",
       [](const fs::path& d) {
         Source(d, " nop\n#include \"other.asm\"\n#include \"other.asm\"\n");
         WriteFile(d / "other.asm", " nop\n#include \"main.asm\"\n#include \"main.asm\"\n");
       },
       {"main.asm", "out.bin"},
       {1},
       {"Failed to open include file", "at most 10000 files are opened in one pass", "out.bin = 10000 bytes"}},
      // Real programs include hundreds of files.
      {"includes_300",
       [](const fs::path& d) {
         Source(d, "* = $1000\n" + Repeat("#include inc_a.asm\n", 300));
         WriteFile(d / "inc_a.asm", " .BYTE $AA\n");
       },
       {"main.asm", "out.bin"},
       {0},
       {"out.bin = 300 bytes"},
       [](const fs::path& d) { OutputIs(d / "out.bin", std::string(300, '\xAA')); }},
      {"includes_beyond_the_opens",
       [](const fs::path& d) {
         Source(d, "* = $1000\n" + Repeat("#include inc_a.asm\n", 10001));
         WriteFile(d / "inc_a.asm", " .BYTE $AA\n");
       },
       {"main.asm", "out.bin"},
       {1},
       // The main file is one of the opens.
       {"Error: Include file inc_a.asm not opened: at most 10000 files are opened in one pass\n( at Z00L2711 )",
        "out.bin = 9999 bytes"},
       [](const fs::path& d) { OutputIs(d / "out.bin", std::string(9999, '\xAA')); }},
      {"define_self",
       Text("#define X X+X\n lda #X\n"),
       {"main.asm", "out.bin"},
       {1},
       {"Mini-macro expansion stopped at X"}},
      // Uses written in the source are no runaway expansion.
      {"mini_macro_uses",
       Text("#define ONE 1\n* = $1000\n .BYTE ONE" + Repeat(",ONE", 1000) + "\n"),
       {"main.asm", "out.bin"},
       {0},
       {"out.bin = 1001 bytes"},
       [](const fs::path& d) { OutputIs(d / "out.bin", std::string(1001, '\x01')); }},
      // Each expansion moves the rest of the line: half a MiB of uses takes
      // a second here, and ten times that in the sanitizer build.
      {"mini_macro_uses_long_line",
       Text("#define ONE 1\n* = $1000\nx = ONE" + Repeat("+ONE", (1 << 17) - 1) + "\n .WORD x/8\n"),
       {"main.asm", "out.bin"},
       {0},
       {"out.bin = 2 bytes"},
       [](const fs::path& d) { OutputIs(d / "out.bin", std::string("\x00\x40", 2)); }},
      {"unterminated_string",
       Text(" nop\n .BYTE \"abc"),
       {"main.asm", "out.bin"},
       {1},  // a fault in the last pass
       {"Expecting an end symbol to pair with String_Begin"},
       [](const fs::path& d) { OutputIs(d / "out.bin", "\xEA"); }},
      {"unterminated_comment",
       Text(" nop\n /* abc"),
       {"main.asm", "out.bin"},
       {0},
       {"out.bin = 1 bytes"},
       [](const fs::path& d) { OutputIs(d / "out.bin", "\xEA"); }},
      {"reserve_64k",
       Text(" nop\n .DSB 65535\n nop\n"),
       {"main.asm", "out.bin"},
       {1},
       {"Error: Program counter $10000 outside the address space of segment '' (up to $FFFF)", "out.bin = 65537 bytes"},
       [](const fs::path& d) { OutputIs(d / "out.bin", "\xEA" + std::string(65535, '\xFF') + "\xEA"); }},
      {"reserve_64k_filled",
       Text(" nop\n .DSB 65535,7\n nop\n"),
       {"main.asm", "out.bin"},
       {1},
       {"Error: Program counter $10000 outside the address space of segment '' (up to $FFFF)", "out.bin = 65537 bytes"},
       [](const fs::path& d) { OutputIs(d / "out.bin", "\xEA" + std::string(65535, '\x07') + "\xEA"); }},
      {"reserve_beyond_space",
       Text(" nop\n .DSB $1000000\n nop\n"),
       {"main.asm", "out.bin"},
       {1},  // a fault in the last pass
       {"Invalid quantity for .DSB", "out.bin = 2 bytes"}},
      {"reserve_filled_beyond_space",
       Text(" nop\n .DSB $1000000,0\n nop\n"),
       {"main.asm", "out.bin"},
       {1},  // a fault in the last pass
       {"Invalid quantity for .DSB", "out.bin = 2 bytes"}},
      // The program counter past $FFFF: nothing dropped, and an error.
      {"pc_past_the_space",
       Text("* = $FFFE\n .BYTE 1,2,3\nlbl .BYTE 4\n .DSB 2\n .BYTE 5\n"),
       {"main.asm", "out.com"},
       {1},
       {"Error: Program counter $10000 outside the address space of segment '' (up to $FFFF)\n( at Z00L2 )",
        "out.com = 7 bytes"},
       [](const fs::path& d) { OutputIs(d / "out.com", "\x01\x02\x03\x04\xFF\xFF\x05"); }},
      // The write position past 64 KiB, the program counter moved back into range.
      {"image_past_64k",
       Text("* = $1000\n .DSB $F000,1\n* = $0800\n .DSB 6\n .BYTE 3\nlbl .WORD lbl\n"),
       {"main.asm", "out.com"},
       {0},
       {"out.com = 61449 bytes"},
       [](const fs::path& d) {
         OutputIs(d / "out.com", std::string(0xF000, '\x01') + std::string(6, '\xFF') + "\x03\x07\x08");
       }},
      {"pc_negative",
       Text("* = -1\n nop\n"),
       {"main.asm", "out.prg"},
       {0},
       {"Address out of range for segment '': -1"}},
      // Outside the CPU's space: an error; the bytes are written all the same,
      // and the header keeps the low 16 bits.
      {"pc_32_bits",
       Text("* = $FFFFFFFF\n nop\n nop\n"),
       {"main.asm", "out.prg"},
       {1},
       {"Error: Program counter $FFFFFFFF outside the address space of segment '' (up to $FFFF)",
        "out.prg = 4 bytes"},
       [](const fs::path& d) { OutputIs(d / "out.prg", "\xFF\xFF\xEA\xEA"); }},
      // Integral values of 10^18 and more keep every digit in the symbol dump.
      {"large_integral_values",
       Text("big = 1000000000 * 1000000000\nx = 1073741824 * 1073741824\nneg = 0 - x\n* = $1000\n nop\n"),
       {"--dump", "main.asm", "out.com"},
       {0},
       {"\"big\" := Double 1000000000000000000", "\"x\" := Double 1152921504606846976",
        "\"neg\" := Double -1152921504606846976", "out.com = 1 bytes"}},
      {"line_number_beyond_32_bits",
       Text("* = $1000\n99999999999 NOP\n"),
       {"main.asm", "out.com"},
       {0},
       {"out.com = 1 bytes"},
       [](const fs::path& d) { OutputIs(d / "out.com", "\xEA"); }},
      {"label_redefined",
       Text(Repeat("again nop\n", 10000)),
       {"main.asm", "out.bin"},
       {1},  // a fault in the last pass
       {"Not assigning label 'again' because already defined (Z00L1)", "out.bin = 10000 bytes"}},
      {"many_labels",
       [](const fs::path& d) {
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "l" + std::to_string(i) + " nop\n";
         s += " jmp l65535\n";
         Source(d, s);
       },
       {"main.asm", "out.bin"},
       {1},
       {"100006 user identifiers", "Error: Program counter $10000 outside the address space of segment ''",
        "out.bin = 100003 bytes"},
       [](const fs::path& d) {
         const std::string out = ReadFile(d / "out.bin");
         ASSERT_EQ(out.size(), 100003u);
         EXPECT_EQ(out.substr(100000), "\x4C\xFF\xFF");
       }},
      // More bytes than the address space holds: written whole, and an error.
      {"many_statements_on_a_line",
       Text(" nop" + Repeat(" : nop", 200000) + "\n"),
       {"main.asm", "out.bin"},
       {1},
       {"Program counter $10000 outside the address space", "out.bin = 200001 bytes"},
       [](const fs::path& d) { OutputIs(d / "out.bin", std::string(200001, '\xEA')); }},
      {"many_operators",
       Text(" lda #0" + Repeat("+0", 5000) + "\n"),
       {"main.asm", "out.bin"},
       {0},
       {"out.bin = 2 bytes"},
       [](const fs::path& d) { OutputIs(d / "out.bin", std::string("\xA9\x00", 2)); }},
      {"many_prefixes",
       Text(" lda #" + std::string(10000, '-') + "1\n"),
       {"main.asm", "out.bin"},
       {0},
       {"out.bin = 2 bytes"},
       [](const fs::path& d) { OutputIs(d / "out.bin", "\xA9\x01"); }},
      {"many_brackets",
       Text(" lda #" + std::string(5000, '(') + "1" + std::string(5000, ')') + "\n"),
       {"main.asm", "out.bin"},
       {0},
       {"out.bin = 2 bytes"},
       [](const fs::path& d) { OutputIs(d / "out.bin", "\xA9\x01"); }},
      {"every_byte_value",
       [](const fs::path& d) {
         std::string s = " nop ";
         for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
         Source(d, s + "\n nop\n");
       },
       {"main.asm", "out.bin"},
       {0, 1},
       {"Warning: "}},
      {"output_folder_missing",
       Text(" nop\n"),
       {"main.asm", "nowhere/out.prg"},
       {1},
       {"out.prg = could not open for write", "Failed to open write file for segment 0:"},
       [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "nowhere")); }},
      {"output_not_writable",
       [](const fs::path& d) {
         Source(d, " nop\n");
         fs::create_directories(d / "out.prg");
       },
       {"main.asm", "out.prg"},
       {1},
       {"out.prg = could not open for write"},
       [](const fs::path& d) { EXPECT_TRUE(fs::is_directory(d / "out.prg")); }},
      // Written in place, never replaced; without a reader refused at once.
      {"output_fifo_without_reader",
       [](const fs::path& d) {
         Source(d, " nop\n");
         ASSERT_EQ(::mkfifo((d / "out.bin").c_str(), 0644), 0);
       },
       {"main.asm", "out.bin"},
       {1},
       // The name as the compile holds it: made absolute against the folder it ran in.
       {"Failed to open write file for segment 0:\n", "/out.bin\n", "out.bin = could not open for write"},
       [](const fs::path& d) { EXPECT_TRUE(fs::is_fifo(d / "out.bin")); }},
  };
  return cases;
}

// The parameter is a row number, not the row itself, so the table stays in one place and is looked
// up by index.
class BadInputTest : public ::testing::TestWithParam<size_t> {};

TEST_P(BadInputTest, EndsWithDiagnostic) {
  const BadInput& c = Cases()[GetParam()];
  const fs::path dir = FreshFolder(std::string("bad_input/") + c.name);
  if (c.make) c.make(dir);
  std::vector<std::string> argv = {KOLVANE_HEADLESS};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const ProgramRun r = RunProgram(argv, dir, kTimeLimit);
  ASSERT_FALSE(r.timedOut) << "no end after " << kTimeLimit << " s";
  ASSERT_EQ(r.signal, 0) << "killed by signal " << r.signal << "\n" << r.err.substr(0, 4000);
  EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), r.status), c.statuses.end())
      << "exit status " << r.status << "\n"
      << r.out.substr(0, 2000) << r.err.substr(0, 2000);
  const std::string all = r.out + r.err;
  for (const std::string& s : c.says) EXPECT_NE(all.find(s), std::string::npos) << "missing: " << s;
  if (c.check) c.check(dir);

  // The same with statement plans off: the very same run.
  const fs::path planless = FreshFolder(std::string("bad_input/") + c.name + ".planless");
  if (c.make) c.make(planless);
  const ProgramRun p = RunProgram(argv, planless, kTimeLimit, 0, {"KOLVANE_PLANS=0"});
  ASSERT_FALSE(p.timedOut) << "no end after " << kTimeLimit << " s without plans";
  EXPECT_EQ(p.status, r.status);
  EXPECT_EQ(p.signal, r.signal);
  EXPECT_EQ(WithoutFolder(p.out, planless), WithoutFolder(r.out, dir));
  EXPECT_EQ(WithoutFolder(p.err, planless), WithoutFolder(r.err, dir));
  EXPECT_EQ(FilesIn(planless), FilesIn(dir));
}

// Range leaves out its upper end, so the last index is size() - 1. The name function turns, say,
// index 3 into "empty_file" in the test's name.
INSTANTIATE_TEST_SUITE_P(Trust, BadInputTest, ::testing::Range<size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& i) { return Cases()[i.param].name; });

}  // namespace
}  // namespace kl::test
