/*
 * Runs operand texts through the evaluator's Work and compares all that it leaves behind: the
 * value, the token that ended the operand, the cursor, the message boxes and the reports. The Eval
 * helper prepares the shared parser and evaluator state, calls Work, and pops the values that were
 * added, so that one text does not disturb the next. A large table covers ordinary expressions and
 * faults. The later tests set up state that the table can't express, such as labels, mini-macros,
 * another radix or dirty stacks, and some call Work directly because Eval would reset that very
 * state.
 */
#include "engine/kl_eval.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace kl::test {
namespace {

// Gives the low byte as two upper-case digits, so 0x1F becomes "1F"; higher bits are masked off.
std::string Hex2(unsigned v) {
  static const char* digits = "0123456789ABCDEF";
  return std::string{digits[(v >> 4) & 15], digits[v & 15]};
}

// A readable form of an evaluator value, its kind included.
std::string ShowValue(const Datum& v) {
  // The prefix keeps values of different kinds apart: "5" yields "B:05" as a literal, but "2+3"
  // would yield "N:5" as a computed number. A test that compared only the amounts would miss a
  // change of kind.
  switch (v.kind()) {
    case DatumKind::Null:
      return "Null";
    case DatumKind::Empty:
      return "Empty";
    case DatumKind::Number:
      return "N:" + U8(NumText(v.number()));
    case DatumKind::Bytes: {
      std::string s = "B:";
      // Bytes are counted from 1 and shown in stored order, low byte first, so $1234 reads "B:34
      // 12".
      for (size_t i = 1; i <= v.bytes().size(); ++i) s += (i > 1 ? " " : "") + Hex2(v.bytes().at1(i));
      return s;
    }
    case DatumKind::String:
      return "T:" + U8(v.text());
    case DatumKind::ErrorBytes:
      return "E:" + std::to_string(v.errorBytes());
    case DatumKind::Integer:
      return "I:" + std::to_string(v.int16());
    default:
      break;
  }
  // An identifier is shown with its name and, by calling this function again, its current value:
  // "Id:fwd=Null" is a label without a value yet.
  if (auto fv = As<FoundVar>(v)) return "Id:" + U8(fv->obj->Name()) + "=" + ShowValue(fv->GetValue());
  return "?";
}

// Keeps the order of the messages, and an empty list gives "", which is how the table writes "no
// message".
std::string Join(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts) s += (s.empty() ? "" : " | ") + p;
  return s;
}

class EvalTest : public EngineTest {
 protected:
  struct Result {
    std::string value;  // "<none>" when Work left no value
    std::string token;  // RoleTag of NowToken, "" when Nothing
    std::int32_t cursor = 0;
    std::string boxes;
    std::string reports;
    bool badLine = false;
    std::int32_t grown = 0;  // values Work left
  };

  // Evaluates src as an operand and pops what it left.
  Result Eval(const std::string& src, std::int32_t mode = ModeSource) {
    // Positions count from 1 and tMax is the last one, so a text read to its end leaves the cursor
    // one past it: "1+2*3" has five characters and ends at 6. Work may change txt when it expands
    // a mini-macro, and the cursor then counts in the changed text.
    Text txt = FromUtf8(src);
    std::int32_t tNdx = 1;
    std::int32_t tBeg = 0;
    std::int32_t tMax = static_cast<std::int32_t>(txt.size());
    gParser->field = FieldParameter;
    gParser->didBlank = False;
    gParser->BadLine = False;
    // The expansion limits hold for one statement, and each call here stands for a new statement.
    gParser->ResetExpansions();
    gEval->Mode = mode;
    gEval->valPhase = True;
    // A token left from the last call would make Work ask about it in a message box, as
    // LeftOverTokenIsClearedOnYes shows.
    gEval->NowToken.reset();
    // Boxes and reports are cleared last before the call, so the result holds only what this
    // evaluation says.
    platform.Clear();
    info.Clear();
    // The stack need not be empty: a test may have put values there first. Everything is measured
    // from this depth, and values below it are left for the test to inspect.
    const std::int32_t depth = gEval->ValStack->count();
    gEval->Work(txt, tNdx, tBeg, tMax);
    Result r;
    // Must be taken before the values are popped below.
    r.grown = gEval->ValStack->count() - depth;
    r.value = gEval->ValStack->count() > depth ? ShowValue(gEval->ValStack->Top()) : "<none>";
    while (gEval->ValStack->count() > depth) gEval->ValStack->FastPop();
    r.token = gEval->NowToken ? U8(gEval->NowToken->location) : "";
    r.cursor = tNdx;
    r.boxes = Join(platform.Texts());
    r.reports = Join(Reports());
    r.badLine = gParser->BadLine == True;
    return r;
  }
};

