/*
 * Tests how data pseudo-operations such as .BYTE, .WORD and .DSB turn operand text into data
 * items, and how those items move addresses in whole statements. DataOps calls DoPsudoOp directly:
 * it sets the parser and evaluator state by hand, passes the operands and renders the resulting
 * items as text. The DataStatements tests compile complete sources through Pass and read label
 * values, which show how many bytes each statement took.
 */
#include <string>
#include <vector>

#include "engine/compile_fixture.h"
#include "engine/parse_field.h"

namespace kl::test {
namespace {

class DataOps : public CompileTest {
 protected:
  // The items of one pseudo-operation on operands, as the statement compiler
  // would receive them: "01", "34 12", "?3" (3 unknown bytes), "Empty",
  // separated by " | ".
  std::string Items(TextView opName, const Text& operands) {
    items.clear();
    Text txt = operands;
    // tNdx counts characters from 1, while tBeg starts at 0. The operation moves tNdx on, and its
    // last value is kept in end.
    std::int32_t tNdx = 1;
    std::int32_t tBeg = 0;
    std::int32_t tMax = static_cast<std::int32_t>(txt.size());
    const auto row = As<UserDatum>(Tree(u"PsudoOps")->root->List()->Item(opName));
    EXPECT_TRUE(row) << U8(opName);
    if (!row) return "no row";
    // The state in which the statement compiler reaches an operation.
    gParser->BadLine = False;
    // The parser and evaluator are globals that carry their state from one call to the next, so a
    // test that calls Items several times needs these fields set again each time.
    gParser->field = FieldOperation;
    gParser->didBlank = False;
    gEval->NowToken.reset();
    gEval->valPhase = True;
    gEval->Mode = ModeSource;
    DoPsudoOp(items, row, txt, tNdx, tBeg, tMax);
    end = tNdx;
    std::string out;
    for (const Datum& d : items) {
      if (!out.empty()) out += " | ";
      out += d.IsErrorBytes() ? "?" + std::to_string(d.errorBytes()) : Shown(d);
    }
    return out;
  }

  void SetUp() override {
    CompileTest::SetUp();
    StartPass();
    OpenSource(u"; the operands are handed over directly");
    platform.Clear();
  }

