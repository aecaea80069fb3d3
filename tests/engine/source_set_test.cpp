/*
 * Checks how files and macros are registered by index, opened on a nest of sources and read line
 * by line. Opening an include closes the includer's file but keeps its place. CloseFile pops the
 * inner source and leaves none active, so a caller must call ReOpen before it reads on. OpenZero
 * starts a pass with file 0, and PassReset empties the nest and the stacks for the next one.
 * Messages are collected in platform, so a test can check that none appeared.
 */
#include "engine/source_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/meta_scanner.h"
#include "engine_test_util.h"

namespace kl {
namespace {

using test::ScratchDir;
using test::U8;

// Both kinds of slash count, and the separator stays with the path, so path and name joined give
// the spec again.
TEST(SourceSetSplitPath, SplitsAtTheLastSeparator) {
  struct Case {
    const char16_t* spec;
    const char16_t* path;
    const char16_t* name;
  } cases[] = {
      {u"x/y\\z.asm", u"x/y\\", u"z.asm"}, {u"z.asm", u"", u"z.asm"}, {u"dir\\", u"dir\\", u""},
      {u"/abs/a.s", u"/abs/", u"a.s"},     {u"", u"", u""},
  };
  for (const auto& c : cases) {
    // Both outputs start as "old" so that a part left unwritten shows up: for z.asm the path must
    // become empty, not keep its former text.
    Text name = u"old";
    Text path = u"old";
    SourceSet::SplitPath(c.spec, name, path);
    EXPECT_EQ(path, Text(c.path)) << U8(c.spec);
    EXPECT_EQ(name, Text(c.name)) << U8(c.spec);
  }
}

class SourceSetTest : public test::StateTest {
 protected:
  // Needs an active source. After CloseFile or a failed OpenFile, ActSource is null until ReOpen
  // succeeds, and this would dereference it.
  SourceNode& Act() { return *set().ActSource; }
  std::string NextLine() {
    Text line;
    set().ActSource->GetLine(line);
    return U8(line);
  }
  ScratchDir dir;
};

TEST_F(SourceSetTest, AddFileGivesOneIndexPerText) {
  SourceSet& s = set();
  EXPECT_EQ(s.AddFile(u"a.asm"), 0);
  EXPECT_EQ(s.AddFile(u"dir\\a.asm", u"Z00L1"), 1);
  EXPECT_EQ(s.AddFile(u"a.asm"), 0);
  EXPECT_EQ(s.AddFile(u"A.ASM"), 2);  // letter case counts
  EXPECT_EQ(s.AddFile(u""), 3);       // any text is a key
  // Four different texts were added. Three of them have no directory and share the empty path, so
  // Paths holds just that one and dir\.
  ASSERT_EQ(s.Files->count(), 4);
  ASSERT_EQ(s.Paths->count(), 2);
  auto root = As<FileRef>(s.Paths->Item(0));
  auto sub = As<FileRef>(s.Paths->Item(1));
  EXPECT_EQ(root->Name(), Text());
  EXPECT_EQ(sub->Name(), Text(u"dir\\"));
  EXPECT_EQ(sub->IndexPath, -1);
  EXPECT_TRUE(sub->FileName.empty());
  auto f = As<FileRef>(s.Files->Item(1));
  EXPECT_EQ(f->Name(), Text(u"dir\\a.asm"));
  EXPECT_EQ(f->FileName, Text(u"a.asm"));
  EXPECT_EQ(f->IndexPath, 1);
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(SourceSetTest, OpenZeroNeedsFileZeroAndAnEmptyNest) {
  EXPECT_EQ(set().OpenZero(), False);  // nothing registered: quietly refused
  EXPECT_TRUE(platform.boxes.empty());
  set().AddFile(dir.Write("main.asm", "A\r\n"));
  ASSERT_EQ(set().OpenZero(), True);
  EXPECT_EQ(set().IndexNest, 0);
  EXPECT_EQ(Act().NameShort, Text(u"Z00"));
  EXPECT_EQ(Act().NameBase, Text(u"Z00"));
  EXPECT_EQ(set().ActFile, As<FileRef>(set().Files->Item(0)));
  // File 0 is still on the nest here. Unlike the refusal with nothing registered, this one raises
  // a message; the nest has to be emptied before a pass starts.
  EXPECT_EQ(set().OpenZero(), False);
  EXPECT_EQ(platform.Texts(), std::vector<std::string>{"Source Nest not flushed"});
}

TEST_F(SourceSetTest, IncludeResumesAfterTheIncludeLine) {
  SourceSet& s = set();
  s.AddFile(dir.Write("main.asm", "one\r\n#include inc\r\nthree\r\n"));
  ASSERT_EQ(s.OpenZero(), True);
  EXPECT_EQ(NextLine(), "one");
  EXPECT_EQ(NextLine(), "#include inc");
  Act().Column = 9;
  SourceNodeRef main = s.ActSource;

  std::int32_t inc = s.AddFile(dir.Write("inc.asm", "i1\ni2"));
  ASSERT_EQ(inc, 1);
  ASSERT_EQ(s.OpenFile(inc, Act().LocationName()), True);
  EXPECT_EQ(s.IndexNest, 1);
  EXPECT_EQ(s.SourceNest->count(), 2);
  EXPECT_FALSE(main->IsFileOpen());
  // 5 bytes for the first line with its ending, 12 for "#include inc" and 2 for its ending make
  // 19. Reading on from any other place would repeat the include or lose "three".
  EXPECT_EQ(main->offset, 19);  // the byte after the include line
  EXPECT_EQ(s.ActFile->FileName, Text(u"inc.asm"));
  EXPECT_EQ(NextLine(), "i1");
  // The includer's location Z00L2K9 comes first, with K9 from the column set above, then Z01 for
  // file index 1 and L1 for the line just read.
  EXPECT_EQ(U8(Act().LocationName()), "Z00L2K9Z01L1");
  EXPECT_EQ(NextLine(), "i2");
  EXPECT_EQ(Act().IsEOF(), True);

  ASSERT_EQ(s.CloseFile(), True);
  EXPECT_EQ(s.ActSource, nullptr);
  EXPECT_EQ(s.ActFile, nullptr);
  EXPECT_EQ(s.IndexNest, 0);
  gScanner = std::make_shared<MetaScanner>();
  ASSERT_EQ(s.ReOpen(), True);
  EXPECT_EQ(s.ActSource, main);
  EXPECT_EQ(gScanner->source, main);  // the active source is the scanner's source
  EXPECT_EQ(s.ActFile, As<FileRef>(s.Files->Item(0)));
  EXPECT_EQ(NextLine(), "three");
  EXPECT_EQ(Act().Line, 3);
  EXPECT_EQ(U8(Act().LocationName()), "Z00L3");
  EXPECT_EQ(Act().IsEOF(), True);
  ASSERT_EQ(s.CloseFile(), True);
  EXPECT_EQ(s.IndexNest, -1);
  EXPECT_EQ(main->offset, 0);  // a popped node forgets its place
  EXPECT_EQ(main->Line, 0);
  EXPECT_EQ(s.ReOpen(), False);
  EXPECT_EQ(gScanner->source, nullptr);
  gScanner.reset();
  EXPECT_EQ(s.CloseFile(), False);
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(SourceSetTest, FailedIncludeLeavesTheIncluderClosedForTheCallerToReopen) {
  SourceSet& s = set();
  s.AddFile(dir.Write("main.asm", "one\r\ntwo\r\n"));
  ASSERT_EQ(s.OpenZero(), True);
  NextLine();
  // AddFile accepts a name whose file is missing; the failure shows when OpenFile tries it. By
  // then the includer is closed, so ActSource is null while IndexNest still counts main.asm.
  std::int32_t bad = s.AddFile(dir.Spec("missing.asm"));
  EXPECT_EQ(s.OpenFile(bad, Act().LocationName()), False);
  EXPECT_EQ(platform.Texts(), std::vector<std::string>{"OpenFail"});
  EXPECT_EQ(s.ActSource, nullptr);
  EXPECT_EQ(s.IndexNest, 0);
  EXPECT_EQ(s.OpenFile(7, u""), False);  // outside Files: no message
  EXPECT_EQ(platform.boxes.size(), 1u);
  ASSERT_EQ(s.ReOpen(), True);
  EXPECT_EQ(NextLine(), "two");
}

TEST_F(SourceSetTest, IncludeNestStopsAtItsDepthLimit) {
  SourceSet& s = set();
  Text self = dir.Write("self.asm", "#include self.asm\r\n");
  s.AddFile(self);
  ASSERT_EQ(s.OpenZero(), True);
  // OpenZero took the first level, so kMaxNest - 1 further opens fill the nest.
  for (std::int32_t depth = 1; depth < SourceSet::kMaxNest; ++depth) {
    NextLine();
    ASSERT_EQ(s.OpenFile(s.AddFile(self), Act().LocationName()), True) << depth;
  }
  EXPECT_EQ(s.IndexNest, SourceSet::kMaxNest - 1);
  NextLine();
  Text where = Act().LocationName();
  EXPECT_EQ(s.OpenFile(0, where), False);
  EXPECT_EQ(s.IndexNest, SourceSet::kMaxNest - 1);
  EXPECT_EQ(s.SourceNest->count(), SourceSet::kMaxNest);
  // A macro is refused alike.
  s.AddMacro(test::MakeMacro(u"m", u"x"), where);
  EXPECT_EQ(s.OpenMacro(), False);
  EXPECT_EQ(s.SourceNest->count(), SourceSet::kMaxNest);
  EXPECT_TRUE(platform.boxes.empty());
  // The includer reopens where it stood, and the nest unwinds.
  ASSERT_EQ(s.ReOpen(), True);
  EXPECT_EQ(Act().IsEOF(), True);
  s.PassReset();
  EXPECT_EQ(s.IndexNest, -1);
  EXPECT_TRUE(platform.boxes.empty());
}

// A file that includes itself twice stays within the depth limit but would
// open 2^64 times; the count of opens in a pass stops it, until the next pass.
TEST_F(SourceSetTest, OpensPerPassAreBounded) {
  SourceSet& s = set();
  Text file = dir.Write("f.asm", "NOP\r\n");
  s.AddFile(file);
  for (int pass = 0; pass < 2; ++pass) {
    s.PassReset();
    std::int32_t opened = 0;
    // The bound lets one open too many through. If OpenFile did not refuse, the loop would end
    // with opened at kMaxOpens + 1 and fail the check below rather than run on.
    while (opened <= SourceSet::kMaxOpens && s.OpenFile(0, Text()) == True) {
      ++opened;
      // Closing at once keeps the nest flat, so the depth limit cannot be what ends the loop.
      ASSERT_EQ(s.CloseFile(), True);
    }
    EXPECT_EQ(opened, SourceSet::kMaxOpens) << pass;
    EXPECT_TRUE(s.OpensExhausted());
    EXPECT_EQ(s.IndexNest, -1);
  }
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(SourceSetTest, TestTextWithAnIncludeOnItsLastLine) {
  SourceSet& s = set();
  for (const char16_t* text : {u"LDA #1\r\n#include inc", u"LDA #1\r\n#include inc\r\n"}) {
    s.PassReset();
    // The index is 0 in both rounds because PassReset has emptied MacroExec. The base name is the
    // given location, then M and that index: MetaM0.
    ASSERT_EQ(s.AddMacro(test::MakeMacro(u"MacTest", text), u"Meta"), 0);
    ASSERT_EQ(s.OpenMacro(), True);
    EXPECT_EQ(s.ActFile, nullptr);
    EXPECT_EQ(Act().NameBase, Text(u"MetaM0"));
    EXPECT_EQ(NextLine(), "LDA #1");
    EXPECT_EQ(NextLine(), "#include inc");
    EXPECT_EQ(U8(Act().LocationName()), "MetaM0L2");
    ASSERT_EQ(s.OpenFile(s.AddFile(dir.Write("inc.asm", "i1")), Act().LocationName()), True);
    EXPECT_EQ(U8(Act().NameBase), "MetaM0L2Z00");
    EXPECT_EQ(NextLine(), "i1");
    ASSERT_EQ(s.CloseFile(), True);
    ASSERT_EQ(s.ReOpen(), True);  // the macro reopens at its end
    // The include stood on the last line, so nothing may be left to read, whether or not that line
    // had an ending.
    EXPECT_EQ(Act().IsEOF(), True);
    EXPECT_EQ(s.CloseFile(), True);
    EXPECT_EQ(s.IndexNest, -1);
  }
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(SourceSetTest, MacroOpenedInsideAFileTakesItsLocation) {
  SourceSet& s = set();
  s.AddFile(dir.Write("main.asm", "one\r\ntwo\r\n"));
  ASSERT_EQ(s.OpenZero(), True);
  EXPECT_EQ(s.OpenMacro(), False);  // nothing on MacroExec
  NextLine();
  Act().Column = 3;
  // With no location given, AddMacro takes that of the active source, Z00L1K3; OpenMacro then
  // builds the base name by adding M0.
  EXPECT_EQ(s.AddMacro(test::MakeMacro(u"m", u"body")), 0);
  EXPECT_EQ(U8(s.MacroExec->Top()->location), "Z00L1K3");
  ASSERT_EQ(s.OpenMacro(), True);
  EXPECT_EQ(U8(Act().NameBase), "Z00L1K3M0");
  EXPECT_EQ(s.IndexNest, 1);
  EXPECT_EQ(NextLine(), "body");
  EXPECT_EQ(s.CloseFile(), True);
  ASSERT_EQ(s.ReOpen(), True);
  EXPECT_EQ(NextLine(), "two");
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(SourceSetTest, PassResetEmptiesTheNestAndStacksButKeepsFiles) {
  SourceSet& s = set();
  s.AddFile(dir.Write("main.asm", "one\r\n"));
  s.AddFile(dir.Write("b.asm", "b\r\n"));
  ASSERT_EQ(s.OpenZero(), True);
  ASSERT_EQ(s.OpenFile(1, Act().LocationName()), True);
  s.AddMacro(test::MakeMacro(u"m", u"x"), u"Meta");
  ASSERT_EQ(s.OpenMacro(), True);
  ASSERT_EQ(s.IndexNest, 2);
  s.IfStack->Push(Datum::Integer(-1));
  s.CommentStack->PushLoc(u"Z00L1");
  s.PassReset();
  EXPECT_EQ(s.IndexNest, -1);
  EXPECT_EQ(s.SourceNest->count(), 0);
  EXPECT_EQ(s.ActSource, nullptr);
  EXPECT_EQ(s.IfStack->count(), 0);
  EXPECT_EQ(s.CommentStack->count(), 0);
  EXPECT_EQ(s.MacroExec->count(), 0);
  EXPECT_EQ(s.Files->count(), 2);
  // Files outlive the pass, so the same text gets its old index 1 and not a new one.
  EXPECT_EQ(s.AddFile(dir.Spec("b.asm")), 1);
  EXPECT_TRUE(platform.boxes.empty());
  ASSERT_EQ(s.OpenZero(), True);  // the next pass starts afresh
  EXPECT_EQ(NextLine(), "one");
}

TEST_F(SourceSetTest, ReleaseTwiceIsHarmless) {
  SourceSet& s = set();
  s.AddFile(dir.Write("main.asm", "one\r\n"));
  ASSERT_EQ(s.OpenZero(), True);
  SourceNodeRef main = s.ActSource;
  s.Release();
  EXPECT_FALSE(main->IsFileOpen());
  EXPECT_EQ(s.IndexNest, -1);
  EXPECT_EQ(s.SourceNest, nullptr);
  EXPECT_EQ(s.Files, nullptr);
  // The lists are null by now, and each call below has to cope with that and refuse without a
  // message.
  s.Release();
  EXPECT_EQ(s.CloseFile(), False);
  EXPECT_EQ(s.OpenZero(), False);
  EXPECT_EQ(s.AddFile(u"a.asm"), -1);
  s.PassReset();
  EXPECT_TRUE(platform.boxes.empty());
}

}  // namespace
}  // namespace kl