// One row of the table, with the fields of Result in the same order after the source text. Some
// rows are worth working through. "$0FF" gives two bytes because three hex digits announce them.
// "-7/2" rounds down to -4. "7%-3" gives 2: rounding 7/-3 down gives -3, which leaves 7 - 9 = -2,
// and the result is its size. "$12|$3400" takes the longer operand's width and gives $3412, shown
// as "B:12 34".
struct EvalCase {
  const char* src;
  const char* value;
  const char* token;
  std::int32_t cursor;
  const char* boxes;
  const char* reports;
};

// clang-format off
const EvalCase kCases[] = {
    // Precedence, associativity, brackets, the ending operator, blanks.
    {"1+2*3", "N:7", "", 6, "", ""},
    {"2*3+1", "N:7", "", 6, "", ""},
    {"8-2-1", "N:5", "", 6, "", ""},
    {"(1+2)*3", "N:9", "", 8, "", ""},
    {"[2]", "B:02", "", 4, "", ""},
    {"5,6", "B:05", "Item_Seperator", 2, "", ""},
    {"(5,6)", "B:05", "", 4, "Unknown working operator: ,", "Shame: Expecting an end symbol to pair with Eval_Begin"},
    {"1 : NOP", "B:01", "Multi_Op", 3, "", ""},
    {"2 ; comment", "B:02", "Comment_Multi", 3, "", ""},
    {"   ", "<none>", "", 4, "", ""},
    {"1 2", "B:01", "", 3, "", ""},
    {" 1 + 2 ", "N:3", "", 8, "", ""},
    // Literals in every radix, with the size their digits announce.
    {"7", "B:07", "", 2, "", ""},
    {"255", "B:FF", "", 4, "", ""},
    {"256", "B:00 01", "", 4, "", ""},
    {"999", "B:E7 03", "", 4, "", ""},
    {"0", "B:00", "", 2, "", ""},
    {"1234567", "B:87 D6 12", "", 8, "", ""},
    {"999999999999999", "Null", "", 16, "", ""},
    {"$FF", "B:FF", "", 4, "", ""},
    {"$0FF", "B:FF 00", "", 5, "", ""},
    {"$001F", "B:1F 00", "", 6, "", ""},
    {"$ff", "B:FF", "", 4, "", ""},
    {"$aB", "B:AB", "", 4, "", ""},
    {"101b", "B:05", "", 5, "", ""},
    {"0ffh", "Null", "", 5, "Unknown working operator: h", ""},
    {"0x1F", "B:1F", "", 5, "", ""},
    {"%101", "B:05", "", 5, "", ""},
    {"%2", "Null", "", 3, "", ""},
    {"101B", "B:05", "", 5, "", ""},
    {"99D", "B:63", "", 4, "", ""},
    {"1A", "Null", "", 3, "", ""},
    {"$ FF", "B:FF", "", 5, "", ""},
    {"$F F", "B:0F", "", 4, "", ""},
    {"0FFh", "Null", "", 5, "Unknown working operator: h", ""},
    // Strings.
    {"\"ab\"", "T:ab", "", 5, "", ""},
    {"\"a\"\"b\"", "T:a\"b", "", 7, "", ""},
    {"\"\"", "T:", "", 3, "", ""},
    {"\"a;b,c\"", "T:a;b,c", "", 8, "", ""},
    {"\"ab", "T:ab", "", 4, "", "Shame: Expecting an end symbol to pair with String_Begin"},
    // Byte selection and negation.
    {"<$1234", "B:34", "", 7, "", ""},
    {">$1234", "B:12", "", 7, "", ""},
    {"^$123456", "B:12", "", 9, "", ""},
    {"<-1", "B:FF", "", 4, "", ""},
    {">-1", "B:FF", "", 4, "", ""},
    // The selectors read the six-byte form: a whole part from -2^48 up to below 2^48.
    {"^($800000000000*2-1)", "B:FF", "", 21, "", ""},
    {"<($800000000000*2)", "Null", "", 19, "", ""},
    {"^(-$800000000000*2)", "B:00", "", 20, "", ""},
    {"<(-$800000000000*2-1)", "Null", "", 22, "", ""},
    {">(-$800000000000*2+$1FF)", "B:01", "", 25, "", ""},
    {"<(7/2*2+1)", "B:07", "", 11, "", ""},
    {"<\"a\"", "Null", "", 5, "", ""},
    {"-5", "N:-5", "", 3, "", ""},
    {"-(2+3)", "N:-5", "", 7, "", ""},
    {"-\"a\"", "Null", "", 5, "", "Shame: String data invalid for negation operator, symbol -"},
    // Dividing roles with negative operands and zero.
    {"7%3", "N:1", "", 4, "", ""},
    {"-7%3", "N:2", "", 5, "", ""},
    {"7%-3", "N:2", "", 5, "", ""},
    {"-7%-3", "N:1", "", 6, "", ""},
    {"7/2", "N:3", "", 4, "", ""},
    {"-7/2", "N:-4", "", 5, "", ""},
    {"7/0", "Null", "", 4, "", "Shame: Division by zero in IntDivide; operator symbol /"},
    {"7%0", "Null", "", 4, "", "Shame: Division by zero in Modulus; operator symbol %"},
    // Shifts and their limits.
    {"1<<8", "N:256", "", 5, "", ""},
    {"(1<<968)/(1<<967)", "N:2", "", 18, "", ""},
    {"1<<969", "Null", "", 7, "", "Shame: Right argument too big for operator Shift_Left, symbol <<"},
    {"3<<-1", "Null", "", 6, "", "Shame: Negative right argument invalid for operator Shift_Left, symbol <<"},
    {"0<<2000", "N:0", "", 8, "", ""},
    {"\"a\"<<1", "Null", "", 7, "", "Shame: String arguments invalid for operator Shift_Left, symbol <<"},
    {"-1<<4", "N:-16", "", 6, "", ""},
    {"-$80000000<<4", "N:4503565267632128", "", 14, "", ""},
    {"\"12\"+1", "N:13", "", 7, "", ""},
    {"\"x\"+1", "Null", "", 6, "", ""},
    // Comparison of texts and numbers.
    {"\"12\"=12", "N:-1", "", 8, "", ""},
    {"12=\"12\"", "N:-1", "", 8, "", ""},
    {"\"abc\"=1", "N:0", "", 8, "", ""},
    {"\"ab\"=\"ab\"", "N:-1", "", 10, "", ""},
    {"\"ab\"=\"AB\"", "N:0", "", 10, "", ""},
    {"\"ab\"<>\"ab\"", "N:0", "", 11, "", ""},
    {"1<>2", "N:-1", "", 5, "", ""},
    {"$0003=3", "N:-1", "", 8, "", ""},
    {"1+1=2", "N:-1", "", 6, "", ""},
    // Bitwise roles by size.
    {"$1234&$FF", "B:34 00", "", 10, "", ""},
    {"$FF&$1234", "B:34 00", "", 10, "", ""},
    {"$12|$3400", "B:12 34", "", 10, "", ""},
    {"$FF^$0F", "B:F0", "", 8, "", ""},
    {"\"A\"&$FF", "B:41", "", 8, "", ""},
    {"\"\xC4\x80\"|1", "B:01", "", 6, "", ""},
    {"*&$FF", "E:2", "", 6, "", ""},
    {"-1&$FF", "Null", "", 7, "", ""},
    // Forward labels and the program counter while unknown.
    {"fwd+1", "Null", "", 6, "", ""},
    {"fwd", "Id:fwd=Null", "", 4, "", ""},
    {"*", "E:2", "", 2, "", ""},
    {"*+1", "Null", "", 4, "", ""},
    // Structural faults.
    {"(1", "B:01", "", 3, "", "Shame: Expecting an end symbol to pair with Eval_Begin"},
    {"(", "Null", "", 2, "Evaluator error, at least one value needed for Eval_Begin, symbol (",
     "Shame: Expecting an end symbol to pair with Eval_Begin"},
    {"[1)", "B:01", "", 4, "",
     "Shame: Expecting an end symbol to pair with Eval_Begin | Shame: Unexpected end symbol: Eval_End"},
    {"1+", "Null", "", 3, "Evaluator error, at least two values needed for Add, symbol +", ""},
    {"1{", "B:01", "", 3, "Do void op", ""},
    // A block comment inside an expression is white space.
    {"1/*c*/+2", "N:3", "", 9, "", ""},
    {"(/*c*/1)", "B:01", "", 9, "", ""},
    {"1/*c*/2", "B:01", "", 7, "", ""},
    // A built-in function without a value of its own.
    {"High 5", "Null", "", 6, "Unknown value operator: __f.and((arg0)/__f.Dec(256),__f.Dec(255))", ""},
};
// clang-format on

