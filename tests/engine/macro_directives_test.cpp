#include <string>
#include <vector>

#include "engine/compile_fixture.h"
#include "engine/engine_test_util.h"
#include "engine/meta_span.h"
#include "engine/source_node.h"

namespace kl::test {
namespace {

// An ASSERT that fails inside Run leaves Run but not the test that called it, so the expectations
// after the call are still evaluated.
class MacroDirectives : public CompileTest {
 protected:
  // One pass as the driver runs it: the test text, and every file it
  // includes read in place, the including source going on after it.
  void Run(const Text& src) {
    StartPass();
    SourceSet& set = *gState->source;
    Text line = OpenSource(src);
    for (int lines = 0; lines < 100000; ++lines) {
      if (!line.empty()) CompileStatements(line);
      for (;;) {
        // Looked up again on each turn, since a compiled #include or the closing of a file below
        // changes which source is being read.
        SourceNodeRef act = set.ActSource;
        ASSERT_TRUE(act);
        act->GetLine(line);
        if (!line.empty()) break;
        // The end is looked at once the line read is empty, so a last line without a line end is
        // still compiled.
        if (act->IsEOF() != True) continue;
        set.CloseFile();
        // A nest index below zero after closing means that the outermost text is done; otherwise
        // the including source is opened again and read on.
        if (set.IndexNest < 0) return;
        ASSERT_EQ(set.ReOpen(), True);
      }
    }
    ADD_FAILURE() << "the pass did not end";
  }

  // The bytes the pass wrote, in address order, as "01 02".
  std::string Written() const {
    std::string out;
    // Goes by key slots, not by the order in which spans were added, which gives the address
    // order; the test of span skips an empty slot.
    for (std::int32_t loc = 0; loc < segment->Spans->mkeys->m_used; ++loc) {
      auto span = As<MetaSpan>(segment->Spans->FastItem(loc));
      for (std::int32_t i = 0; span && i < span->value(); ++i) {
        static const char* hex = "0123456789ABCDEF";
        if (!out.empty()) out += ' ';
        out += hex[span->Item(i) >> 4];
        out += hex[span->Item(i) & 15];
      }
    }
    return out;
  }

  std::string Macro(TextView name) const {
    const UserDatumRef e = RootItem(u"MiniMacs", name);
    // Keeps a missing macro apart from one defined with no text, which gives an empty string.
    if (!e) return "absent";
    return e->value.IsText() ? U8(e->value.text()) : Shown(e->value);
  }
};

TEST(TrimCaptured, BlanksAtBothEndsAndTabsAtTheEnd) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  };
  // Blanks go from both ends but tabs from the right end alone: tab, X, blank, tab, blank becomes
  // tab and X, while a lone tab becomes empty.
  const Case cases[] = {
      {u"12   ", u"12"},    {u"  a b  ", u"a b"}, {u"12\t ", u"12"},
      {u"x \t \t  ", u"x"}, {u"\tX \t ", u"\tX"}, {u"\t", u""},
      {u"", u""},           {u" a\tb ", u"a\tb"}, {u"\t\tlead", u"\t\tlead"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimCaptured(c.in), Text(c.out)) << U8(c.in);
}

TEST_F(MacroDirectives, DefinitionCapturesTheTextUpToAComment) {
  struct Case {
    const char16_t* src;
    const char* text;
  };
  // A blank or tab ends the name, and ';', ':' or '//' ends the text; runs of blanks inside the
  // text stay, as in 12 +  3.
  const Case cases[] = {
      {u"#define FOO  12   ; c", "12"},
      {u"#define FOO 12\t ", "12"},
      {u"#define FOO\t12 +  3", "12 +  3"},
      {u"#define FOO", ""},
      // The capture knows no strings.
      {u"#define FOO \"x;y\"", "\"x"},
      {u"#define FOO a : .BYTE 5", "a"},
      {u"#define FOO a // c : d", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.src));
    Fresh();
    Run(c.src);
    EXPECT_EQ(Macro(u"FOO"), c.text);
    EXPECT_EQ(Info(), "");
    EXPECT_EQ(U8(RootItem(u"MiniMacs", u"FOO")->DefLocation), "MetaM0L1");
    EXPECT_EQ(RootItem(u"Labels", u"FOO"), nullptr);
  }
}

