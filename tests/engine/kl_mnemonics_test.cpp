#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "defs/ref6502.h"
#include "engine/compile_fixture.h"
#include "engine/kl_directives.h"
#include "engine/meta_span.h"
#include "engine/parse_field.h"
#include "engine/source_node.h"

namespace kl::test {
namespace {

std::string Hex2(unsigned v) {
  static const char* digits = "0123456789ABCDEF";
  return std::string{digits[(v >> 4) & 15], digits[v & 15]};
}

// The items of an encoding as hexadecimal bytes; "??" for each byte not known yet.
std::string ShowItems(const std::vector<Datum>& items) {
  std::string s;
  auto add = [&s](const std::string& b) { s += (s.empty() ? "" : " ") + b; };
  for (const Datum& d : items) {
    if (d.IsBytes()) {
      for (std::uint8_t b : d.bytes()) add(Hex2(b));
    } else if (d.IsErrorBytes()) {
      for (std::int32_t i = 0; i < d.errorBytes(); ++i) add("??");
    } else {
      add("<" + U8(TypeName(d)) + ">");
    }
  }
  return s;
}

using Lines = std::vector<std::string>;

class MnemonicTest : public CompileTest {
 protected:
  struct Result {
    std::string bytes;
    bool badLine = false;
    std::int32_t tNdx = 0;  // where the statement goes on
    std::int32_t tBeg = 0;
    Lines boxes;
    Lines reports;
  };

  void Position(double pc) { ASSERT_FALSE(segment->SetAddress(Datum::Number(pc)).IsNull()); }

  UserDatumRef Mnemonic(TextView name) { return As<UserDatum>(Tree(u"Mnemonics")->root->List()->Item(name)); }
  // The mode row of a mnemonic, and the AdrsModes row of a mode.
  UserDatumRef ModeRow(TextView mnemonic, TextView mode) {
    return As<UserDatum>(Tree(u"Mnemonics")->root->Child(mnemonic)->List()->Item(mode));
  }
  UserDatumRef AdrsMode(TextView mode) { return As<UserDatum>(Tree(u"AdrsModes")->root->List()->Item(mode)); }