TEST_F(EvalTest, ExpressionTable) {
  // The expressions are handed to Work directly and are not read from this empty source.
  OpenSource(u"");
  for (const EvalCase& c : kCases) {
    SCOPED_TRACE(c.src);
    const Result r = Eval(c.src);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.token, c.token);
    EXPECT_EQ(r.cursor, c.cursor);
    EXPECT_EQ(r.boxes, c.boxes);
    EXPECT_EQ(r.reports, c.reports);
    // These hold after the faulty rows too, such as "(" or an unclosed string. All rows share one
    // evaluator, so an operator, mode or radix left behind would falsify the rows that follow.
    EXPECT_EQ(gEval->OpStack->count(), 0);
    EXPECT_EQ(gEval->Mode, ModeSource);
    EXPECT_EQ(gEval->Radix, 10);
  }
}

// A missing end symbol and a wrong one both mark the line bad, which tells the statement loop to
// give up the rest of the line. Eval resets the flag before each text, so the results are
// independent.
TEST_F(EvalTest, PairingFaultsMarkTheLineBad) {
  EXPECT_TRUE(Eval("\"ab").badLine);
  EXPECT_TRUE(Eval("(1").badLine);
  EXPECT_TRUE(Eval("[1)").badLine);
  EXPECT_FALSE(Eval("(1)").badLine);
}