TEST_F(MacroDirectives, RestOfTheLineAfterASeparatorIsTheNextStatement) {
  Run(u"* = $1000\n#define FOO a : .BYTE 5");
  EXPECT_EQ(Written(), "05");
}

TEST_F(MacroDirectives, MacroIsExpandedWhereItsNameIsMet) {
  // V gives 5, W gives 5+1 = 6 and X gives 2+5 = 7; the word 5+1*2 = 7 is written low byte first
  // as 07 00.
  Run(u"* = $1000\n#define V 5\n#define W V+1\n#define X 2+V\n .BYTE V, W, X\n .WORD W*2");
  EXPECT_EQ(Info(), "");
  // A macro at the start of a text is expanded at definition time, one further on at use.
  EXPECT_EQ(Macro(u"W"), "5+1");
  EXPECT_EQ(Macro(u"X"), "2+V");
  // The text replaces the name as it stands: W*2 is 5+1*2.
  EXPECT_EQ(Written(), "05 06 07 07 00");
}

TEST_F(MacroDirectives, MacroStandsForTheOperationBehindWhiteSpaceAndComments) {
  // The white space before the operation is skipped once to look for a
  // definition, and the operation field reads on from there.
  Run(u"* = $1000\n#define NP NOP\n#define BY .BYTE\nNP\n  NP\n /* c */ NP\n\t/* a\n b */  NP ; c\n"
      u"here BY 7\n BY 8 : NP\n  /* c */\n NOP");
  EXPECT_EQ(Info(), "");
  // Four NOPs (EA) come from the NP lines, 07 from BY 7, 08 and EA from the line with two
  // statements, nothing from the comment standing alone, and EA from the last NOP.
  EXPECT_EQ(Written(), "EA EA EA EA 07 08 EA EA");
}

TEST_F(MacroDirectives, SecondDefinitionInOnePassIsRefused) {
  Run(u"#define FOO 1\n#define FOO 2");
  // The line is dropped; its text is left to the statement compiler.
  EXPECT_EQ(
      Info(),
      "Shame: 'FOO' already defined at MetaM0L1\r\n( at MetaM0L2 )\r\n"
      "Warning: After instruction \"#define\", Expecting scope begin/end or comment or multi-statement,\r\n"
      "but found: 2\r\n( at MetaM0L2 )\r\n");
  EXPECT_EQ(Macro(u"FOO"), "1");
}

