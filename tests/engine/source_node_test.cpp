#include "engine/source_node.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/source_set.h"
#include "engine_test_util.h"

namespace kl {
namespace {

using test::ScratchDir;
using test::U8;

// Reads every line until the end; also checks that the end stays put.
std::vector<std::string> ReadAll(SourceNode& node) {
  std::vector<std::string> lines;
  Text line;
  for (int guard = 0; node.IsEOF() != True && guard < 100000; ++guard) {
    node.GetLine(line);
    lines.push_back(U8(line));
  }
  std::int32_t at = node.Line;
  node.GetLine(line);
  EXPECT_TRUE(line.empty());
  EXPECT_EQ(node.Line, at);
  return lines;
}

struct LineCase {
  const char* text;
  std::vector<std::string> lines;
};

// Every one of CR LF, LF CR, LF and CR ends a line; the pairs are one terminator.
const LineCase kLineCases[] = {
    {"", {}},
    {"AB", {"AB"}},
    {"AB\r\nCD", {"AB", "CD"}},
    {"AB\r\nCD\r\n", {"AB", "CD"}},
    {"AB\n\rCD", {"AB", "CD"}},
    {"AB\nCD\n", {"AB", "CD"}},
    {"AB\rCD\r", {"AB", "CD"}},
    {"AB\rCD\nEF", {"AB", "CD", "EF"}},
    {"AB\r\n\r\nCD", {"AB", "", "CD"}},
    {"AB\n\nCD", {"AB", "", "CD"}},
    {"AB\r\rCD", {"AB", "", "CD"}},
    {"AB\n\r\nCD", {"AB", "", "CD"}},
    {"\r\n", {""}},
    {"\n\n", {"", ""}},
    {" x\t;c \r\n", {" x\t;c "}},
};

class MacroLines : public test::StateTest {
 protected:
  // A node bound to a new entry on top of MacroExec.
  SourceNode& OpenText(const Text& text) {
    set().MacroExec->Push2(Datum::Obj(test::MakeMacro(u"MacTest", text)), u"Meta");
    nodes_.push_back(std::make_shared<SourceNode>());
    EXPECT_EQ(nodes_.back()->OpenMacro(set().MacroExec->count() - 1, nullptr), True);
    return *nodes_.back();
  }