TEST_F(EvalTest, LiteralsFollowTheStatementRadix) {
  // The evaluator's working radix and the setting in the run state are changed together, as the
  // fixture sets both to 10.
  gEval->Radix = 16;
  gState->Radix->SetValue(Datum::Integer(16));
  // "B" and "D" are digits of radix 16, not radix suffixes.
  EXPECT_EQ(Eval("1B").value, "B:1B");
  EXPECT_EQ(Eval("1D").value, "B:1D");
  // With radix 16 the final h is taken as a suffix; with radix 10 the same text is Null with a
  // message, as the table shows. Three digits announce two bytes, hence the trailing 00.
  EXPECT_EQ(Eval("0FFh").value, "B:FF 00");
  EXPECT_EQ(gEval->Radix, 16);
}

TEST_F(EvalTest, ProgramCounterOfAPositionedSegment) {
  // Without a position "*" is only a two-byte placeholder, "E:2" in the table. Now it has the
  // bytes of $1234, and adding 1 gives 4661 as a plain number.
  segment->SetNowPC(Datum::Number(0x1234));
  EXPECT_EQ(Eval("*").value, "B:34 12");
  EXPECT_EQ(Eval("*+1").value, "N:4661");
  EXPECT_EQ(Eval(">*").value, "B:12");
}

