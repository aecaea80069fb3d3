#include "engine/source_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/source_data.h"
#include "engine_fixture.h"

namespace kl {

// Reaches the readers that only the statement compiler calls.
class SourceParserProbe {
 public:
  // The text is const only here: the other wrappers pass it by plain reference, because those
  // readers may replace it or go on in a later line.
  static Datum LineNumber(SourceParser& p, const Text& txt, std::int32_t& tNdx, std::int32_t tMax) {
    return p.ParseLineNumber(txt, tNdx, tMax);
  }
  static UserDatumRef Operation(SourceParser& p, Text& txt, std::int32_t& tNdx, std::int32_t& tBeg,
                                std::int32_t& tMax) {
    return p.ParseOperation(txt, tNdx, tBeg, tMax);
  }
  static UserOperatorRef ScopeMark(SourceParser& p, Text& txt, std::int32_t& tNdx, std::int32_t& tBeg,
                                   std::int32_t& tMax) {
    return p.ParseScopeMark(txt, tNdx, tBeg, tMax);
  }
  static UserOperatorRef EOLComment(SourceParser& p, Text& txt, std::int32_t& tNdx, std::int32_t& tBeg,
                                    std::int32_t& tMax) {
    return p.ParseEOLComment(txt, tNdx, tBeg, tMax);
  }
  static UserOperatorRef MultiOp(SourceParser& p, Text& txt, std::int32_t& tNdx, std::int32_t& tBeg,
                                 std::int32_t& tMax) {
    return p.ParseMultiOp(txt, tNdx, tBeg, tMax);
  }
};

namespace test {
namespace {

// Picks the branch in ReaderTest::Read. The two SkipWhite entries differ only in whether
// mini-macros may be expanded, and the two Drain entries only in whether the drained text is kept.
enum class Reader {
  LineNumber,
  SkipWhite,
  SkipWhiteNoMM,
  Label,
  Operation,
  ScopeMark,
  EOLComment,
  MultiOp,
  DrainSkip,
  DrainCapture,
};

struct ReaderCase {
  const char* name;
  Reader reader;
  const char* source;  // lines separated by CR LF; the reader starts in the first
  std::int32_t start;
  const char* result;  // what the reader yields ("<none>" for Nothing)
  std::int32_t cursor;
  std::int32_t begin;     // tBeg afterwards; 0: not a field reader
  const char* textAfter;  // the text the caller goes on in; nullptr: unchanged
};

// clang-format off
const ReaderCase kReaderCases[] = {
    {"line number and blank", Reader::LineNumber, "10 NOP", 1, "N:10", 4, 0, nullptr},
    {"line number ends the text", Reader::LineNumber, "10", 1, "N:10", 3, 0, nullptr},
    {"digits then a letter", Reader::LineNumber, "10x", 1, "Null", 1, 0, nullptr},
    {"no digit", Reader::LineNumber, "NOP", 1, "I:-1", 1, 0, nullptr},
    {"tab stepped over, blank left", Reader::LineNumber, "10\t NOP", 1, "N:10", 4, 0, nullptr},
    {"largest line number", Reader::LineNumber, "2147483647 NOP", 1, "N:2147483647", 12, 0, nullptr},
    {"beyond a 32-bit line number", Reader::LineNumber, "2147483648 NOP", 1, "N:2147483648", 12, 0, nullptr},
    {"eleven digits", Reader::LineNumber, "99999999999 NOP", 1, "N:99999999999", 13, 0, nullptr},
    {"blanks and tabs", Reader::SkipWhite, "  \t NOP", 1, "", 5, 0, nullptr},
    {"nothing to skip", Reader::SkipWhite, "NOP", 1, "", 1, 0, nullptr},
    {"block comment between blanks", Reader::SkipWhite, " /* c */ NOP", 1, "", 10, 0, nullptr},
    {"block comment over three lines", Reader::SkipWhite, "x /* one\r\ntwo\r\nthree */ NOP", 3, "", 10, 0,
     "three */ NOP"},
    {"mini-macro expanded", Reader::SkipWhite, "FIVE+1", 1, "", 1, 0, "5+1"},
    {"mini-macro after blanks", Reader::SkipWhite, "  FIVE", 1, "", 3, 0, "  5"},
    {"mini-macro left alone", Reader::SkipWhiteNoMM, "FIVE+1", 1, "", 1, 0, nullptr},
    {"capture stops at ;", Reader::DrainCapture, "word ;c", 1, "T:word ", 6, 0, nullptr},
    {"skip stops at ;", Reader::DrainSkip, "word ;c", 1, "", 6, 0, nullptr},
    {"capture stops at :", Reader::DrainCapture, "ab:c", 1, "T:ab", 3, 0, nullptr},
    {"capture runs to the end", Reader::DrainCapture, "a,b", 1, "T:a,b", 4, 0, nullptr},
    {"label", Reader::Label, "  later+1", 1, "later", 8, 3, nullptr},
    {"no label", Reader::Label, " +1", 1, "<none>", 2, 2, nullptr},
    {"mnemonic", Reader::Operation, "  LDA #1", 1, "LDA@Mnemonics", 6, 3, nullptr},
    {"pseudo-operation", Reader::Operation, ".BYTE 1", 1, ".BYTE@PsudoOps", 6, 1, nullptr},
    {"command", Reader::Operation, "#define X 1", 1, "#define@Commands", 8, 1, nullptr},
    {"an operation is never made", Reader::Operation, "nosuch", 1, "<none>", 1, 1, nullptr},
    {"scope end", Reader::ScopeMark, "}", 1, "Scope_End", 2, 1, nullptr},
    {"scope begin", Reader::ScopeMark, " {", 1, "Scope_Begin", 3, 2, nullptr},
    {"} { is a redo", Reader::ScopeMark, "} {", 1, "Scope_Redo", 4, 1, nullptr},
    {"}{ is a redo", Reader::ScopeMark, "}{", 1, "Scope_Redo", 3, 1, nullptr},
    {"} then other text", Reader::ScopeMark, "} x", 1, "Scope_End", 3, 1, nullptr},
    {";a:b stops at :", Reader::EOLComment, ";a:b", 1, "Comment_Multi", 3, 1, nullptr},
    {"//a:b to the end", Reader::EOLComment, "  //a:b", 1, "Comment_EOL", 8, 3, nullptr},
    {"// ends before */", Reader::EOLComment, "//a*/b", 1, "Comment_EOL", 4, 1, nullptr},
    {"no comment", Reader::EOLComment, "x", 1, "<none>", 1, 1, nullptr},
    {"separator", Reader::MultiOp, " : NOP", 1, "Multi_Op", 3, 2, nullptr},
    {"no separator", Reader::MultiOp, "NOP", 1, "<none>", 1, 1, nullptr},
};
// clang-format on

std::string Shown(const Datum& v) {
  // The prefix keeps kinds apart that would print alike, so that the Integer -1 for "no digit"
  // cannot pass for a Number. Kinds outside these four give "?", which no table row expects.
  switch (v.kind()) {
    case DatumKind::Null:
      return "Null";
    case DatumKind::Number:
      return "N:" + U8(NumText(v.number()));
    case DatumKind::Integer:
      return "I:" + std::to_string(v.int16());
    case DatumKind::String:
      return "T:" + U8(v.text());
    default:
      return "?";
  }
}

class ReaderTest : public EngineTest {
 protected:
  // The text is part of the outcome, since an expanded mini-macro or a comment running over a line
  // end changes what the caller goes on reading.
  struct Run {
    std::string result;
    std::int32_t cursor = 0;
    std::int32_t begin = 0;
    Text text;
  };