TEST_F(MacroDirectives, DefinitionErrors) {
  struct Case {
    const char16_t* src;
    const char* info;
  };
  // Where the directive fails, the unread rest of the line goes to the statement compiler and
  // gives a second message; a bare #define has no rest and gives one.
  const Case cases[] = {
      {u"#define 5 x",
       "Shame: Invalid identifier name for #define\r\n( at MetaM0L1 )\r\n"
       "Warning: After instruction \"#define\", Expecting scope begin/end or comment or multi-statement,\r\n"
       "but found: 5 x\r\n( at MetaM0L1 )\r\n"},
      {u"#define", "Shame: Invalid identifier name for #define\r\n( at MetaM0L1 )\r\n"},
      {u" TEXTEQU 3",
       "Shame: Missing identifier for TEXTEQU\r\n( at MetaM0L1 )\r\n"
       "Warning: After instruction \"TEXTEQU\", Expecting scope begin/end or comment or multi-statement,\r\n"
       "but found: 3\r\n( at MetaM0L1 )\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.src));
    Fresh();
    Run(c.src);
    EXPECT_EQ(Info(), c.info);
  }
}

TEST_F(MacroDirectives, NameOfAnotherKindIsNotMadeAText) {
  ASSERT_GE(Tree(u"Macros")->root->List()->Add(MakeMacro(u"MAC", u" NOP"), False), 0);
  Run(u"#define MAC 1");
  EXPECT_EQ(
      Info(),
      "Shame: 'MAC' already defined as Macros\r\n( at MetaM0L1 )\r\n"
      "Warning: After instruction \"#define\", Expecting scope begin/end or comment or multi-statement,\r\n"
      "but found: 1\r\n( at MetaM0L1 )\r\n");
  EXPECT_EQ(Macro(u"MAC"), "absent");
}

TEST_F(MacroDirectives, ForwardUseCountsStayExact) {
  const Text src = u"* = $1000\n .BYTE FOO\n#define FOO 7";
  // Pass 1: the use makes a label, which the definition turns into the macro.
  Run(src);
  EXPECT_EQ(Written(), "3F");
  EXPECT_EQ(gParser->ForwardRefs, 0);
  EXPECT_EQ(gParser->PhaseErrors, 1);
  EXPECT_EQ(RootItem(u"Labels", u"FOO"), nullptr);
  EXPECT_EQ(Macro(u"FOO"), "7");
  // Pass 2: the macro is known from the first line on; its use before the
  // definition is a forward reference that the definition discounts again.
  Run(src);
  EXPECT_EQ(Info(), "");
  EXPECT_EQ(Written(), "07");
  EXPECT_EQ(gParser->ForwardRefs, 0);
  EXPECT_EQ(gParser->PhaseErrors, 0);
  // A changed text is a phase error.
  Run(u"* = $1000\n .BYTE FOO\n#define FOO 8");
  EXPECT_EQ(gParser->ForwardRefs, 0);
  EXPECT_EQ(gParser->PhaseErrors, 1);
}

TEST_F(MacroDirectives, DefinitionOfTheTestTextIsMadeAgainEveryPass) {
  // All three passes meet the definition at the same line, so the entry left by the pass before
  // does not count as a duplicate.
  const Text src = u"#define FOO 1\n .BYTE FOO";
  Run(src);
  Run(src);
  Run(src);
  EXPECT_EQ(Info(), "");
  EXPECT_EQ(U8(RootItem(u"MiniMacs", u"FOO")->DefLocation), "MetaM0L1");
}

TEST_F(MacroDirectives, SelfReferenceIsStoppedByTheBound) {
  Run(u"* = $1000\n#define R R+1\n .BYTE R\n .BYTE 9");
  EXPECT_EQ(Macro(u"R"), "R+1");
  EXPECT_EQ(Info(),
            "Shame: Mini-macro expansion stopped at R: expansions nested deeper than 64 or more than 65536 "
            "characters added to one statement\r\n( at MetaM0L3 )\r\n");
  EXPECT_EQ(Written(), "09");
}

TEST_F(MacroDirectives, BoundCountsOnlyTheStatementNotTheLineBeforeIt) {
  // 72,000 characters of statements before the one that uses the macro.
  Text line = u" NOP";
  for (int i = 0; i < 12000; ++i) line += u" : NOP";
  Run(u"* = $1000\n#define X $42\n" + line + u" : .BYTE X");
  EXPECT_EQ(Info(), "");
  EXPECT_EQ(segment->value(), 12002);
}

// Uses written in the text are no runaway expansion, however many a
// statement holds; nor are macros whose texts use other macros.
TEST_F(MacroDirectives, ManyUsesInOneStatementAreExpanded) {
  for (const int uses : {1000, 1001, 10000}) {
    SCOPED_TRACE(uses);
    Fresh();
    Text data = u" .BYTE ONE";
    std::string bytes = "01";
    for (int i = 1; i < uses; ++i) {
      data += u",ONE";
      bytes += " 01";
    }
    Run(u"#define ONE 1\n* = $1000\n" + data);
    EXPECT_EQ(Info(), "");
    EXPECT_EQ(Written(), bytes);
  }
  Fresh();
  Run(u"#define ONE 1\n#define TWO ONE+ONE\n#define FOUR TWO+TWO\n* = $1000\n .BYTE FOUR,TWO*FOUR,ONE");
  EXPECT_EQ(Info(), "");
  // Texts, not values: TWO*FOUR is ONE+ONE*ONE+ONE+ONE+ONE.
  EXPECT_EQ(Written(), "04 05 01");
}

TEST_F(MacroDirectives, TextEquBehindALabel) {
  Run(u"* = $1000\nT TEXTEQU 3 ; c\n .BYTE T");
  EXPECT_EQ(Info(), "");
  EXPECT_EQ(Macro(u"T"), "3");
  EXPECT_EQ(RootItem(u"Labels", u"T"), nullptr);  // the label is not given the program counter
  EXPECT_EQ(U8(RootItem(u"MiniMacs", u"T")->DefLocation), "MetaM0L2");
  EXPECT_EQ(Written(), "03");
}

TEST_F(MacroDirectives, TextEquNameIsNotReplacedByItsOldText) {
  // In the second pass T is already a macro when its own line is read. Were the name replaced
  // there, the line would start with 3 and define nothing under T.
  const Text src = u"* = $1000\n .BYTE T\nT TEXTEQU 3\n .BYTE T";
  Run(src);
  EXPECT_EQ(gParser->ForwardRefs, 0);
  EXPECT_EQ(gParser->PhaseErrors, 1);
  // The next pass knows the text from the start, and defines it again.
  Run(src);
  EXPECT_EQ(Info(), "");
  EXPECT_EQ(Written(), "03 03");
  EXPECT_EQ(gParser->ForwardRefs, 0);
  EXPECT_EQ(gParser->PhaseErrors, 0);
  EXPECT_EQ(U8(RootItem(u"MiniMacs", u"T")->DefLocation), "MetaM0L3");

  Fresh();
  Run(u"T TEXTEQU 3\nT TEXTEQU 4");
  EXPECT_EQ(
      Info(),
      "Shame: 'T' already defined at MetaM0L1\r\n( at MetaM0L2 )\r\n"
      "Warning: After instruction \"TEXTEQU\", Expecting scope begin/end or comment or multi-statement,\r\n"
      "but found: 4\r\n( at MetaM0L2 )\r\n");
  EXPECT_EQ(Macro(u"T"), "3");
}

// ---- Includes ----

TEST_F(MacroDirectives, IncludeReadsTheFileInPlace) {
  ScratchDir dir;
  const Text spec = dir.Write("inc.asm", " .BYTE 2\r\nin_inc\r\n .BYTE 3\r\n");
  for (const Text& written :
       {kQuote + spec + kQuote, spec, Text(u"  ") + kQuote + spec + kQuote + u"\t ; c"}) {
    SCOPED_TRACE(U8(written));
    Fresh();
    Run(u"* = $1000\n .BYTE 1\n#include " + written + u"\n .BYTE 4");
    EXPECT_EQ(Info(), "");
    EXPECT_EQ(platform.Texts(), std::vector<std::string>{});
    EXPECT_EQ(Written(), "01 02 03 04");
    EXPECT_EQ(U8(RootItem(u"Labels", u"in_inc")->DefLocation), "MetaM0L3Z00L2");
  }
}

TEST_F(MacroDirectives, NestedIncludesNameTheirLocations) {
  ScratchDir dir;
  const Text b = dir.Write("b.asm", "in_b\r\n .BYTE 3\r\n");
  const Text a = dir.Write("a.asm", " .BYTE 2\r\n#include " + U8(b) + "\r\nin_a\r\n");
  Run(u"* = $1000\n .BYTE 1\n#include " + a + u"\n .BYTE 4\nin_main");
  EXPECT_EQ(Info(), "");
  EXPECT_EQ(Written(), "01 02 03 04");
  EXPECT_EQ(U8(RootItem(u"Labels", u"in_b")->DefLocation), "MetaM0L3Z00L2Z01L1");
  EXPECT_EQ(U8(RootItem(u"Labels", u"in_a")->DefLocation), "MetaM0L3Z00L3");
  EXPECT_EQ(U8(RootItem(u"Labels", u"in_main")->DefLocation), "MetaM0L5");
}

TEST_F(MacroDirectives, MissingIncludeFileIsReportedAndReadingGoesOn) {
  ScratchDir dir;
  const Text missing = dir.Spec("none.asm");
  Run(u"* = $1000\n .BYTE 1\n#include \"" + missing + u"\"\n .BYTE 2");
  EXPECT_EQ(Info(), "Shame: Failed to open include file " + U8(missing) + "\r\n( at MetaM0L3 )\r\n");
  EXPECT_EQ(platform.Texts(), std::vector<std::string>{"OpenFail"});
  EXPECT_EQ(Written(), "01 02");
}

TEST_F(MacroDirectives, AnIncludeNameThatHoldsANulOpensNothing) {
  ScratchDir dir;
  // The system would take the name up to the NUL, and read this file.
  const Text cut = dir.Write("ma", " .BYTE 7\r\n");
  Text name = cut;
  name += u'\0';
  name += u"in.asm";
  Run(u"* = $1000\n .BYTE 1\n#include \"" + name + u"\"\n .BYTE 2");
  EXPECT_EQ(Info(), "Shame: Failed to open include file " + U8(name) + "\r\n( at MetaM0L3 )\r\n");
  EXPECT_EQ(platform.Texts(), std::vector<std::string>{"OpenFail"});
  EXPECT_EQ(Written(), "01 02");
}

TEST_F(MacroDirectives, QuoteAtOneEndOnlyStaysInTheName) {
  Run(u"#include \"x;y\"");
  EXPECT_EQ(Info(), "Shame: Failed to open include file \"x\r\n( at MetaM0L1 )\r\n");
}

// Past the opens of a pass, an include is refused with a report of its own,
// once a pass, counted as a generation error; the including text goes on.
TEST_F(MacroDirectives, IncludesBeyondTheOpensOfAPassAreRefused) {
  ScratchDir dir;
  const Text inc = dir.Write("inc.asm", " .BYTE 2\r\n");
  Text src = u"* = $1000\n";
  for (std::int32_t i = 0; i < SourceSet::kMaxOpens; ++i) src += u"#include " + inc + u"\n";
  src += u"#include " + inc + u"\n .BYTE 3\n#include " + inc + u"\n .BYTE 4";
  std::string bytes;
  for (std::int32_t i = 0; i < SourceSet::kMaxOpens; ++i) bytes += "02 ";
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    info.Clear();
    Run(src);
    EXPECT_EQ(Info(), "Error: Include file " + U8(inc) + " not opened: at most " +
                          std::to_string(SourceSet::kMaxOpens) + " files are opened in one pass\r\n( at MetaM0L" +
                          U8(HexText(static_cast<std::uint64_t>(SourceSet::kMaxOpens) + 2)) + " )\r\n");
    EXPECT_EQ(Written(), bytes + "03 04");
    EXPECT_EQ(BoxNumber(gState->GenErrors.get()), 1);
  }
  EXPECT_EQ(platform.Texts(), std::vector<std::string>{});
}