  // One instruction, the mnemonic first, handed on as the statement compiler
  // does it: the cursor just behind the mnemonic, in the operation field.
  Result Encode(const std::string& line, std::int32_t field = FieldOperation) {
    Text txt = FromUtf8(line);
    const Text name = txt.substr(0, txt.find(u' '));
    const UserDatumRef ud = Mnemonic(name);
    EXPECT_TRUE(ud) << line;
    std::int32_t tNdx = static_cast<std::int32_t>(name.size()) + 1;
    std::int32_t tBeg = 0;
    std::int32_t tMax = static_cast<std::int32_t>(txt.size());
    gParser->field = field;
    gParser->didBlank = False;
    gEval->Mode = 1;
    const std::int32_t depth = gEval->ValStack->count();
    platform.Clear();
    info.Clear();
    std::vector<Datum> items;
    DoMnemonic(items, ud, txt, tNdx, tBeg, tMax);
    Result r;
    r.bytes = ShowItems(items);
    r.badLine = gParser->BadLine == True;
    r.tNdx = tNdx;
    r.tBeg = tBeg;
    r.boxes = platform.Texts();
    r.reports = Reports();
    EXPECT_EQ(gEval->ValStack->count(), depth) << line;
    EXPECT_EQ(gEval->Mode, 1) << line;
    gParser->BadLine = False;
    return r;
  }
};

// Instructions at $1000, with what they give and where the statement goes on.
TEST_F(MnemonicTest, InstructionsAtAKnownProgramCounter) {
  Position(0x1000);
  struct Case {
    const char* line;
    const char* bytes;
    std::int32_t next;  // tNdx afterwards
    Lines boxes;
  };
  const Case cases[] = {
      {"NOP", "EA", 4, {}},
      {"LDA #$41", "A9 41", 9, {}},
      {"LDA $12", "A5 12", 8, {}},
      {"LDA $1234", "AD 34 12", 10, {}},
      {"LDA $12,X", "B5 12", 10, {}},
      {"LDA $1234,X", "BD 34 12", 12, {}},
      {"LDA $12,Y", "B9 12 00", 10, {}},  // LDA has no zero page,Y
      {"LDA $1234,Y", "B9 34 12", 12, {}},
      {"LDX $12,Y", "B6 12", 10, {}},
      {"LDA ($12),Y", "B1 12", 12, {}},
      // The expression modes try "($12,X)" as an expression only to drop it:
      // the separator inside the brackets is no reason for a box.
      {"LDA ($12,X)", "A1 12", 12, {}},
      {"lda ( $12 , x )", "A1 12", 16, {}},
      {"LDA ($12)", "A5 12", 10, {}},  // no indirect mode fits: a bracketed expression
      {"JMP ($1234)", "6C 34 12", 12, {}},
      {"JMP ($1234)+2", "4C 36 12", 14, {}},  // the expression reaches further
      {"ASL", "0A", 4, {}},
      {"ASL A", "0A", 6, {}},
      {"ROR Acc", "6A", 8, {}},
      {"STX $12,Y", "96 12", 10, {}},
      {"LDA #$12+$30", "A9 42", 13, {}},
      {"BNE $1010", "D0 0E", 10, {}},
      {"BNE $1081", "D0 7F", 10, {}},
      {"BNE $0F82", "D0 80", 10, {}},
      {"BEQ $1002", "F0 00", 10, {}},
      // Out of range: the offset is not known as a byte; silent in pass 1.
      {"BNE $1082", "D0 ??", 10, {}},
      {"BNE $0F81", "D0 ??", 10, {}},
      // A mnemonic without operand leaves the rest to the statement compiler.
      {"NOP ,X", "EA", 5, {}},
      // Only the zero-page and absolute modes match "$12"; the ",X" is left over.
      {"LDX $12,X", "A6 12", 8, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Result r = Encode(c.line);
    EXPECT_EQ(r.bytes, c.bytes);
    EXPECT_FALSE(r.badLine);
    EXPECT_EQ(r.tNdx, c.next);
    EXPECT_EQ(r.boxes, c.boxes);
    EXPECT_EQ(r.reports, Lines{});
  }
}

TEST_F(MnemonicTest, OperandStartIsNotedAfterTheBlanks) {
  Position(0x1000);
  const Result r = Encode("LDA    $12");
  EXPECT_EQ(r.tBeg, 8);
  EXPECT_EQ(r.bytes, "A5 12");
}

TEST_F(MnemonicTest, OperandsThatFitNoModeAreRefused) {
  Position(0x1000);
  {
    // Every mode reads the text, and none can encode it.
    const Result r = Encode("LDA \"AB\"");
    EXPECT_EQ(r.bytes, "");
    EXPECT_TRUE(r.badLine);
    EXPECT_EQ(r.boxes, Lines{});
    EXPECT_EQ(r.reports, Lines{"Shame: Invalid addressing mode for LDA"});
  }
  {
    // Nothing matches a lone separator.
    const Result r = Encode("LDA ,");
    EXPECT_EQ(r.bytes, "");
    EXPECT_TRUE(r.badLine);
    EXPECT_EQ(r.boxes, Lines{"Invalid addressing mode for mnemonic LDA"});
    EXPECT_EQ(r.reports, Lines{});
  }
  {
    // No operand where one is required.
    const Result r = Encode("LDA");
    EXPECT_TRUE(r.badLine);
    EXPECT_EQ(r.boxes, Lines{"Invalid addressing mode for mnemonic LDA"});
  }
  {
    // A branch target that is a text is no value either.
    const Result r = Encode("BNE \"AB\"");
    EXPECT_TRUE(r.badLine);
    EXPECT_EQ(r.reports, Lines{"Shame: Invalid addressing mode for BNE"});
  }
}

TEST_F(MnemonicTest, MisfitIsReportedFromPassTwoOn) {
  Position(0x1000);
  gState->SetPass(1);
  EXPECT_EQ(Encode("BNE $1082").reports, Lines{});
  EXPECT_EQ(Encode("LDA #$1234").reports, Lines{});
  gState->SetPass(2);
  Result r = Encode("BNE $1082");
  EXPECT_EQ(r.bytes, "D0 ??");
  EXPECT_FALSE(r.badLine);
  EXPECT_EQ(r.reports, Lines{"Shame: Invalid parameter(s) for addressing mode R of BNE"});
  r = Encode("LDA #$1234");
  EXPECT_EQ(r.bytes, "A9 ??");
  EXPECT_EQ(r.reports, Lines{"Shame: Invalid parameter(s) for addressing mode N of LDA"});
  // A clean absolute encoding beats the misfitting zero-page one, silently.
  r = Encode("LDA $1234");
  EXPECT_EQ(r.bytes, "AD 34 12");
  EXPECT_EQ(r.reports, Lines{});
}

TEST_F(MnemonicTest, BranchInAnUnpositionedSegment) {
  const Result r = Encode("BNE $1010");
  EXPECT_EQ(r.bytes, "D0 ??");
  EXPECT_FALSE(r.badLine);
}

TEST_F(MnemonicTest, UnknownOperandTakesTheSmallerMode) {
  Position(0x1000);
  // Pass 1: the label is not known yet; zero page and absolute are both
  // unknown and the smaller wins.
  Result r = Encode("LDA fwd");
  EXPECT_EQ(r.bytes, "A5 ??");
  EXPECT_FALSE(r.badLine);
  EXPECT_EQ(r.boxes, Lines{});
  r = Encode("LDA fwd,X");
  EXPECT_EQ(r.bytes, "B5 ??");
  r = Encode("LDX fwd,Y");
  EXPECT_EQ(r.bytes, "B6 ??");
  r = Encode("JMP fwd");
  EXPECT_EQ(r.bytes, "4C ?? ??");
}

TEST_F(MnemonicTest, KnownLabelChoosesByItsValue) {
  Position(0x1000);
  Define(u"Labels", u"far", Datum::Number(0x1234));
  Define(u"Labels", u"near", Datum::Number(0x34));
  EXPECT_EQ(Encode("LDA far").bytes, "AD 34 12");
  EXPECT_EQ(Encode("LDA near").bytes, "A5 34");
  EXPECT_EQ(Encode("STA (near),Y").bytes, "91 34");
  EXPECT_EQ(Encode("BNE far").bytes, "D0 ??");
}

// Operand texts that select each mode; the operand bytes they give.
struct ModeOperand {
  const char* text;
  std::vector<std::uint8_t> bytes;
};

ModeOperand OperandFor(ref6502::Mode m) {
  using enum ref6502::Mode;
  switch (m) {
    case Implied:
      return {"", {}};
    case Accumulator:
      return {"A", {}};
    case Immediate:
      return {"#$41", {0x41}};
    case ZeroPage:
      return {"$12", {0x12}};
    case ZeroPageX:
      return {"$12,X", {0x12}};
    case ZeroPageY:
      return {"$12,Y", {0x12}};
    case Absolute:
      return {"$1234", {0x34, 0x12}};
    case AbsoluteX:
      return {"$1234,X", {0x34, 0x12}};
    case AbsoluteY:
      return {"$1234,Y", {0x34, 0x12}};
    case Indirect:
      return {"($1234)", {0x34, 0x12}};
    case IndexedIndirect:
      return {"($12,X)", {0x12}};
    case IndirectIndexed:
      return {"($12),Y", {0x12}};
    case Relative:
      return {"$0FF0", {0xEE}};  // back from $1000 + 2
  }
  return {"", {}};
}

TEST_F(MnemonicTest, EveryDocumentedOpcodeInEveryMode) {
  Position(0x1000);
  for (const ref6502::Opcode& op : ref6502::kOpcodes) {
    const ModeOperand operand = OperandFor(op.mode);
    std::string line(op.mnemonic);
    if (*operand.text) line += std::string(" ") + operand.text;
    SCOPED_TRACE(line);
    const Result r = Encode(line);
    std::vector<std::uint8_t> want{op.opcode};
    want.insert(want.end(), operand.bytes.begin(), operand.bytes.end());
    ASSERT_EQ(static_cast<int>(want.size()), op.length);
    std::string wantText;
    for (std::uint8_t b : want) wantText += (wantText.empty() ? "" : " ") + Hex2(b);
    EXPECT_EQ(r.bytes, wantText);
    EXPECT_FALSE(r.badLine);
    EXPECT_EQ(r.tNdx, static_cast<std::int32_t>(line.size()) + 1);
  }
}

TEST_F(MnemonicTest, EntryChecks) {
  Position(0x1000);
  gParser->BadLine = True;
  std::vector<Datum> items;
  Text txt = u"LDA $12";
  std::int32_t tNdx = 4;
  std::int32_t tBeg = 0;
  std::int32_t tMax = 7;
  DoMnemonic(items, Mnemonic(u"LDA"), txt, tNdx, tBeg, tMax);
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(tNdx, 4);
  EXPECT_EQ(platform.Texts(), Lines{"DoMnemonic on badline"});
  gParser->BadLine = False;

  Result r = Encode("LDA $12", FieldLabel);
  EXPECT_EQ(r.bytes, "A5 12");
  EXPECT_EQ(r.boxes, Lines{"Unexecpected field for mnemonic LDA"});

  // Already in the parameter field: no checks.
  r = Encode("LDA $12", FieldParameter);
  EXPECT_EQ(r.boxes, Lines{});
  EXPECT_EQ(gParser->field, FieldParameter);

  // A value left on the stack is kept, and the encoder's own values go.
  gEval->ValStack->Push(Datum::Number(7));
  r = Encode("LDA $12,X");
  EXPECT_EQ(r.bytes, "B5 12");
  EXPECT_EQ(r.boxes, Lines{"Starting mnemonic with dirty eval stack(s)"});
  EXPECT_EQ(gEval->ValStack->Top().number(), 7);
}

TEST_F(MnemonicTest, TableFaults) {
  Position(0x1000);
  // A mnemonic that has neither bytes nor modes.
  auto bare = std::make_shared<UserDatum>();
  bare->Define(u"QQQ", Datum::Null(), u"Meta.CPUs[\"6502\"]");
  ASSERT_GE(Tree(u"Mnemonics")->root->List()->Add(bare, False), 0);
  Result r = Encode("QQQ $12");
  EXPECT_TRUE(r.badLine);
  EXPECT_EQ(r.boxes, Lines{"CPU/Flavor Error: no addressing modes for mnemonic QQQ"});

  // A deleted mode row is skipped; deleting them all leaves no modes.
  const UserListRef jmp = Tree(u"Mnemonics")->root->Child(u"JMP")->List();
  jmp->SetItem(Datum::Number(1), nullptr);
  r = Encode("JMP ($1234)");
  EXPECT_EQ(r.bytes, "4C 34 12");  // only the absolute mode is left
  EXPECT_EQ(r.boxes, Lines{"CPU/Flavor Warning: missing/deleted addressing mode for mnemonic JMP"});
  jmp->SetItem(Datum::Number(0), nullptr);
  r = Encode("JMP $1234");
  EXPECT_TRUE(r.badLine);
  EXPECT_EQ(r.boxes, (Lines{"CPU/Flavor Warning: missing/deleted addressing mode for mnemonic JMP",
                            "CPU/Flavor Warning: missing/deleted addressing mode for mnemonic JMP",
                            "CPU/Flavor Error: no addressing modes for mnemonic JMP"}));

  // A register reference to an entry that does not exist.
  AdrsMode(u"Acc")->value = Datum::FromText(u"Registers[9]");
  r = Encode("ASL A");
  EXPECT_EQ(r.bytes, "06 00");  // the zero-page mode reads the register name as an expression
  EXPECT_EQ(r.boxes, Lines{"Adrsing mode ACC has bad Registersreference (index 9)"});

  // One without its closing bracket.
  AdrsMode(u"Acc")->value = Datum::FromText(u"Registers[0");
  r = Encode("ASL A");
  EXPECT_EQ(r.boxes, Lines{"Bad definition for addressing mode ACC"});

  // An index may be a key of the table too.
  AdrsMode(u"Acc")->value = Datum::FromText(u"registers[acc]");
  r = Encode("ASL A");
  EXPECT_EQ(r.bytes, "0A");
  EXPECT_EQ(r.boxes, Lines{});
}

TEST_F(MnemonicTest, BadDefinitionsOfTheEncoding) {
  Position(0x1000);
  struct Case {
    const char* opcode;   // LDA's Z row
    const char* pattern;  // the ModePattern of Z
  };
  const Case cases[] = {
      {"$a5v0", "adrs.u8"},       // no separator after the byte
      {"$a5,w0", "adrs.u8"},      // no operand item for the placeholder
      {"$a5,v0", "adrs.q8"},      // unknown range code
      {"$a5,v0", "adrs.u12"},     // not a whole number of bytes
      {"$a5,v0", "adrs.u56"},     // more than six bytes
      {"$a5,v0", "word.u8"},      // unknown kind
      {"$a5,v0-$02", "adrs.u8"},  // an offset belongs to relative operands only
      {"$a5,v0,v0", "adrs.u8"},   // more operand items than placeholders
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opcode + std::string(" / ") + c.pattern);
    ModeRow(u"LDA", u"Z")->value = Datum::FromText(FromUtf8(c.opcode));
    AdrsMode(u"Z")->value = Datum::FromText(FromUtf8(c.pattern));
    const Result r = Encode("LDA $12");
    // The absolute mode is encoded all the same.
    EXPECT_EQ(r.bytes, "AD 12 00");
    EXPECT_FALSE(r.badLine);
    EXPECT_EQ(r.boxes,
              Lines{"Bad definition by flavor 'Default' of addressing mode 'Z' for instruction LDA"});
    EXPECT_EQ(r.reports, Lines{});
  }
}

TEST_F(MnemonicTest, SizesAndTheSameSizeMessage) {
  Position(0x1000);
  // Wider placeholders of every size code.
  AdrsMode(u"A")->value = Datum::FromText(u"adrs.u24");
  EXPECT_EQ(Encode("LDA $123456").bytes, "AD 56 34 12");
  AdrsMode(u"A")->value = Datum::FromText(u"adrs.xx16");
  EXPECT_EQ(Encode("LDA -1").bytes, "AD FF FF");
  AdrsMode(u"A")->value = Datum::FromText(u"adrs.n16");
  EXPECT_EQ(Encode("LDA -2").bytes, "AD FE FF");
  EXPECT_EQ(Encode("LDA $1234").bytes, "A5 ??");  // no mode fits: the smaller misfit stays
  AdrsMode(u"A")->value = Datum::FromText(u"adrs.sx16");
  EXPECT_EQ(Encode("LDA -2").bytes, "AD FE FF");

  // Two clean encodings of the same size: the first taken stays.
  AdrsMode(u"A")->value = Datum::FromText(u"adrs.u8");
  const Result r = Encode("LDA $12");
  EXPECT_EQ(r.bytes, "AD 12");
  EXPECT_EQ(r.boxes, Lines{"Found another addressing mode (Z) for LDA with same size (2) as before\r\n"
                           "Using the first (A)"});
}

TEST_F(MnemonicTest, OversizedEncodingLeavesOneByte) {
  Position(0x1000);
  // 99 bytes or more are never accepted: the marker byte 7F stands in.
  Text big = u"$a9,v0";
  for (int i = 0; i < 98; ++i) big += u",$00";
  ModeRow(u"LDA", u"N")->value = Datum::FromText(big);
  const Result r = Encode("LDA #$41 ; rest");
  EXPECT_EQ(r.bytes, "7F");
  EXPECT_FALSE(r.badLine);
  EXPECT_EQ(r.tNdx, 10);  // at the comment
  EXPECT_EQ(r.reports, Lines{"Shame: Invalid addressing mode for LDA"});

  // The same with an operand that does not fit: a parameter failure.
  const Result misfit = Encode("LDA #$1234");
  EXPECT_EQ(misfit.bytes, "7F");
  EXPECT_EQ(misfit.reports, Lines{"Shame: Invalid parameter(s) for addressing mode(s) of LDA"});
}

TEST_F(MnemonicTest, PatternWithTwoOperands) {
  Position(0x1000);
  AdrsMode(u"Z")->value = Datum::FromText(u"adrs.u8 \",\" adrs.u8");
  ModeRow(u"LDA", u"Z")->value = Datum::FromText(u"$a5,v0,v1");
  const Result r = Encode("LDA $12,$34");
  EXPECT_EQ(r.bytes, "A5 12 34");
  EXPECT_FALSE(r.badLine);
  EXPECT_EQ(r.tNdx, 12);
  // The separator that ended the first operand is still pending for the second.
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_EQ(r.boxes[0].rfind("clear now token: ", 0), 0u) << r.boxes[0];
}

TEST_F(MnemonicTest, ModeWithoutOperandAmongOthers) {
  Position(0x1000);
  AdrsMode(u"Acc")->value = Datum::FromText(u"");
  const Result r = Encode("ASL");
  EXPECT_TRUE(r.badLine);
  EXPECT_EQ(r.boxes, Lines{"Internal operand parsing error; void + others for ASL"});
  EXPECT_EQ(r.reports, Lines{});
}

// The modes are found by name in the AdrsModes list; every change of the list
// between two instructions is seen by the next one.
TEST_F(MnemonicTest, ModesFollowChangesOfTheList) {
  Position(0x1000);
  const UserListRef modes = Tree(u"AdrsModes")->root->List();
  auto entry = [](TextView name, TextView pattern) {
    auto e = std::make_shared<UserDatum>();
    e->Define(Text(name), Datum::FromText(Text(pattern)), u"Meta.CPUs[\"6502\"]");
    return e;
  };
  EXPECT_EQ(Encode("LDA $12").bytes, "A5 12");

  // Replaced in place (the keys stay as they were).
  modes->SetItem(Datum::FromText(u"Z"), entry(u"Z", u"adrs.u16"));
  Result r = Encode("LDA $12");
  EXPECT_EQ(r.bytes, "AD 12 00");
  EXPECT_EQ(r.boxes, Lines{"Found another addressing mode (Z) for LDA with same size (3) as before\r\n"
                           "Using the first (A)"});

  // Removed, then added again.
  ASSERT_GE(modes->Remove(Datum::FromText(u"Z")), 0);
  r = Encode("LDA $12");
  EXPECT_EQ(r.bytes, "AD 12 00");  // Z has no pattern now
  EXPECT_EQ(r.boxes, Lines{});
  ASSERT_GE(modes->Add(entry(u"Z", u"adrs.u8")), 0);
  r = Encode("LDA $12");
  EXPECT_EQ(r.bytes, "A5 12");
  EXPECT_EQ(r.boxes, Lines{});

  // Renamed away: the row's name finds nothing any more.
  ASSERT_GE(modes->ReName(u"A", u"QA"), 0);
  r = Encode("LDA $1234");
  EXPECT_EQ(r.bytes, "A5 ??");  // only the zero-page mode is left
  EXPECT_EQ(r.boxes, Lines{});
  ASSERT_GE(modes->ReName(u"QA", u"A"), 0);
  EXPECT_EQ(Encode("LDA $1234").bytes, "AD 34 12");
}

// A mode row finds its mode by the name it bears now, folded by the rule the
// AdrsModes keys have now, however often the same row was read before.
TEST_F(MnemonicTest, ModeRowsFollowTheirNamesAndTheFoldingOfTheKeys) {
  Position(0x1000);
  const UserDatumRef zeroPage = ModeRow(u"LDA", u"Z");
  ASSERT_TRUE(zeroPage);
  EXPECT_EQ(Encode("LDA $12").bytes, "A5 12");
  zeroPage->ReName(u"QZ");  // no such mode
  EXPECT_EQ(Encode("LDA $12").bytes, "AD 12 00");
  zeroPage->ReName(u"Z");
  EXPECT_EQ(Encode("LDA $12").bytes, "A5 12");

  // The row "acc" names the mode "Acc" while case does not count.
  const UserDatumRef accumulator = ModeRow(u"ASL", u"ACC");
  ASSERT_TRUE(accumulator);
  accumulator->ReName(u"acc");
  EXPECT_EQ(Encode("ASL A").bytes, "0A");
  NameRule& rule = *Tree(u"AdrsModes")->root->List()->mkeys->mRule;
  const Truth strictCase = rule.StrictCase;
  const std::int32_t labelCase = rule.labelCase;
  rule.StrictCase = True;
  rule.labelCase = 2;
  const Result strict = Encode("ASL A");
  rule.StrictCase = strictCase;
  rule.labelCase = labelCase;
  EXPECT_EQ(strict.bytes, "06 00");  // "A" is read as an expression: the register's value
  EXPECT_EQ(strict.boxes, Lines{});
  EXPECT_EQ(Encode("ASL A").bytes, "0A");
  accumulator->ReName(u"ACC");
}

// Whole programs through the statement compiler, pass after pass.
class ProgramTest : public MnemonicTest {
 protected:
  struct PassResult {
    std::string bytes;  // "@address: bytes" per span
    std::int32_t phaseErrors = 0;
    double genErrors = 0;
    Lines reports;
  };