  std::vector<Datum> items;
  std::int32_t end = 0;
};

const char* const kNoSeparator = "Shame: Expecting list seperator after item of .BYTE\r\n( at MetaM0L1 )\r\n";

TEST_F(DataOps, OperandsToItems) {
  struct Case {
    const char16_t* op;
    const char16_t* operands;
    const char* items;
    std::vector<std::string> boxes;
    const char* info;
  };
  // Words come out low byte first: $1234 gives 34 12. A value that is too wide, such as 65536 with
  // its three bytes, gives one item of two unknown bytes. A text fills whole items, so "ABC"
  // becomes the words 42 41 and 43 00. .DSB repeats the first byte of its fill, and generates
  // nothing for a count that is 0, negative, unknown, too large or a text.
  const Case cases[] = {
      {u".BYTE", u"1,2,3", "01 | 02 | 03", {}, ""},
      {u".WORD", u"$1234", "34 12", {}, ""},
      {u".WORD", u"1, $FFFF", "01 00 | FF FF", {}, ""},
      // Misfits are unknown bytes of the item size.
      {u".WORD", u"65536", "?2", {"Invalid data size for .WORD (Byte(s):$ 00 00 01)"}, ""},
      {u".WORD", u"65535+1", "?2", {"Invalid data size for .WORD (Double 65536)"}, ""},
      {u".BYTE", u"0-1", "?1", {"Invalid data size for .BYTE (Double -1)"}, ""},
      {u".BYTE", u"$1234", "?1", {"Invalid data size for .BYTE (Word: $1234)"}, ""},
      {u".BYTE", u"256, 2", "?1 | 02", {"Invalid data size for .BYTE (Word: $0100)"}, ""},
      // The program counter of an unpositioned segment: two unknown bytes.
      {u".BYTE", u"*", "", {"Invalid data size for .BYTE (Long 2)"}, ""},
      {u".WORD", u"*", "?2", {}, ""},
      // Texts, in the CPU's byte order within each item.
      {u".BYTE", u"\"Hi\"", "48 69", {}, ""},
      {u".WORD", u"\"A\"", "41 00", {}, ""},
      {u".WORD", u"\"AB\"", "42 41", {}, ""},
      {u".WORD", u"\"ABC\"", "42 41 43 00", {}, ""},
      {u".BYTE", u"\"\"", "", {}, ""},
      {u".BYTE", u"\"\", 1", "01", {}, ""},
      // Unknown and known labels.
      {u".BYTE", u"undef", "?1", {}, ""},
      {u".WORD", u"undef", "?2", {}, ""},
      {u".WORD", u"lab", "34 12", {}, ""},
      {u".BYTE", u"lab", "?1", {"Invalid data size for .BYTE (Word: $1234)"}, ""},
      // Empty operands.
      {u".BYTE", u"", "Empty", {}, ""},
      {u".BYTE", u"1,,2", "01 | Empty | 02", {}, ""},
      {u".BYTE", u",1", "Empty | 01", {}, ""},
      {u".BYTE", u"1,", "01 | Empty", {}, ""},
      {u".BYTE", u"1 ; two", "01", {}, ""},
      // A token that cannot follow an item ends the list.
      {u".BYTE", u"1 )", "01", {}, kNoSeparator},
      {u".BYTE", u"1)", "01", {}, kNoSeparator},
      {u".BYTE", u"1, )", "01 | Empty", {}, kNoSeparator},
      // Repeated fill.
      {u".DSB", u"3,$FF", "FF | FF | FF", {}, ""},
      {u".DSB", u"3,\"AB\"", "41 | 41 | 41", {}, ""},
      {u".DSB", u"1,7", "07", {}, ""},
      {u".DSB", u"2,undef", "?1 | ?1", {}, ""},
      {u".DSB", u"2,", "Empty | Empty", {}, ""},
      // Nothing to generate, whatever the fill.
      {u".DSB", u"0,1", "", {}, ""},
      {u".DSB", u"0-2,1", "", {}, ""},
      {u".DSB", u"undef,1", "", {}, ""},
      {u".DSB", u"70000,1", "", {}, "Shame: Invalid quantity for .DSB\r\n( at MetaM0L1 )\r\n"},
      {u".DSB", u"\"x\",1", "", {}, "Shame: String argument invalid for size of .DSB\r\n( at MetaM0L1 )\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.op) + " " + U8(c.operands));
    Fresh();
    // Fresh comes before each case, so the label has to be defined again after it.
    Define(u"Labels", u"lab", Datum::Bytes(ByteArray{0x34, 0x12}));
    EXPECT_EQ(Items(c.op, c.operands), c.items);
    EXPECT_EQ(platform.Texts(), c.boxes);
    EXPECT_EQ(Info(), c.info);
    // This compares pointers, not text: a case that expects a dropped line must name kNoSeparator
    // itself, since a literal with the same words need not have the same address.
    EXPECT_EQ(gParser->BadLine == True, c.info == kNoSeparator);
  }
}

TEST_F(DataOps, ValueThatIsNoDataDropsTheLine) {
  Define(u"Labels", u"bad", Datum::Error(7));
  // The error value ends the list: the item before it stays, and the 2 behind it is not generated.
  EXPECT_EQ(Items(u".BYTE", u"1, bad, 2"), "01");
  EXPECT_EQ(Info(), "Shame: Unexpected data type Error for Gen_U8\r\n( at MetaM0L1 )\r\n");
  EXPECT_EQ(gParser->BadLine, True);
}

TEST_F(DataOps, UnknownRoleGeneratesNothing) {
  auto row = std::make_shared<UserDatum>();
  // The row is built by hand to carry a role that DoPsudoOp does not know. That raises a box but
  // does not mark the line as bad.
  row->DefinePsudoOp(u".LONG", u"Gen_U32", Datum::Empty(), u"Z0L1");
  Text txt = u"1";
  std::int32_t tNdx = 1;
  std::int32_t tBeg = 0;
  std::int32_t tMax = 1;
  gParser->field = FieldOperation;
  DoPsudoOp(items, row, txt, tNdx, tBeg, tMax);
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(platform.Texts(), std::vector<std::string>{"Unknown psudo-operation: Gen_U32"});
  EXPECT_EQ(gParser->BadLine, False);
}

TEST_F(DataOps, CommentEndsTheListAndIsLeftInPlace) {
  EXPECT_EQ(Items(u".BYTE", u"1, 2 ; three"), "01 | 02");
  // Counted from 1, position 6 is the semicolon in "1, 2 ; three".
  EXPECT_EQ(end, 6);
  EXPECT_EQ(gParser->BadLine, False);
}

TEST_F(DataOps, TextsInBigEndianOrder) {
  gCPU->BigEndian->SetValue(Datum::TruthValue(True));
  EXPECT_EQ(Items(u".WORD", u"\"AB\""), "41 42");
  // The words are filled high byte first, so the lone C is padded in front, 00 43, where the other
  // order pads behind it, 43 00.
  EXPECT_EQ(Items(u".WORD", u"\"ABC\""), "41 42 00 43");
  EXPECT_EQ(Items(u".WORD", u"\"A\""), "00 41");
  // Numbers keep the order of their bytes.
  EXPECT_EQ(Items(u".WORD", u"$1234"), "34 12");
}

TEST_F(DataOps, ReserveWithoutFillMovesTheAddress) {
  segment->SetAddress(Datum::Number(0x1000));
  EXPECT_EQ(Items(u".DSB", u"4"), "");
  // Without a fill no item is generated; the segment's address itself moves by the count, $1000 +
  // 4 = $1004.
  EXPECT_EQ(BytesToDouble(segment->GetAddress()), 0x1004);
  // Nothing to reserve.
  for (const char16_t* n : {u"0", u"0-2", u"undef", u"70000"}) {
    SCOPED_TRACE(U8(n));
    EXPECT_EQ(Items(u".DSB", n), "");
    EXPECT_EQ(BytesToDouble(segment->GetAddress()), 0x1004);
  }
}

TEST_F(DataOps, ReserveOnAnUnpositionedSegmentDoesNothing) {
  EXPECT_EQ(Items(u".DSB", u"4"), "");
  EXPECT_TRUE(segment->GetAddress().IsNull());
  EXPECT_EQ(platform.Texts(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kl::test

namespace kl::test {
namespace {

using DataStatements = CompileTest;

TEST_F(DataStatements, MisfitKeepsLaterAddresses) {
  // Each misfit is one item of unknown bytes of the item size, counted as a
  // generation error; the labels behind it stay where they belong.
  Pass(u"* = $1000\n .BYTE 1, -1, 2\nafter1\n .WORD 65535+1\nafter2\n .WORD 65536\nafter3");
  // The three .BYTE items take $1000 to $1002 although -1 does not fit, so after1 is $1003, shown
  // low byte first. Each misfit word takes two bytes, which gives $1005 and $1007.
  EXPECT_EQ(ValueOf(u"Labels", u"after1"), "03 10");
  EXPECT_EQ(ValueOf(u"Labels", u"after2"), "05 10");
  EXPECT_EQ(ValueOf(u"Labels", u"after3"), "07 10");
  EXPECT_EQ(BoxNumber(gState->GenErrors.get()), 3);
  EXPECT_EQ(platform.Texts(), (std::vector<std::string>{"Invalid data size for .BYTE (Double -1)",
                                                        "Invalid data size for .WORD (Double 65536)",
                                                        "Invalid data size for .WORD (Byte(s):$ 00 00 01)"}));
}

TEST_F(DataStatements, DataAndReservesMoveTheAddress) {
  Pass(u"* = $1000\n .BYTE 1,2,3 ; three\nb\n .DSB 4\nr\n .DSB 2, $EA\nf\n .WORD f\n .DSB 0, 1\nend");
  EXPECT_EQ(Info(), "");
  // From $1000, three bytes lead to $1003, four reserved to $1007, two filled to $1009 and the
  // word to $100B. The .DSB with count 0 adds nothing.
  EXPECT_EQ(ValueOf(u"Labels", u"b"), "03 10");
  EXPECT_EQ(ValueOf(u"Labels", u"r"), "07 10");
  EXPECT_EQ(ValueOf(u"Labels", u"f"), "09 10");
  EXPECT_EQ(ValueOf(u"Labels", u"end"), "0B 10");
  EXPECT_EQ(BoxNumber(gState->GenErrors.get()), 0);
}

TEST_F(DataStatements, StrayTokenDropsTheLine) {
  // Once looped for ever asking to clear the token.
  Pass(u"* = $1000\n .BYTE 1 ) : .BYTE 2\nhere");
  // The list stops at the bracket with the first message, then the text left over is reported. The
  // second .BYTE is part of that text, so it is dropped too.
  EXPECT_EQ(
      Info(),
      "Shame: Expecting list seperator after item of .BYTE\r\n( at MetaM0L2 )\r\n"
      "Warning: After instruction \".BYTE\", Expecting scope begin/end or comment or multi-statement,\r\n"
      "but found: ) : .BYTE 2\r\n( at MetaM0L2 )\r\n");
  EXPECT_EQ(ValueOf(u"Labels", u"here"), "00 10");  // nothing written
}

}  // namespace
}  // namespace kl::test