 private:
  std::vector<SourceNodeRef> nodes_;
};

TEST_F(MacroLines, EveryLineEndEndsALine) {
  for (const auto& c : kLineCases) {
    SourceNode& node = OpenText(FromLatin1(c.text));
    EXPECT_EQ(ReadAll(node), c.lines) << "text: " << ::testing::PrintToString(std::string(c.text));
    EXPECT_EQ(node.Line, static_cast<std::int32_t>(c.lines.size()));
    EXPECT_EQ(node.Column, c.lines.empty() ? 0 : 1);
  }
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(MacroLines, OffsetCountsTwoBytesPerCharacter) {
  SourceNode& node = OpenText(u"AB\r\nCD");
  EXPECT_EQ(node.length, 12);
  EXPECT_EQ(node.offset, 1);
  Text line;
  node.GetLine(line);
  EXPECT_EQ(node.offset, 9);
  EXPECT_EQ(node.GetOffset(), 9);
  node.GetLine(line);
  EXPECT_EQ(node.offset, 13);
  EXPECT_EQ(node.IsEOF(), True);
}

TEST_F(MacroLines, ReopenGoesOnFromTheOffset) {
  SourceNode& node = OpenText(u"one\r\ntwo\r\nthree");
  Text line;
  node.GetLine(line);
  node.CloseFile();  // a macro keeps its offset
  ASSERT_EQ(node.ReOpen(), True);
  node.GetLine(line);
  EXPECT_EQ(U8(line), "two");
  EXPECT_EQ(node.Line, 2);
}

TEST_F(MacroLines, ReopenAtTheEndSucceedsAndIsAtTheEnd) {
  for (const char* text : {"LDA #1\r\n#include x", "LDA #1\r\n#include x\r\n"}) {
    SourceNode& node = OpenText(FromLatin1(text));
    ReadAll(node);
    node.CloseFile();
    EXPECT_EQ(node.ReOpen(), True) << text;
    EXPECT_EQ(node.IsEOF(), True);
  }
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(MacroLines, MacroWithoutAnEntryCannotBeBound) {
  SourceNode node;
  EXPECT_EQ(node.OpenMacro(0, nullptr), False);
  EXPECT_EQ(node.IndexMacro, -1);
  EXPECT_TRUE(platform.boxes.empty());
}

class FileLines : public ::testing::Test {
 protected:
  // Writes the lines (bytes), each with its end, and expects them read back
  // as the characters of those bytes.
  void ExpectReadBack(const std::vector<std::string>& lines, const std::vector<std::string>& ends) {
    std::string text;
    std::vector<std::string> want;
    for (size_t k = 0; k < lines.size(); ++k) {
      text += lines[k] + ends[k];
      Text wide;
      for (char c : lines[k]) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
      want.push_back(U8(wide));
    }
    SourceNode node;
    ASSERT_EQ(node.OpenFile(0, dir.Write("t.asm", text)), True);
    EXPECT_EQ(ReadAll(node), want);
  }

  ScratchDir dir;
  test::RecordingPlatform platform;
};

TEST_F(FileLines, EveryLineEndEndsALine) {
  for (const auto& c : kLineCases) {
    SourceNode node;
    ASSERT_EQ(node.OpenFile(3, dir.Write("t.asm", c.text)), True);
    EXPECT_EQ(node.IndexFile, 3);
    EXPECT_EQ(node.length, static_cast<std::int64_t>(std::string(c.text).size()));
    EXPECT_EQ(ReadAll(node), c.lines) << "text: " << ::testing::PrintToString(std::string(c.text));
    EXPECT_EQ(node.Line, static_cast<std::int32_t>(c.lines.size()));
  }
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(FileLines, BytesAreLatin1Characters) {
  SourceNode node;
  ASSERT_EQ(node.OpenFile(0, dir.Write("t.asm", std::string("caf\xe9 \x80\xff\r\n", 10))), True);
  Text line;
  node.GetLine(line);
  EXPECT_EQ(line, Text(u"caf\u00e9 \u0080\u00ff"));
}

TEST_F(FileLines, LineEndAtEveryPlaceOfAWord) {
  // Lines of every length up to a few words, of bytes next to CR and LF in
  // value (and with the high bit set), each ended by CR, LF, CR LF or LF CR.
  const std::string fill(
      "\x0b\x0c\x0e\x09\x8a\x8d"
      "ab",
      8);
  const char* const kEnds[] = {"\r", "\n", "\r\n", "\n\r"};
  std::vector<std::string> lines, ends;
  for (size_t len = 0; len < 27; ++len) {
    std::string line;
    for (size_t i = 0; i < len; ++i) line += fill[i % fill.size()];
    lines.push_back(line);
    ends.push_back(kEnds[len % 4]);
  }
  ExpectReadBack(lines, ends);
}

TEST_F(FileLines, EveryCharacterInItsPlace) {
  // Lines of every length up to a few words, no two characters alike within
  // a word's reach, so that a character widened into the wrong place shows.
  std::vector<std::string> lines;
  for (size_t len = 0; len < 50; ++len) {
    std::string line;
    for (size_t i = 0; i < len; ++i) line += static_cast<char>(i % 2 ? 0x20 + i : 0xa0 + i);
    lines.push_back(line);
  }
  ExpectReadBack(lines, std::vector<std::string>(lines.size(), "\n"));
}

TEST_F(FileLines, PairedEndAcrossTheBuffer) {
  // A CR as the last byte of one buffer fill and its LF as the first of the next.
  // Lines from 1 MiB on are measured first and then read again.
  for (size_t len : {size_t{65535}, size_t{65534}, size_t{65536}, size_t{200000}, size_t{1} << 20,
                     (size_t{1} << 20) + 65537, size_t{3} << 20}) {
    std::string big(len, 'x');
    SourceNode node;
    ASSERT_EQ(node.OpenFile(0, dir.Write("big.asm", big + "\r\nY\n\rZ")), True);
    std::vector<std::string> lines = ReadAll(node);
    ASSERT_EQ(lines.size(), 3u) << len;
    EXPECT_EQ(lines[0].size(), len);
    EXPECT_EQ(lines[1], "Y");
    EXPECT_EQ(lines[2], "Z");
  }
}

TEST_F(FileLines, CloseAndReopenResumesAtTheNextLine) {
  Text spec = dir.Write("t.asm", "AB\r\nCD\nEF\rGH");
  SourceNode node;
  ASSERT_EQ(node.OpenFile(0, spec), True);
  Text line;
  node.GetLine(line);
  EXPECT_EQ(node.GetOffset(), 5);  // 1-based position of the next byte
  node.CloseFile();
  EXPECT_FALSE(node.IsFileOpen());
  EXPECT_EQ(node.offset, 4);
  EXPECT_EQ(node.GetOffset(), 4);
  ASSERT_EQ(node.ReOpen(), True);
  node.GetLine(line);
  EXPECT_EQ(U8(line), "CD");
  EXPECT_EQ(node.Line, 2);
  node.CloseFile();
  ASSERT_EQ(node.ReOpen(), True);
  EXPECT_EQ(ReadAll(node), (std::vector<std::string>{"EF", "GH"}));
  EXPECT_EQ(node.Line, 4);
  // Closed at the end, it reopens at the end.
  node.CloseFile();
  ASSERT_EQ(node.ReOpen(), True);
  EXPECT_EQ(node.IsEOF(), True);
}

// A file of `lineLength` bytes "A", then CR LF and " NOP": never held in memory.
class LongLineFile : public InputFile {
 public:
  explicit LongLineFile(std::int64_t lineLength) : line_(lineLength) {}
  std::int64_t Length() const override { return line_ + static_cast<std::int64_t>(kTail.size()); }
  std::int64_t Tell() const override { return pos_; }
  bool Seek(std::int64_t pos) override {
    if (pos < 0 || pos > Length()) return false;
    pos_ = pos;
    return true;
  }
  size_t Read(std::uint8_t* buf, size_t n) override {
    size_t k = 0;
    for (; k < n && pos_ < Length(); ++k, ++pos_) {
      if (pos_ < line_) {
        const auto run = static_cast<size_t>(std::min<std::int64_t>(line_ - pos_, static_cast<std::int64_t>(n - k)));
        std::memset(buf + k, 'A', run);
        k += run - 1;
        pos_ += static_cast<std::int64_t>(run) - 1;
      } else {
        buf[k] = static_cast<std::uint8_t>(kTail[static_cast<size_t>(pos_ - line_)]);
      }
    }
    return k;
  }

 private:
  static constexpr std::string_view kTail = "\r\n NOP";
  std::int64_t line_;
  std::int64_t pos_ = 0;
};

class LongLines : public test::StateTest {
 protected:
  class Files : public test::RecordingPlatform {
   public:
    std::unique_ptr<InputFile> OpenRead(const Text&) override { return std::make_unique<LongLineFile>(length); }
    std::int64_t length = 0;
  };
  void SetUp() override {
    test::StateTest::SetUp();
    gState->grumfFactor->SetValue(Datum::Integer(10000));
    gState->cryFactor->SetValue(Datum::Integer(1000));
    gInfoBox = &info;
  }
  void TearDown() override {
    gInfoBox = nullptr;
    test::StateTest::TearDown();
  }
  Files files;
  StringSink info;
};

TEST_F(LongLines, ALineTooLongToCompileIsSkippedWithAReport) {
  // The limit itself, and 2^31, whose length a 32-bit position cannot hold.
  for (std::int64_t length : {SourceNode::kMaxLineLength, std::int64_t{1} << 31}) {
    SCOPED_TRACE(length);
    files.length = length;
    info.Clear();
    ASSERT_EQ(set().AddFile(u"huge.asm"), 0);
    ASSERT_EQ(set().OpenZero(), True);
    SourceNode& node = *set().ActSource;
    Text line = u"old";
    node.GetLine(line);
    EXPECT_TRUE(line.empty());
    EXPECT_EQ(node.Line, 1);
    EXPECT_EQ(U8(info.text()), "Error: Line skipped: it holds 2147418112 characters or more\r\n( at Z00L1 )\r\n");
    node.GetLine(line);
    EXPECT_EQ(U8(line), " NOP");  // the next line is read as ever
    EXPECT_EQ(node.Line, 2);
    EXPECT_EQ(node.IsEOF(), True);
    set().PassReset();
  }
  EXPECT_TRUE(files.boxes.empty());
}

TEST_F(FileLines, OnlyRegularFilesOpen) {
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  for (const Text& spec :
       {dir.Spec("missing.asm"), dir.Spec(""), dir.Spec("fifo"), Text(u"/dev/null"), Text()}) {
    SourceNode node;
    EXPECT_EQ(node.OpenFile(0, spec), False) << U8(spec);
    EXPECT_EQ(node.IndexFile, -1);
    EXPECT_FALSE(node.IsFileOpen());
  }
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(FileLines, RefusesAnotherKindOrASecondOpen) {
  Text spec = dir.Write("t.asm", "A");
  SourceNode node;
  ASSERT_EQ(node.OpenFile(0, spec), True);
  EXPECT_EQ(node.OpenFile(0, spec), False);
  EXPECT_EQ(node.OpenMacro(0, nullptr), False);
  node.CloseFile();
  EXPECT_EQ(node.OpenMacro(0, nullptr), False);  // still a file node
  EXPECT_EQ(platform.Texts(),
            (std::vector<std::string>{"Already open or is macro", "Already open or is a file",
                                      "Already open or is a file"}));
}

TEST(SourceNode, UnboundNodeIsAtItsEndWithAMessage) {
  test::RecordingPlatform platform;
  SourceNode node;
  EXPECT_EQ(node.IsEOF(), True);
  Text line = u"old";
  node.GetLine(line);
  EXPECT_TRUE(line.empty());
  EXPECT_EQ(node.Line, 0);
  EXPECT_EQ(node.ReOpen(), False);
  EXPECT_EQ(platform.Texts(), (std::vector<std::string>{"File/Macro not open", "File/Macro not open"}));
}

TEST(SourceNode, LocationTexts) {
  struct Case {
    const char16_t* base;
    std::int32_t line;
    std::int32_t column;
    const char* want;
  } cases[] = {
      {u"Z00", 31, 5, "Z00L1FK5"},
      {u"Z00", 31, 1, "Z00L1F"},
      {u"Z00L1FK9Z02", 3, 1, "Z00L1FK9Z02L3"},
      {u"MetaM0", 2, 1, "MetaM0L2"},
      {u"", 10, 1, "LA"},
      {u"", 10, 2, "LAK2"},
      {u"Z00", 0, 0, "Z00L0"},
      {u"Z0A", 255, 16,
       "Z0AL"
       "FFK10"},
  };
  for (const auto& c : cases) {
    SourceNode node;
    node.NameBase = c.base;
    node.NameShort = u"Z02";
    node.Line = c.line;
    node.Column = c.column;
    EXPECT_EQ(U8(node.LocationName()), c.want);
    EXPECT_EQ(node.ShortLocName(), u"Z02" + node.AppendName());
  }
}

// Locations are built at their exact size: every digit count, the widest
// values and a negative line (written as 0) come out whole.
TEST(SourceNode, LocationNamesOfEveryWidth) {
  for (int digits = 1; digits <= 8; ++digits) {
    const std::int32_t v = std::int32_t{1} << (4 * (digits - 1));
    SourceNode node;
    node.NameBase = u"Z00";
    node.Line = v;
    node.Column = v < 2 ? 2 : v;
    const Text hex = HexText(static_cast<std::uint64_t>(v));
    const Text col = HexText(static_cast<std::uint64_t>(node.Column));
    EXPECT_EQ(node.LocationName(), u"Z00L" + hex + u"K" + col) << digits;
    EXPECT_EQ(node.LocationName().capacity(), node.LocationName().size()) << digits;
  }
  SourceNode node;
  node.NameBase = u"Z00";
  node.Line = 0x7FFFFFFF;
  node.Column = 0x7FFFFFFF;
  EXPECT_EQ(U8(node.LocationName()), "Z00L7FFFFFFFK7FFFFFFF");
  node.Line = -1;
  node.Column = -3;
  EXPECT_EQ(U8(node.LocationName()), "Z00L0");
  EXPECT_EQ(U8(node.AppendName()), "L0");
}

}  // namespace
}  // namespace kl