TEST_F(EvalTest, ForwardLabelIsCountedOnceAndHasNoValue) {
  OpenSource(u"");
  const Result first = Eval("later+1");
  EXPECT_EQ(first.value, "Null");
  EXPECT_EQ(first.boxes, "");
  // Counted for the label and not for each use: the second evaluation of the same name leaves the
  // count at 1.
  EXPECT_EQ(gParser->ForwardRefs, 1);
  EXPECT_EQ(Eval("later").value, "Id:later=Null");
  EXPECT_EQ(gParser->ForwardRefs, 1);

  // Stored as two bytes, which is why "known&$FF" keeps a zero high byte. A label that is already
  // defined adds nothing to ForwardRefs.
  Define(u"Labels", u"known", MakeBytes(2, 0x1234, FitUnsigned));
  EXPECT_EQ(Eval("known+1").value, "N:4661");
  EXPECT_EQ(Eval("<known").value, "B:34");
  EXPECT_EQ(Eval("known&$FF").value, "B:34 00");
  EXPECT_EQ(gParser->ForwardRefs, 1);
}

TEST_F(EvalTest, IsDefSeesDefinitionsOfThisPass) {
  OpenSource(u"");
  const Result before = Eval(".IsDef lab");
  EXPECT_EQ(before.value, "N:0");
  // The name after .IsDef is consumed with it: the text has ten characters, so the cursor stands
  // at 11.
  EXPECT_EQ(before.cursor, 11);
  Define(u"Labels", u"lab", Datum::Number(1));
  // True is -1 in this evaluator, as with the comparisons in the table.
  EXPECT_EQ(Eval(".IsDef lab").value, "N:-1");
  EXPECT_EQ(Eval(".IsLabelDef lab").value, "N:-1");
  // A register is defined, but it is no label.
  EXPECT_EQ(Eval(".IsDef A").value, "N:0");
  EXPECT_EQ(Eval(".IsLabelDef A").value, "N:0");
  // A missing name is reported, but the function still gives 0, so the expression has a value to
  // go on with.
  const Result bad = Eval(".IsDef ;");
  EXPECT_EQ(bad.value, "N:0");
  EXPECT_EQ(bad.reports, "Shame: Invalid characters for an identifier (parameter of IsDef)");
}

// Values left on the stack by an earlier statement are no operands of this one.
TEST_F(EvalTest, OperandsComeOnlyFromThisExpression) {
  // If Work looked below its starting depth, "1+" would find a second operand and give 100 without
  // a complaint.
  gEval->ValStack->Push(Datum::Number(99));
  const Result r = Eval("1+");
  EXPECT_EQ(r.value, "Null");
  EXPECT_EQ(r.boxes, "Evaluator error, at least two values needed for Add, symbol +");
  ASSERT_EQ(gEval->ValStack->count(), 1);
  EXPECT_EQ(ShowValue(gEval->ValStack->Top()), "N:99");

  // The same rule for an operator that needs a single value: the 99 must not be negated.
  const Result neg = Eval("-");
  EXPECT_EQ(neg.value, "Null");
  EXPECT_EQ(neg.boxes, "Evaluator error, at least one value needed for Negate, symbol -");
  EXPECT_EQ(ShowValue(gEval->ValStack->Top()), "N:99");
}

TEST_F(EvalTest, ResultsBeyondTheDoubleRangeAreOverflow) {
  // Each shift alone is within the limit, but the product is 2 to the power of 1936, and a double
  // ends just below 2 to the power of 1024.
  Result r = Eval("(1<<968)*(1<<968)");
  EXPECT_EQ(r.value, "Null");
  EXPECT_EQ(r.reports, "Shame: Overflow in Multiply; operator symbol *");

  // Twice 1.5e308 is 3e308, above the largest double of about 1.8e308. One such label drives
  // addition, subtraction and the shift over the edge, and each names its own operator.
  Define(u"Labels", u"huge", Datum::Number(1.5e308));
  r = Eval("huge+huge");
  EXPECT_EQ(r.value, "Null");
  EXPECT_EQ(r.reports, "Shame: Overflow in Add; operator symbol +");
  r = Eval("-huge-huge");
  EXPECT_EQ(r.value, "Null");
  EXPECT_EQ(r.reports, "Shame: Overflow in Subtract; operator symbol -");
  // 968 is an accepted shift count, so this reports the overflow of the result and not "Right
  // argument too big".
  r = Eval("huge<<968");
  EXPECT_EQ(r.value, "Null");
  EXPECT_EQ(r.reports, "Shame: Overflow in operator Shift_Left, symbol <<");
}