  PassResult RunPass(const std::string& program) {
    info.Clear();
    Pass(FromUtf8(program));
    PassResult p;
    for (std::int32_t i = 0; i < segment->Spans->count(); ++i) {
      auto span = As<MetaSpan>(segment->Spans->Item(i));
      p.bytes += "@" + U8(span->Name()) + ":";
      for (std::int32_t k = 0; k < span->value(); ++k) p.bytes += " " + Hex2(span->Item(k));
    }
    p.phaseErrors = gParser->PhaseErrors;
    p.genErrors = BytesToDouble(gState->GenErrors->GetValue());
    p.reports = Reports();
    return p;
  }
};

TEST_F(ProgramTest, ForwardReferencesSettle) {
  // The forward label first gets a zero-page guess; pass 2 finds it beyond
  // the zero page, which moves it; pass 3 is stable.
  const std::string program =
      " * = $1000\n"
      "start LDA fwd\n"
      " BNE start\n"
      " JMP fwd\n"
      " LDA zp,X\n"
      " BEQ fwd\n"
      "fwd NOP\n"
      "zp = $12\n";
  const PassResult p1 = RunPass(program);
  EXPECT_EQ(p1.bytes, "@000000001000: A5 3F D0 FC 4C 3F 3F B5 3F F0 3F EA");
  EXPECT_GT(p1.genErrors, 0);
  const PassResult p2 = RunPass(program);
  EXPECT_GT(p2.phaseErrors, 0);
  const PassResult p3 = RunPass(program);
  EXPECT_EQ(p3.bytes, "@000000001000: AD 0C 10 D0 FB 4C 0C 10 B5 12 F0 00 EA");
  EXPECT_EQ(p3.phaseErrors, 0);
  EXPECT_EQ(p3.genErrors, 0);
  EXPECT_EQ(p3.reports, Lines{});
  EXPECT_EQ(RunPass(program).bytes, p3.bytes);

  // The same program with its labels known before they are used.
  const std::string known =
      " * = $1000\n"
      "zp = $12\n"
      "fwd = $100C\n"
      "start LDA fwd\n"
      " BNE start\n"
      " JMP fwd\n"
      " LDA zp,X\n"
      " BEQ fwd\n"
      " NOP\n";
  Fresh();
  const PassResult k1 = RunPass(known);
  EXPECT_EQ(k1.bytes, p3.bytes);
  EXPECT_EQ(k1.genErrors, 0);
  EXPECT_EQ(k1.reports, Lines{});
}

TEST_F(ProgramTest, BranchOutOfRangeIsReportedInPassTwo) {
  std::string program = " * = $1000\n BNE far\n";
  for (int i = 0; i < 130; ++i) program += " NOP\n";
  program += "far NOP\n";
  const PassResult p1 = RunPass(program);
  EXPECT_EQ(p1.reports, Lines{});
  const PassResult p2 = RunPass(program);
  EXPECT_EQ(p2.bytes.substr(0, 20), "@000000001000: D0 3F");
  EXPECT_EQ(p2.reports, Lines{"Shame: Invalid parameter(s) for addressing mode R of BNE"});
  EXPECT_GT(p2.genErrors, 0);
}

TEST_F(ProgramTest, ARunAfterAReleasedOneCompilesAlike) {
  // What the compiler keeps from one statement to the next (where the trees
  // and mode rows stand, the column-1 filter, the layout settings' places,
  // the mini-macro view) belongs to its run: a run on tables built afresh
  // after another one compiles as the first did.
  const std::string program =
      "#define TWO 2\n"
      " * = $1000\n"
      "zp = $12\n"
      "start LDA (zp),Y\n"
      " ASL A\n"
      "loop STA zp+TWO,X\n"
      " LDX #(TWO*3)\n"
      " BNE loop\n"
      " JMP start\n";
  std::vector<PassResult> first;
  for (int i = 0; i < 2; ++i) first.push_back(RunPass(program));
  gParser->Release();  // Fresh releases it again
  Fresh();
  for (const PassResult& was : first) {
    const PassResult now = RunPass(program);
    EXPECT_EQ(now.bytes, was.bytes);
    EXPECT_EQ(now.reports, was.reports);
    EXPECT_EQ(now.phaseErrors, was.phaseErrors);
    EXPECT_EQ(now.genErrors, was.genErrors);
  }
  EXPECT_EQ(first.back().bytes, "@000000001000: B1 12 0A 95 14 A2 06 D0 FA 4C 00 10");
}

}  // namespace
}  // namespace kl::test