TEST_F(MacroDirectives, FileIncludingItselfStopsAtTheDepthLimit) {
  ScratchDir dir;
  const Text self = dir.Spec("self.asm");
  // The .BYTE 1 stands behind the #include, so its bytes appear while the levels unwind: one 01
  // for each of the 63 open levels, then 02 from the test text.
  dir.Write("self.asm", "#include " + U8(self) + "\r\n .BYTE 1\r\n");
  Run(u"* = $1000\n#include " + self + u"\n .BYTE 2");
  // The test text and 63 levels of the file are open when the next level is refused.
  std::string at = "MetaM0L2";
  // The number behind Z stays 00 however deep the file includes itself, while b inside a gets 01
  // in the test of nested includes, so it does not tell the depth.
  for (int level = 1; level < SourceSet::kMaxNest; ++level) at += "Z00L1";
  EXPECT_EQ(Info(), "Shame: Failed to open include file " + U8(self) + "\r\n( at " + at + " )\r\n");
  EXPECT_EQ(platform.Texts(), std::vector<std::string>{});
  std::string bytes;
  for (int level = 1; level < SourceSet::kMaxNest; ++level) bytes += "01 ";
  EXPECT_EQ(Written(), bytes + "02");
  EXPECT_EQ(gState->source->IndexNest, -1);
}

}  // namespace
}  // namespace kl::test