TEST_F(EvalTest, SkippedExpressionsComputeNothingAndReportNothing) {
  // Outside skip mode this text would report both a division by zero and an unclosed string.
  // Skipping silences the two and gives Null, yet the line is still marked bad, so the caller does
  // not go on behind the broken string.
  const Result r = Eval("7/0+\"ab", ModeSource | ModeSkip);
  EXPECT_EQ(r.value, "Null");
  EXPECT_EQ(r.reports, "");
  EXPECT_EQ(r.boxes, "");
  EXPECT_TRUE(r.badLine);
  // The skip bit belongs to the caller and must survive the evaluation.
  EXPECT_EQ(gEval->Mode, ModeSource | ModeSkip);
}

TEST_F(EvalTest, MiniMacroIsExpandedInPlace) {
  OpenSource(u"");
  // The name is replaced inside the text being read and reading goes on with the replacement, so
  // "FIVE+1" becomes "5+1".
  auto mm = MiniMac(u"FIVE", u"5");
  const Result r = Eval("FIVE+1");
  EXPECT_EQ(r.value, "N:6");
  EXPECT_EQ(r.cursor, 4);  // in the expanded text "5+1"
  EXPECT_FALSE(mm->location.empty());
  EXPECT_EQ(Eval("2*FIVE").value, "N:10");
}

TEST_F(EvalTest, MiniMacroAfterBlanksOperatorsAndLiterals) {
  OpenSource(u"");
  MiniMac(u"FIVE", u"5");
  // Each name is met at a different point of the scan, and the replacement must work from all of
  // them. The cursor shows that it happened in place: "$1F+FIVE" becomes "$1F+5", five characters,
  // so it ends at 6, and 31 + 5 gives 36. "(FIVE)" stays a byte, since brackets compute nothing.
  const struct {
    const char* src;
    const char* value;
    std::int32_t cursor;  // in the expanded text
  } cases[] = {
      {"2* FIVE", "N:10", 5},   // after a blank
      {"1+FIVE", "N:6", 4},     // after a pushed operator
      {"$1F+FIVE", "N:36", 6},  // after a literal's digits
      {"(FIVE)", "B:05", 4},    // after an opening pair
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    const Result r = Eval(c.src);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.cursor, c.cursor);
    EXPECT_EQ(r.boxes, "");
    EXPECT_EQ(gEval->OpStack->count(), 0);
  }
}

TEST_F(EvalTest, MiniMacrosThatExpandIntoEachOtherAreBounded) {
  OpenSource(u"");
  // PP becomes "QQ+1", then "PP+1+1", and so on without end. Odd expansions are of PP and even
  // ones of QQ, so the 65th, the first one past the limit of 64, is PP, the name in the report.
  // The text grows by two characters each time, so the limit on added characters is far from
  // reached.
  MiniMac(u"PP", u"QQ+1");
  MiniMac(u"QQ", u"PP+1");
  const Result r = Eval("PP");
  EXPECT_TRUE(r.badLine);
  EXPECT_EQ(r.reports,
            "Shame: Mini-macro expansion stopped at PP: expansions nested deeper than 64 or more than 65536 "
            "characters added to one statement");
}