  Run Read(Reader reader, Text txt, std::int32_t start) {
    SourceParser& p = *gParser;
    p.didBlank = False;
    p.BadLine = False;
    p.ResetExpansions();
    p.field = FieldParameter;
    gEval->Mode = ModeSource;
    gEval->Priority = 10;
    Run run;
    std::int32_t tNdx = start;
    std::int32_t tBeg = 0;
    std::int32_t tMax = static_cast<std::int32_t>(txt.size());
    auto role = [](const UserOperatorRef& op) { return op ? U8(op->location) : std::string("<none>"); };
    switch (reader) {
      case Reader::LineNumber:
        p.field = FieldLineNumber;
        run.result = Shown(SourceParserProbe::LineNumber(p, txt, tNdx, tMax));
        break;
      case Reader::SkipWhite:
      case Reader::SkipWhiteNoMM:
        p.SkipWhite(txt, tNdx, tMax, ToTruth(reader == Reader::SkipWhite));
        break;
      case Reader::Label: {
        FoundVarRef fv = p.ParseLabel(txt, tNdx, tBeg, tMax);
        run.result = fv ? U8(fv->obj->Name()) : "<none>";
        break;
      }
      case Reader::Operation: {
        p.field = FieldOperation;
        UserDatumRef op = SourceParserProbe::Operation(p, txt, tNdx, tBeg, tMax);
        run.result = op ? U8(op->Name()) + "@" + U8(p.InstType) : "<none>";
        break;
      }
      case Reader::ScopeMark:
        p.field = FieldScope;
        run.result = role(SourceParserProbe::ScopeMark(p, txt, tNdx, tBeg, tMax));
        break;
      case Reader::EOLComment:
        p.field = FieldComment;
        run.result = role(SourceParserProbe::EOLComment(p, txt, tNdx, tBeg, tMax));
        break;
      case Reader::MultiOp:
        p.field = FieldMultiOp;
        run.result = role(SourceParserProbe::MultiOp(p, txt, tNdx, tBeg, tMax));
        break;
      case Reader::DrainSkip:
        p.DrainText(nullptr, txt, tNdx, tMax);
        break;
      case Reader::DrainCapture: {
        auto sink = std::make_shared<SourceData>();
        sink->value = Datum::FromText(Text());
        p.DrainText(sink, txt, tNdx, tMax);
        run.result = Shown(sink->value);
        break;
      }
    }
    run.cursor = tNdx;
    run.begin = tBeg;
    run.text = txt;
    return run;
  }
};

TEST_F(ReaderTest, FieldReaderTable) {
  for (const ReaderCase& c : kReaderCases) {
    SCOPED_TRACE(c.name);
    // Each case reads its own source, with a fresh comment stack.
    gState->source->PassReset();
    // Defined for each case, and removed again at the end of the loop body, so that one row's
    // expansion leaves nothing for the next row.
    MiniMac(u"FIVE", u"5");
    const Text first = OpenSource(FromUtf8(c.source));
    const Run run = Read(c.reader, first, c.start);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.cursor, c.cursor);
    // Begin is compared only for field readers; the other rows hold 0.
    if (c.begin > 0) {
      EXPECT_EQ(run.begin, c.begin);
    }
    // A row without textAfter demands that the line be left exactly as it was, which catches an
    // expansion where none is allowed.
    EXPECT_EQ(U8(run.text), c.textAfter ? c.textAfter : U8(first));
    // A comment leaves the evaluator as it found it.
    EXPECT_EQ(gEval->Priority, 10);
    // Block comments change Mode and Priority while they are drained, so the rows with comments
    // would fail here if the old state were not put back.
    EXPECT_EQ(gEval->Mode, ModeSource);
    EXPECT_EQ(gState->source->CommentStack->count(), 0);
    EXPECT_EQ(platform.Texts(), std::vector<std::string>{});
    Tree(u"MiniMacs")->root->List()->Remove(Datum::FromText(u"FIVE"));
  }
}

// However many digits: the statement behind them is read (the statement
// compiler keeps the greatest line number a source holds).
TEST_F(ReaderTest, LineNumberOfAnyLengthIsRead) {
  OpenSource(u"");
  const Text digits(400, u'9');
  const Run run = Read(Reader::LineNumber, digits + u" NOP", 1);
  EXPECT_EQ(run.result, "N:Infinity");
  EXPECT_EQ(run.cursor, 402);
}

TEST_F(ReaderTest, SecondSkipAtTheSamePlaceDoesNothing) {
  OpenSource(u"");
  Text txt = u"  /* c */ NOP";
  std::int32_t tNdx = 1;
  std::int32_t tMax = static_cast<std::int32_t>(txt.size());
  gParser->didBlank = False;
  gParser->SkipWhite(txt, tNdx, tMax);
  // Two blanks, the seven characters of the comment and one more blank take positions 1 to 10, so
  // the N is at 11.
  EXPECT_EQ(tNdx, 11);
  EXPECT_EQ(gParser->didBlank, True);
  // Only the cursor is put back, not didBlank, so the second call finds the flag still True and
  // does nothing. A caller that moves the cursor itself must clear the flag before it skips again.
  tNdx = 1;
  gParser->SkipWhite(txt, tNdx, tMax);
  EXPECT_EQ(tNdx, 1);
}

// A run of blanks ends where the next character's key, under the operators'
// rule, is not the blank's: the rule folds it, and a character it drops
// goes with the blank that follows it.
TEST_F(ReaderTest, RunOfBlanksFollowsTheOperatorRule) {
  OpenSource(u"");
  auto op = std::make_shared<UserOperator>();
  op->Define(u"q", u"Blank", u"", u"Test", 68, 68, otVoid, ModeSource, 0, 0, Text());
  ASSERT_GE(gScanner->opers->Add(op, True), 0);
  // A reference to the rule the scanner itself uses, so each change below takes effect at the next
  // read and has to be undone before a read that relies on the old rule.
  NameRule& rule = *gScanner->opers->mkeys->mRule;
  EXPECT_EQ(Read(Reader::SkipWhite, u"qQq NOP", 1).cursor, 5);
  EXPECT_EQ(Read(Reader::SkipWhite, u"q \tQ\tNOP", 1).cursor, 6);
  const std::int32_t labelCase = rule.labelCase;
  const Truth strict = rule.StrictCase;
  // Kept as written: the key is the one folded when the blank was added.
  rule.StrictCase = True;
  rule.labelCase = 2;
  // The stored key is the folded "Q". With folding off, the first character still matches it, but
  // the "q" at 2 does not, and the run ends there.
  EXPECT_EQ(Read(Reader::SkipWhite, u"QqQ NOP", 1).cursor, 2);
  // Put back before the lower-case runs below, which match the stored key only when they are
  // folded.
  rule.StrictCase = strict;
  rule.labelCase = labelCase;
  rule.DropChars = u"_";
  EXPECT_EQ(Read(Reader::SkipWhite, u"qqq NOP", 1).cursor, 5);
  // The dropped "_" at 2 goes with the "q" at 3, then the space at 4 is skipped, which leaves the
  // cursor on the N at 5.
  EXPECT_EQ(Read(Reader::SkipWhite, u"q_q NOP", 1).cursor, 5);
  rule.DropChars.clear();
  EXPECT_EQ(Read(Reader::SkipWhite, u"qqq NOP", 1).cursor, 5);
}

// The skip reads which characters can begin a blank or a comment from the
// operator table: what is added after a first skip counts at the next one,
// and a blank of one character is taken alone only while no other key begins
// with it.
TEST_F(ReaderTest, SkipFollowsTheOperatorTableAsItChanges) {
  OpenSource(u"");
  // Read once before "q" is an operator, so that an answer remembered from this skip would show as
  // wrong after the Add.
  EXPECT_EQ(Read(Reader::SkipWhite, u"qzq NOP", 1).cursor, 1);
  auto blank = std::make_shared<UserOperator>();
  blank->Define(u"q", u"Blank", u"", u"Test", 68, 68, otVoid, ModeSource, 0, 0, Text());
  ASSERT_GE(gScanner->opers->Add(blank, True), 0);
  EXPECT_EQ(Read(Reader::SkipWhite, u"qzq NOP", 1).cursor, 2);
  // Below the evaluator's priority an opener is stepped over, not opened.
  auto opener = std::make_shared<UserOperator>();
  // Priority 5 lies below the 10 that Read gives the evaluator, so "qz" is recognised but opens no
  // comment.
  opener->Define(u"qz", u"Comment_Begin", u"", u"Test", 5, 5, otVoid, ModeSource, 0, 0, Text());
  ASSERT_GE(gScanner->opers->Add(opener, True), 0);
  // The opener takes 1 and 2, the blank "q" 3 and the space 4. Had "q" been taken alone at 1, the
  // skip would have stopped at the "z".
  EXPECT_EQ(Read(Reader::SkipWhite, u"qzq NOP", 1).cursor, 5);
  // The longer key "qz" must not hide the one-character blank: both "q" are still skipped, then
  // the space, up to the N at 4.
  EXPECT_EQ(Read(Reader::SkipWhite, u"qq NOP", 1).cursor, 4);
}

TEST_F(ReaderTest, MiniMacroFirstUseIsRecordedOncePerPass) {
  const Text line = OpenSource(u"FIVE FIVE\r\nFIVE");
  auto mm = MiniMac(u"FIVE", u"5");
  // Emptied so that whatever is found there later was put there by the first use.
  mm->location.clear();
  Run run = Read(Reader::SkipWhite, line, 1);
  // Only the name at the cursor is replaced; the second FIVE lies behind a blank that this skip
  // does not reach.
  EXPECT_EQ(U8(run.text), "5 FIVE");
  const Text first = mm->location;
  EXPECT_FALSE(first.empty());
  Text next;
  // The second use is on another line, so a location written again would differ from the first
  // one.
  gState->source->ActSource->GetLine(next);
  run = Read(Reader::SkipWhite, next, 1);
  EXPECT_EQ(U8(run.text), "5");
  EXPECT_EQ(mm->location, first);
}

// The look-up that SkipWhite leaves out where no mini-macro can begin must
// follow the MiniMacs tree through every change: new, removed and renamed
// names, and a current scope below the one that holds them.
TEST_F(ReaderTest, MiniMacroLookUpFollowsTheTreeAsItChanges) {
  OpenSource(u"");
  const Text line = u"ZED+QUUX";
  // Asked before a name exists, so that a remembered "nothing begins with Z" would be caught after
  // the definition.
  EXPECT_EQ(U8(Read(Reader::SkipWhite, line, 1).text), "ZED+QUUX");
  auto zed = MiniMac(u"ZED", u"7");
  EXPECT_EQ(U8(Read(Reader::SkipWhite, line, 1).text), "7+QUUX");
  // Position 5 is the Q of QUUX. ZED stays unexpanded because the look-up is made at the cursor
  // only.
  EXPECT_EQ(U8(Read(Reader::SkipWhite, line, 5).text), "ZED+QUUX");
  const ScopeRootRef minis = Tree(u"MiniMacs");
  minis->root->List()->Remove(Datum::FromText(u"ZED"));
  EXPECT_EQ(U8(Read(Reader::SkipWhite, line, 1).text), "ZED+QUUX");
  MiniMac(u"QUUX", u"9");
  EXPECT_EQ(U8(Read(Reader::SkipWhite, line, 5).text), "ZED+9");
  EXPECT_EQ(U8(Read(Reader::SkipWhite, line, 1).text), "ZED+QUUX");
  // Found from a scope below the root, where the root holds it.
  const ScopeNodeRef inner = minis->root->MakeChild(u"Inner", nullptr, False);
  ASSERT_TRUE(inner);
  // The current scope now holds neither name, so the look-up has to go on to the parent scope to
  // find QUUX.
  minis->SetScope(inner);
  EXPECT_EQ(U8(Read(Reader::SkipWhite, line, 5).text), "ZED+9");
  minis->SetScope(minis->root);
  // A character that the tree's rule comes to take first, once asked about.
  const Text at = u"@A+1";
  EXPECT_EQ(U8(Read(Reader::SkipWhite, at, 1).text), "@A+1");
  const Text firstExtra = minis->rule->FirstExtra;
  // The rule is changed directly and not through the tree, so the look-up must notice the new
  // first character by itself.
  minis->rule->FirstExtra += u"@";
  MiniMac(u"@A", u"3");
  EXPECT_EQ(U8(Read(Reader::SkipWhite, at, 1).text), "3+1");
  minis->rule->FirstExtra = firstExtra;
  // "@A" is still in the tree, but with the rule put back "@" can no longer begin a name, so the
  // text stays.
  EXPECT_EQ(U8(Read(Reader::SkipWhite, at, 1).text), "@A+1");
  EXPECT_EQ(platform.Texts(), std::vector<std::string>{});
}

// A mini-macro that expands into itself is stopped by what the expansions
// add: the nest of expansions within expansions, or the growth of the text.
TEST_F(ReaderTest, SelfExpandingMiniMacroStopsAtTheBoundOfWhatExpansionAdds) {
  OpenSource(u"");
  const std::vector<std::string> stopped = {
      "Shame: Mini-macro expansion stopped at SELF: expansions nested deeper than 64 or more than 65536 "
      "characters added to one statement"};
  // It adds nothing: the nest stops it.
  const UserDatumRef self = MiniMac(u"SELF", u"SELF");
  Run run = Read(Reader::SkipWhite, u"SELF+1", 1);
  EXPECT_EQ(U8(run.text), "SELF+1");
  EXPECT_EQ(gParser->BadLine, True);
  EXPECT_EQ(Reports(), stopped);
  // 65 levels of a short text.
  info.Clear();
  self->value = Datum::FromText(u"SELF+");
  run = Read(Reader::SkipWhite, u"SELF", 1);
  EXPECT_EQ(run.text, u"SELF" + Text(SourceParser::kMaxExpansionNest, u'+'));
  EXPECT_EQ(Reports(), stopped);
  // A long text: the growth stops it first.
  info.Clear();
  const Text body = u"SELF" + Text(2000, u'+');
  self->value = Datum::FromText(body);
  run = Read(Reader::SkipWhite, u"SELF", 1);
  EXPECT_LE(run.text.size() - 4, static_cast<size_t>(SourceParser::kMaxExpansionGrowth));
  EXPECT_GT(run.text.size() - 4, static_cast<size_t>(SourceParser::kMaxExpansionGrowth - 2000));
  EXPECT_EQ(Reports(), stopped);
}

TEST_F(ReaderTest, BlockCommentRestoresWhateverStateItFound) {
  Text txt = OpenSource(u"(/* one\r\n two */ 1)");
  std::int32_t tNdx = 2;
  std::int32_t tMax = static_cast<std::int32_t>(txt.size());
  gParser->didBlank = False;
  // Priority and Mode differ from what Read sets, so a skip that merely reset them to 10 and
  // ModeSource would fail.
  gEval->Priority = 8;  // inside a bracket
  gEval->Mode = ModeSource | ModeDigits;
  gParser->SkipWhite(txt, tNdx, tMax);
  EXPECT_EQ(U8(txt), " two */ 1)");
  EXPECT_EQ(tNdx, 9);
  EXPECT_EQ(gEval->Priority, 8);
  EXPECT_EQ(gEval->Mode, ModeSource | ModeDigits);
  EXPECT_EQ(gState->source->CommentStack->count(), 0);
}

TEST_F(ReaderTest, CommentOpenAtTheEndOfTheSourceStaysOpen) {
  const Text line = OpenSource(u"/* one\r\ntwo");
  const Run run = Read(Reader::SkipWhite, line, 1);
  EXPECT_EQ(run.text, u"");
  // With no more lines to read, the drain gives up with an empty text and leaves the comment on
  // the stack.
  EXPECT_EQ(gState->source->CommentStack->count(), 1);
  EXPECT_EQ(gEval->Priority, 1);  // the comment's priority, until a terminator restores it
  EXPECT_EQ(gEval->Mode, ModeSkip);
}

TEST_F(ReaderTest, CommentLeftOpenIsClosedAfterTheOneOpenedOnTopOfIt) {
  // The first comment stays open at the end of its source.
  Text txt = OpenSource(u"(/* one");
  std::int32_t tNdx = 2;
  std::int32_t tMax = static_cast<std::int32_t>(txt.size());
  gParser->didBlank = False;
  // These values mark the older comment: they come back below as the state saved in its stack
  // entry.
  gEval->Priority = 8;
  gEval->Mode = ModeSource | ModeDigits;
  gParser->SkipWhite(txt, tNdx, tMax);
  ASSERT_EQ(gState->source->CommentStack->count(), 1);

  // The next terminator closes the newer comment: the evaluator is back as
  // that one found it, and the drain goes on for the older one to the end.
  txt = OpenSource(u"(/* a */ b */ c");
  ASSERT_EQ(U8(txt), "(/* a */ b */ c");
  tNdx = 2;
  tMax = static_cast<std::int32_t>(txt.size());
  gParser->didBlank = False;
  gEval->Priority = 10;
  gEval->Mode = ModeSource;
  gParser->SkipWhite(txt, tNdx, tMax);
  EXPECT_EQ(U8(txt), "");
  EXPECT_EQ(gEval->Priority, 10);
  EXPECT_EQ(gEval->Mode, ModeSource);
  ASSERT_EQ(gState->source->CommentStack->count(), 1);
  const auto older = As<UserOperator>(gState->source->CommentStack->Top()->value);
  ASSERT_TRUE(older);
  // The entry left on the stack carries the evaluator state found when its comment was opened, 8
  // and ModeSource with ModeDigits, and not the 10 and ModeSource of the newer one.
  EXPECT_EQ(older->Priority, 8);
  EXPECT_EQ(older->NewMode, ModeSource | ModeDigits);
  EXPECT_EQ(platform.Texts(), std::vector<std::string>{});
}

TEST_F(ReaderTest, CommentDrainWithoutTerminatorsMarksTheLineBad) {
  OpenSource(u"");
  auto opener = std::make_shared<UserOperator>();
  // The opener is handed straight to DrainText and is never added to the operator table, and its
  // text holds nothing that could end the comment.
  opener->Define(u"%%", u"Comment_Begin", u"", u"test", 74, 1, otVoid, ModeSource, ModeSkip, 0, Text());
  Text txt = u"a %% b";
  std::int32_t tNdx = 3;
  std::int32_t tMax = 6;
  gParser->BadLine = False;
  gParser->DrainText(opener, txt, tNdx, tMax);
  EXPECT_EQ(platform.Texts(), std::vector<std::string>{"Internal error - unterminated drain mode!"});
  EXPECT_EQ(gParser->BadLine, True);
  // One past the 6 characters: the rest of the line is used up even though the drain failed.
  EXPECT_EQ(tNdx, 7);
}

TEST_F(ReaderTest, ForwardReferencesAreCountedAtTheFirstUseOnly) {
  OpenSource(u"");
  gParser->ForwardRefs = 0;
  Read(Reader::Label, u"later", 1);
  Read(Reader::Label, u"later", 1);
  // The first read adds "later" to the tree as used but undefined; the second finds it there and
  // does not count it again.
  EXPECT_EQ(gParser->ForwardRefs, 1);

  // In the label field a name is only made, never counted.
  gParser->field = FieldLabel;
  Text txt = u"other";
  std::int32_t tNdx = 1, tBeg = 0, tMax = 5;
  gParser->didBlank = False;
  FoundVarRef fv = gParser->ParseLabel(txt, tNdx, tBeg, tMax);
  ASSERT_TRUE(fv);
  EXPECT_EQ(fv->isNew, True);
  EXPECT_EQ(fv->tree, Tree(u"Labels"));
  EXPECT_EQ(gParser->ForwardRefs, 1);

  // A name defined in this pass is no forward reference.
  Define(u"Labels", u"done", Datum::Number(1));
  Read(Reader::Label, u"done", 1);
  EXPECT_EQ(gParser->ForwardRefs, 1);
}

TEST_F(ReaderTest, LabelAnswersStayAsTheyWereWhileHeld) {
  OpenSource(u"");
  Define(u"Labels", u"known", Datum::Number(1));
  auto read = [](const Text& name) {
    Text txt = name;
    std::int32_t tNdx = 1, tBeg = 0, tMax = static_cast<std::int32_t>(name.size());
    gParser->field = FieldLabel;  // a new name is made, not added
    gParser->didBlank = False;
    return gParser->ParseLabel(txt, tNdx, tBeg, tMax);
  };
  // More answers held at once than are handed out again: none is written over.
  std::vector<FoundVarRef> held;
  // Odd turns ask for the same known name, so the records must be separate even where the object
  // they point to is the same.
  for (int i = 0; i < 10; ++i) held.push_back(read(i % 2 ? u"known" : u"fresh" + NumText(i)));
  for (size_t i = 0; i < held.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(held[i] && held[i]->obj);
    EXPECT_EQ(U8(held[i]->obj->Name()), i % 2 ? "known" : "fresh" + std::to_string(i));
    EXPECT_EQ(held[i]->isNew, i % 2 ? False : True);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(held[i], held[j]);
  }
  // Let go, an answer's record serves again with nothing left of before.
  held.clear();
  // Known and new names alternate, so a record that kept isNew or the object from its last use
  // would give a wrong answer.
  for (const char16_t* name : {u"known", u"other", u"known"}) {
    const FoundVarRef fv = read(name);
    ASSERT_TRUE(fv && fv->obj);
    EXPECT_EQ(fv->obj->Name(), Text(name));
    EXPECT_EQ(fv->isNew, Text(name) == u"known" ? False : True);
    EXPECT_EQ(fv->tree, Tree(u"Labels"));
    EXPECT_FALSE(fv->prefix || fv->suffix);
  }
}

// ---------------------------------------------------------------------------
// Definition bookkeeping

class BookkeepingTest : public ReaderTest {
 protected:
  // Shows the type along with the value, so that a Number 5 and a byte holding 5 do not compare as
  // equal.
  static std::string Show(const Datum& v) { return U8(TypeName(v)) + ":" + U8(FormatDatum(v)); }
};

TEST_F(BookkeepingTest, CheckDifCountsChangedValuesOfUsedNames) {
  SourceParser& p = *gParser;
  struct Case {
    Datum value;
    Datum carried;
    bool changed;
  };
  // Numeric values are compared by value: 0x12 in two bytes equals 0x12 in one, and a byte 5
  // equals Number 5. Null and error bytes count as changed even against themselves, so a name
  // holding one of them adds a phase error each time.
  const Case cases[] = {
      {MakeBytes(2, 0x1234, FitUnsigned), MakeBytes(2, 0x1234, FitUnsigned), false},
      {MakeBytes(2, 0x1234, FitUnsigned), MakeBytes(2, 0x1235, FitUnsigned), true},
      {MakeBytes(2, 0x12, FitUnsigned), MakeBytes(1, 0x12, FitUnsigned), false},
      {MakeBytes(1, 5, FitUnsigned), Datum::Number(5), false},
      {Datum::Number(5), MakeBytes(1, 6, FitUnsigned), true},
      {Datum::FromText(u"a"), Datum::FromText(u"a"), false},
      {Datum::FromText(u"a"), Datum::Number(1), true},
      {Datum::Number(3), Datum::Number(3), false},
      {Datum::Number(3), Datum::Empty(), true},
      {Datum::Null(), Datum::Null(), true},
      {Datum::ErrorBytes(2), Datum::ErrorBytes(2), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.value) + " vs " + Show(c.carried));
    UserDatum ud;
    ud.Define(u"x", c.value, Text());
    // DefValue stands for the value carried over from before; CheckDif compares the new value with
    // it.
    ud.DefValue = c.carried;
    ud.location = u"Z0L1";  // used earlier in the pass
    p.ForwardRefs = 1;
    p.PhaseErrors = 0;
    p.CheckDif(ud);
    // The name was counted as a forward reference when it was used. Its definition takes that
    // count back, whether or not the value changed.
    EXPECT_EQ(p.ForwardRefs, 0);
    EXPECT_EQ(p.PhaseErrors, c.changed ? 1 : 0);
    if (c.changed) {
      // The new value replaces the carried one, type included, so the next comparison is made
      // against it.
      EXPECT_EQ(Show(ud.DefValue), Show(c.value));
    }
  }
  // Not used before: nothing is counted.
  UserDatum unused;
  // No location is set, which marks the name as not used yet. Its value differs from DefValue, and
  // still neither counter moves.
  unused.Define(u"y", Datum::Number(1), Text());
  unused.DefValue = Datum::Empty();
  p.ForwardRefs = 0;
  p.PhaseErrors = 0;
  p.CheckDif(unused);
  EXPECT_EQ(p.ForwardRefs, 0);
  EXPECT_EQ(p.PhaseErrors, 0);
}

TEST_F(BookkeepingTest, ImportedNameDefinedInTheScopeIsAPhaseError) {
  OpenSource(u"");
  ScopeRootRef labels = Tree(u"Labels");
  Define(u"Labels", u"outer", Datum::Number(1));
  ScopeNodeRef inner = labels->root->MakeChild(u"inner", nullptr, False);
  ASSERT_TRUE(inner);
  labels->SetScope(inner);
  gParser->PhaseErrors = 0;
  // Resolving "outer" from the inner scope records the import ...
  Read(Reader::Label, u"outer", 1);
  ASSERT_TRUE(inner->Imports);
  // True means that the name had been imported into this scope and now clashes with its definition
  // there. The answer comes with one phase error, and asking again gives False.
  EXPECT_EQ(gParser->CheckPorts(inner, u"outer"), True);
  EXPECT_EQ(gParser->PhaseErrors, 1);
  // ... once.
  EXPECT_EQ(gParser->CheckPorts(inner, u"outer"), False);
  // Without a scope there is nothing to look up, so the answer is False.
  EXPECT_EQ(gParser->CheckPorts(nullptr, u"outer"), False);
}

TEST_F(BookkeepingTest, AutoExportMovesNamesNeverDefinedInTheScope) {
  OpenSource(u"");
  ScopeRootRef labels = Tree(u"Labels");
  ScopeNodeRef inner = labels->root->MakeChild(u"inner", nullptr, False);
  labels->SetScope(inner);
  Read(Reader::Label, u"used", 1);  // made here, undefined
  Define(u"Labels", u"mine", Datum::Number(2));
  // Both names must be in the inner scope first, or the checks after AutoExport would prove
  // nothing.
  ASSERT_EQ(inner->List()->count(), 2);
  gParser->AutoExport(inner);
  // FindName answers a negative number for a missing name. "used" has left the inner list and is
  // found in the root's, while "mine", which has a definition, stays.
  EXPECT_LT(inner->List()->FindName(u"used"), 0);
  EXPECT_GE(inner->List()->FindName(u"mine"), 0);
  EXPECT_GE(labels->root->List()->FindName(u"used"), 0);
  // The root has no parent: nothing moves.
  gParser->AutoExport(labels->root);
  EXPECT_GE(labels->root->List()->FindName(u"used"), 0);
}

TEST_F(BookkeepingTest, InitPassResetsTheUserTreesAndTheCounts) {
  ScopeRootRef labels = Tree(u"Labels");
  ScopeNodeRef inner = labels->root->MakeChild(u"inner", nullptr, False);
  labels->SetScope(inner);
  gParser->ForwardRefs = 3;
  // The state is set to values that differ from the expected ones, so each check below shows that
  // InitPass really did the reset.
  gParser->PhaseErrors = 2;
  gParser->LastID = u"x";
  gEval->Mode = ModeSkip;
  gParser->InitPass();
  EXPECT_EQ(labels->scope(), labels->root);
  EXPECT_EQ(gParser->ForwardRefs, 0);
  EXPECT_EQ(gParser->PhaseErrors, 0);
  EXPECT_EQ(gParser->LastID, u"");
  EXPECT_EQ(gEval->Mode, ModeSource);
  EXPECT_EQ(BoxInt32(gEval->BasePriority.get()), 10);
  EXPECT_EQ(BoxInt32(gEval->EndPriority.get()), 8);
}

}  // namespace
}  // namespace test
}  // namespace kl