TEST_F(EvalTest, LeftOverTokenIsClearedOnYes) {
  // Work is called directly in this test because Eval would reset NowToken, the state being
  // tested.
  auto sep = gScanner->CheckOperator(-1, ModeSource, u",", 1, 1);
  ASSERT_TRUE(sep);
  Text txt = u"3";
  std::int32_t tNdx = 1, tBeg = 0, tMax = 1;
  gParser->field = FieldParameter;
  gEval->NowToken = sep;
  // The recorded platform answers the question with Yes. Work then drops the old token and
  // evaluates "3" as usual.
  platform.Script({MsgAnswer::Yes});
  gEval->Work(txt, tNdx, tBeg, tMax);
  EXPECT_EQ(platform.Texts(), std::vector<std::string>{"clear now token: Item_Seperator"});
  EXPECT_FALSE(gEval->NowToken);
  EXPECT_EQ(ShowValue(gEval->ValStack->Pop()), "B:03");
}

TEST_F(EvalTest, IdentifiersThatGiveNoValue) {
  OpenSource(u"");
  // A user-defined function is recognised but has no evaluation, so it leaves no value at all, not
  // even Null. That is why the second box follows the first.
  Define(u"Functions", u"myfn", Datum::FromText(u"x"));
  Result r = Eval("myfn");
  EXPECT_EQ(r.value, "<none>");
  EXPECT_EQ(r.boxes, "User functions not implemented... yet | Evaluation value stack not clean at end");

  // In the label field an unknown name is made but belongs nowhere.
  Text txt = u"newname";
  std::int32_t tNdx = 1, tBeg = 0, tMax = 7;
  gParser->field = FieldLabel;
  gParser->didBlank = False;
  platform.Clear();
  gEval->Work(txt, tNdx, tBeg, tMax);
  EXPECT_EQ(platform.Texts(), (std::vector<std::string>{"Evaluator found new identifier in ID field!",
                                                        "Evaluation value stack not clean at end"}));
  EXPECT_EQ(gEval->ValStack->count(), 0);
}

TEST_F(EvalTest, DirtyOperatorStackGivesTheContext) {
  // Looks up the row for "(" and pushes a copy of it, as if an earlier evaluation had left it
  // open. The copy matters: setting Priority on the scanner's own row would change every later
  // "(".
  auto open = gScanner->CheckOperator(1, ModeSource, u"(", 1, 1);
  ASSERT_TRUE(open);
  auto rec = std::make_shared<UserOperator>();
  rec->LetValue(*open);
  rec->Priority = 10;
  gEval->OpStack->Push(Datum::Obj(rec));
  // The closing bracket finds its partner in the entry left on the stack, so it is no unexpected
  // end symbol and no token is handed back. The message names priority 8 although the entry's
  // Priority is 10.
  const Result r = Eval("1)");
  EXPECT_EQ(r.value, "B:01");
  EXPECT_EQ(r.token, "");
  EXPECT_EQ(
      r.boxes,
      "Starting eval with dirty op stack, using priority 8 | Evaluation operation stack not clean at end");
  // Work also removes the entry it did not push, so the next evaluation starts clean.
  EXPECT_EQ(gEval->OpStack->count(), 0);
}

// Operators wait on the stack as the scanner's own rows: evaluating must leave
// every row as defined, and each opened mode must close again.
TEST_F(EvalTest, TableRowsAreLeftAsDefinedAndModesAreRestored) {
  // Keeps the reference to the scanner's row next to the numbers it had at the start. The
  // reference shows later changes, and the numbers are what they are compared with.
  struct Row {
    UserOperatorRef op;
    Int16 priority, prioAlt;
    std::int32_t modeMask, newMode;
  };
  std::vector<Row> rows;
  for (const char16_t* t : {u"(", u"+", u"*", u"-", u"<", u"$", u"%", u"\"", u"1"}) {
    const Text text(t);
    auto op = gScanner->CheckOperator(1, ModeSource, text, 1, static_cast<std::int32_t>(text.size()));
    // Not every token is found with 1 as the first argument, so a failed look-up is repeated with
    // -1.
    if (!op) op = gScanner->CheckOperator(-1, ModeSource, text, 1, static_cast<std::int32_t>(text.size()));
    ASSERT_TRUE(op) << U8(text);
    rows.push_back({op, op->Priority, op->PrioAlt, op->ModeMask, op->NewMode});
  }
  // Nested brackets, radix prefixes and strings open modes inside one another. "-(<$1234)" takes
  // the low byte $34, which is 52, and negates it; "2*(3+$10)" is 2 * 19.
  const std::pair<const char*, const char*> cases[] = {{"((1+2)*3)", "N:9"},
                                                       {"$1F+%101", "N:36"},
                                                       {"-(<$1234)", "N:-52"},
                                                       {"(\"ab\")", "T:ab"},
                                                       {"2*(3+$10)", "N:38"}};
  for (const auto& [src, value] : cases) {
    SCOPED_TRACE(src);
    const Result r = Eval(src);
    EXPECT_EQ(r.value, value);
    EXPECT_EQ(r.boxes, "");
    EXPECT_EQ(gEval->Mode, ModeSource);
  }
  // Compared after all the expressions have run, so a change that a later one would have undone by
  // chance is not looked for, but lasting damage from any of them shows.
  for (const Row& row : rows) {
    SCOPED_TRACE(U8(row.op->mname));
    EXPECT_EQ(row.op->Priority, row.priority);
    EXPECT_EQ(row.op->PrioAlt, row.prioAlt);
    EXPECT_EQ(row.op->ModeMask, row.modeMask);
    EXPECT_EQ(row.op->NewMode, row.newMode);
  }
}

TEST_F(EvalTest, NoTextReadLeavesNoValueAndNoMessage) {
  // The comment sign ends the operand before anything is read. The caller gets its token and,
  // unlike for a missing operand, no message.
  const Result r = Eval(";");
  EXPECT_EQ(r.value, "<none>");
  EXPECT_EQ(r.token, "Comment_Multi");
  EXPECT_EQ(r.boxes, "");
}

// Whatever the text, Work ends with its operators reduced and at most one value.
TEST_F(EvalTest, ArbitraryTextEndsWithCleanStacks) {
  OpenSource(u"a\r\nb /* x\r\n*/ c");
  MiniMac(u"MM", u"1+MM");
  // The fixed seed gives the same 5000 texts on every run, so a failure can be repeated; the trace
  // below shows the text concerned.
  std::mt19937 rng(12345);
  const std::string alphabet = "0123456789ABCDEFabfhxXY \t\"$%*/+-<>=^&|()[]{},;:.IsDefHighMM#\\";
  for (int n = 0; n < 5000; ++n) {
    // Random characters would seldom spell .IsDef, so every seventh text starts with it. Up to 13
    // characters follow.
    std::string s = (n % 7 == 0) ? ".IsDef " : "";
    const auto len = rng() % 14;
    for (unsigned i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
    SCOPED_TRACE(s);
    // State that a text can leave behind is reset here, since Eval does not do it: a comment still
    // open would swallow the texts that follow.
    gEval->Priority = 10;
    gState->source->CommentStack->Release();
    const Result r = Eval(s, n % 5 == 0 ? ModeSource | ModeSkip : ModeSource);
    // No particular value is expected. What must hold for any text is that no operator stays
    // waiting, that at most one value is added and that the cursor stays at 1 or above.
    ASSERT_EQ(gEval->OpStack->count(), 0);
    ASSERT_LE(r.grown, 1);
    ASSERT_GE(r.cursor, 1);
  }
}

TEST_F(EvalTest, ReleaseIsIdempotentAndWorkAfterItDoesNothing) {
  // A separate evaluator is used, so releasing it leaves the one of the fixture intact for
  // TearDown.
  KLeval ev;
  ev.InitPass();
  ev.Release();
  ev.Release();
  Text txt = u"1";
  std::int32_t tNdx = 1, tBeg = 0, tMax = 1;
  // After Release there are no stacks to work on. Work returns at once, with the cursor still at 1
  // and without creating a new value stack.
  ev.Work(txt, tNdx, tBeg, tMax);
  EXPECT_EQ(tNdx, 1);
  EXPECT_FALSE(ev.ValStack);
}

}  // namespace
}  // namespace kl::test
