/*
 * Checks a finished 6502 CPU definition: its four name trees (registers, addressing modes,
 * mnemonics, opcodes) and the syntax rows of its one flavor. The fixture builds a CPU for each
 * test, which then reads rows out of the trees and compares them. Expected mnemonic and opcode
 * rows are derived from a reference opcode table, while literal golden lists pin stored order,
 * spelling and syntax rows. Message boxes recorded by the platform object must stay empty through
 * the build and the look-ups.
 */
#include "defs/cpu6502.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "defs/defs_fixture.h"
#include "defs/ref6502.h"
#include "support/recording_platform.h"

namespace kl {
namespace {

using test::Field;
using test::FlavorOf;
using test::Names;
using test::OperatorScope;
using test::RecordingPlatform;
using test::T;
using test::U8;
namespace ref = test::ref6502;

// The checks of DefLocation compare with this exact text, including the quotes around 6502.
const Text kPath = u"Meta.CPUs[\"6502\"]";

// Members are initialized in declaration order, and that order matters: rp exists before BuiltCPU
// runs, so it is in place for messages raised during the build, and set and flavor are taken from
// cpu and must follow it. set is a plain reference into what cpu leads to, so cpu must not be
// replaced while a test runs. GoogleTest constructs a new fixture for each test, so rows changed
// in one test don't reach another.
class Built6502 : public ::testing::Test {
 protected:
  RecordingPlatform rp;
  CPURef cpu = test::BuiltCPU(u"6502");
  const CPUid& set = *cpu->CPUset;
  MetaFlavorRef flavor = FlavorOf(*cpu);

  // Searches the root list only, so mode rows held in a child scope are not found this way.
  // Look-ups ignore case; a test that cares about the stored spelling has to compare Name() on the
  // result.
  UserDatumRef Row(const ScopeRootRef& tree, std::string_view name) const {
    return As<UserDatum>(tree->root->List()->Item(T(name)));
  }
};

// Uses the high and the low four bits as two indexes from 0 to 15, so the result always has two
// digits: 0xEA gives 14 and 10, hence "ea", and 0x06 gives "06". Lower case matters because the
// mode patterns are compared as exact text.
std::string LowerHex2(std::uint8_t v) {
  const char* digits = "0123456789abcdef";
  return {digits[v >> 4], digits[v & 15]};
}

// The reference entries of each mnemonic, in reference order.
std::map<std::string, std::vector<ref::Opcode>> ByMnemonic() {
  std::map<std::string, std::vector<ref::Opcode>> m;
  // operator[] creates an empty vector when a mnemonic first appears, and push_back then keeps its
  // entries in reference order. The map itself sorts by name, so it says nothing about the order
  // of the mnemonic root.
  for (const ref::Opcode& o : ref::kOpcodes) m[std::string(o.mnemonic)].push_back(o);
  return m;
}

// Tells the mnemonics that store their opcode directly from those that own a child scope of mode
// rows. One entry alone is not enough: JSR has a single entry too, but its mode is absolute, so
// the result is false. The size test comes first and keeps v[0] from being read on an empty
// vector.
bool OnlyImplied(const std::vector<ref::Opcode>& v) {
  return v.size() == 1 && v[0].mode == ref::Implied;
}

TEST_F(Built6502, BuildsWithoutMessagesAndSettings) {
  EXPECT_TRUE(rp.boxes.empty());
  // The 6502 has two-byte addresses and stores the low byte first.
  EXPECT_EQ(cpu->AddressSize8->GetValue().int16(), 2);
  EXPECT_EQ(cpu->BigEndian->GetValue().truth(), False);
  EXPECT_EQ(set.flags, nullptr);
  EXPECT_EQ(cpu->flavors->count(), 1);
  EXPECT_EQ(flavor->Name(), u"Default");
}

TEST_F(Built6502, TableTreesAndRules) {
  struct Tree {
    ScopeRootRef tree;
    const char* name;
    std::int32_t labelType;
    const char* extra;
    std::int32_t rows;
  } trees[] = {{set.Registers, "Registers", 11, "", 4},
               {set.AdrsModes, "AdrsModes", 10, "", 13},
               {set.Mnemonics, "Mnemonics", 8, "", 56},
               {set.Opcodes, "Opcodes", 9, ".", 155}};
  for (const auto& t : trees) {
    SCOPED_TRACE(t.name);
    // The checks below dereference the tree and its root, so a missing one has to end the test
    // here.
    ASSERT_TRUE(t.tree && t.tree->root);
    EXPECT_EQ(U8(t.tree->Name()), t.name);
    EXPECT_EQ(t.tree->scope(), t.tree->root);
    EXPECT_EQ(t.tree->rule->labelType, t.labelType);
    EXPECT_EQ(t.tree->rule->labelCase, 1);
    EXPECT_EQ(t.tree->rule->StrictCase, False);
    EXPECT_EQ(U8(t.tree->rule->ExtraChars), t.extra);
    // FirstExtra is empty even for Opcodes, whose ExtraChars holds the dot. A dot may therefore
    // stand inside a name but not open it, as the lda.ix and .lda checks after the loop show.
    EXPECT_EQ(U8(t.tree->rule->FirstExtra), "");
    EXPECT_EQ(t.tree->root->List()->count(), t.rows);
    EXPECT_EQ(t.tree->rule->IsNameValid(u"A1"), False);  // no digits anywhere
    EXPECT_EQ(t.tree->rule->IsNameValid(u"ab"), True);
    for (std::int32_t i = 0; i < t.tree->root->List()->count(); ++i) {
      EXPECT_EQ(t.tree->root->List()->Item(i)->GetDefLocation(), kPath);
    }
  }
  EXPECT_EQ(set.Opcodes->rule->IsNameValid(u"lda.ix"), True);
  EXPECT_EQ(set.Opcodes->rule->IsNameValid(u".lda"), False);
}

TEST_F(Built6502, RegistersAndModesGolden) {
  EXPECT_EQ(Names(set.Registers->root->List()), (std::vector<std::string>{"A", "X", "Y", "Acc"}));
  // A and Acc share the number 0, being two names for the accumulator. The numbers agree with the
  // indexes in the mode patterns below: Registers[1] appears in the X-indexed modes and
  // Registers[2] in the Y-indexed ones.
  const Int16 numbers[] = {0, 1, 2, 0};
  for (std::int32_t i = 0; i < 4; ++i) {
    auto row = As<UserDatum>(set.Registers->root->List()->Item(i));
    ASSERT_TRUE(row->value.IsInt16());
    EXPECT_EQ(row->value.int16(), numbers[i]);
    EXPECT_EQ(row->location, u"");
  }
  EXPECT_EQ(Row(set.Registers, "acc")->Name(), u"Acc");

  struct Mode {
    const char* name;
    const char* pattern;
  } modes[] = {
      {"IX", "\"(\" adrs.u8 \",\" Registers[1] \")\""},
      {"Z", "adrs.u8"},
      {"N", "\"#\" val.u8"},
      {"A", "adrs.u16"},
      {"IY", "\"(\" adrs.u8 \")\" \",\" Registers[2]"},
      {"ZX", "adrs.u8 \",\" Registers[1]"},
      {"AY", "adrs.u16 \",\" Registers[2]"},
      {"AX", "adrs.u16 \",\" Registers[1]"},
      {"V", ""},
      {"ZY", "adrs.u8 \",\" Registers[2]"},
      {"Acc", "Registers[0]"},
      {"I", "\"(\" adrs.u16 \")\""},
      {"R", "rel.s8"},
  };
  const UserListRef& list = set.AdrsModes->root->List();
  // The loop indexes the 13 entries of modes by list position, so the count must hold before it
  // starts. The comparison thereby fixes the order of the rows as well as their content.
  ASSERT_EQ(list->count(), 13);
  for (std::int32_t i = 0; i < 13; ++i) {
    auto row = As<UserDatum>(list->Item(i));
    EXPECT_EQ(U8(row->Name()), modes[i].name);
    // Mode V has an empty pattern, yet its value must still be text and not null.
    ASSERT_TRUE(row->value.IsText());
    EXPECT_EQ(U8(row->value.text()), modes[i].pattern);
  }
  // The mnemonic scopes spell the accumulator row "ACC"; it finds "Acc".
  EXPECT_EQ(Row(set.AdrsModes, "ACC")->Name(), u"Acc");
}

TEST_F(Built6502, MnemonicRootOrder) {
  EXPECT_EQ(
      Names(set.Mnemonics->root->List()),
      (std::vector<std::string>{
          "ORA", "ASL", "AND", "ROL", "EOR", "LSR", "ADC", "ROR", "STY", "STA", "STX", "LDY", "LDA", "LDX",
          "CMP", "DEC", "SBC", "INC", "BPL", "BMI", "BVC", "BVS", "BCC", "BCS", "BNE", "BEQ", "CLC", "SEC",
          "CLI", "SEI", "CLV", "CLD", "SED", "BRK", "PHP", "JSR", "PLP", "BIT", "RTI", "PHA", "JMP", "RTS",
          "PLA", "DEY", "TXA", "TYA", "TXS", "TAY", "TAX", "TSX", "CPY", "INY", "DEX", "CPX", "INX", "NOP"}));
  // Child scopes come in the order their mnemonics were made.
  std::vector<std::string> withModes;
  // Derives the expected child scopes by filtering the root's own order, so a child made out of
  // turn fails the comparison. Of the 56 mnemonics, 25 have only an implied form and drop out,
  // which leaves the 31 checked below.
  for (const std::string& n : Names(set.Mnemonics->root->List())) {
    if (!OnlyImplied(ByMnemonic()[n])) withModes.push_back(n);
  }
  EXPECT_EQ(Names(set.Mnemonics->root->Kids()), withModes);
  EXPECT_EQ(withModes.size(), 31u);
}

// Every mnemonic and mode row against the reference: opcode, pattern, and the
// stored order (ascending opcode; the implied row before the accumulator row).
TEST_F(Built6502, MnemonicsMatchTheReference) {
  const auto byMnemonic = ByMnemonic();
  ASSERT_EQ(byMnemonic.size(), static_cast<size_t>(ref::kMnemonicCount));
  std::int32_t modeRows = 0;
  for (const auto& [name, entries] : byMnemonic) {
    SCOPED_TRACE(name);
    auto item = Row(set.Mnemonics, name);
    ASSERT_TRUE(item);
    EXPECT_EQ(U8(item->Name()), name);
    ScopeNodeRef child = set.Mnemonics->root->Child(T(name));
    // An implied-only mnemonic needs no operand, so its row holds the single opcode byte itself
    // and there is no child scope. NOP, for example, is the one byte 0xEA. For the others the row
    // is null and the opcodes sit in the child's mode rows. at1 counts from 1.
    if (OnlyImplied(entries)) {
      ASSERT_TRUE(item->value.IsBytes());
      ASSERT_EQ(item->value.bytes().size(), 1u);
      EXPECT_EQ(item->value.bytes().at1(1), entries[0].opcode);
      EXPECT_EQ(child, nullptr);
      continue;
    }
    EXPECT_TRUE(item->value.IsNull());
    ASSERT_TRUE(child);
    struct Want {
      std::string row;
      std::uint8_t opcode;
      int order;  // the implied row sorts before the accumulator row of the same opcode
      std::string pattern;
    };
    std::vector<Want> want;
    for (const ref::Opcode& o : entries) {
      const std::string hex = "$" + LowerHex2(o.opcode);
      // One accumulator entry yields two rows with the same pattern, so the instruction can be
      // found under V (no operand written) or ACC. ASL, whose accumulator opcode is 0x0A, gives V
      // and ACC, both "$0a"; its zero page entry 0x06 gives Z with "$06,v0".
      if (o.mode == ref::Accumulator) {
        want.push_back({"V", o.opcode, 0, hex});
        want.push_back({"ACC", o.opcode, 1, hex});
      } else if (o.mode == ref::Relative) {
        // A branch counts its displacement from the byte after the two-byte instruction, hence the
        // subtraction of two. BPL, opcode 0x10, becomes "$10,v0-$02".
        want.push_back({"R", o.opcode, 0, hex + ",v0-$02"});
      } else {
        want.push_back({std::string(ref::RowName(o.mode)), o.opcode, 0, hex + ",v0"});
      }
    }
    // The opcode alone cannot decide between V and ACC, and std::sort does not keep equal elements
    // in place, so order settles the tie. For ASL the result is Z, V, ACC, A, ZX, AX.
    std::sort(want.begin(), want.end(), [](const Want& a, const Want& b) {
      return std::tie(a.opcode, a.order) < std::tie(b.opcode, b.order);
    });
    const UserListRef& rows = child->List();
    // Must hold before the loop, which uses the row index to read want.
    ASSERT_EQ(rows->count(), static_cast<std::int32_t>(want.size()));
    for (std::int32_t i = 0; i < rows->count(); ++i) {
      auto row = As<UserDatum>(rows->Item(i));
      EXPECT_EQ(U8(row->Name()), want[static_cast<size_t>(i)].row);
      ASSERT_TRUE(row->value.IsText());
      EXPECT_EQ(U8(row->value.text()), want[static_cast<size_t>(i)].pattern);
      EXPECT_EQ(row->DefLocation, kPath);
      // Every mode row names an addressing mode.
      EXPECT_TRUE(Row(set.AdrsModes, U8(row->Name()))) << U8(row->Name());
    }
    modeRows += rows->count();
  }
  // The reference has 151 entries. Taking off the 25 implied-only ones leaves 126, and the four
  // accumulator forms (ASL, ROL, LSR, ROR) add a second row each, which makes 130.
  EXPECT_EQ(modeRows, 130);
}

TEST_F(Built6502, OpcodeTemplatesMatchTheReference) {
  std::int32_t checked = 0;
  for (const ref::Opcode& o : ref::kOpcodes) {
    // The upper-case mnemonic is joined to the row name with a dot and found whatever the stored
    // case. An accumulator entry is also looked up under V, as in ASL.V, and both rows must hold
    // the same template.
    std::vector<std::string> rows = {std::string(o.mnemonic) + "." + std::string(ref::RowName(o.mode))};
    if (o.mode == ref::Accumulator) rows.push_back(std::string(o.mnemonic) + ".V");
    for (const std::string& name : rows) {
      SCOPED_TRACE(name);
      auto row = Row(set.Opcodes, name);
      ASSERT_TRUE(row);
      ASSERT_TRUE(row->value.IsBytes());
      const ByteArray& b = row->value.bytes();
      // A template is as long as the whole instruction: the opcode first, then a zero for each
      // operand byte. JMP.I is thus 6C 00 00, and an implied instruction is its opcode alone.
      ASSERT_EQ(b.size(), static_cast<size_t>(o.length));
      EXPECT_EQ(b.at1(1), o.opcode);
      for (size_t i = 2; i <= b.size(); ++i) EXPECT_EQ(b.at1(i), 0);
      ++checked;
    }
  }
  // The loop proves that each expected row exists; the equal list count then shows that the tree
  // holds no further rows. The total is 151 reference entries plus four additional V rows.
  EXPECT_EQ(checked, 155);
  EXPECT_EQ(set.Opcodes->root->List()->count(), 155);
}

TEST_F(Built6502, OpcodeRowNamesInStoredOrder) {
  // Names are compared here in their exact stored spelling, which mixes cases (BPL.R, CLI.v,
  // bit.z), unlike the look-ups by name. The accumulator row comes before the V row in this tree,
  // the reverse of their order in the mnemonic scopes.
  const std::vector<std::string> want = {
      "ora.ix", "ora.z",   "ora.n",  "ora.a",   "ora.iy", "ora.zx", "ora.ay", "ora.ax",  "asl.z",  "asl.acc",
      "asl.v",  "asl.a",   "asl.zx", "asl.ax",  "and.ix", "and.z",  "and.n",  "and.a",   "and.iy", "and.zx",
      "and.ay", "and.ax",  "rol.z",  "rol.acc", "rol.v",  "rol.a",  "rol.zx", "rol.ax",  "eor.ix", "eor.z",
      "eor.n",  "eor.a",   "eor.iy", "eor.zx",  "eor.ay", "eor.ax", "lsr.z",  "lsr.acc", "lsr.v",  "lsr.a",
      "lsr.zx", "lsr.ax",  "adc.ix", "adc.z",   "adc.n",  "adc.a",  "adc.iy", "adc.zx",  "adc.ay", "adc.ax",
      "ror.z",  "ror.acc", "ror.v",  "ror.a",   "ror.zx", "ror.ax", "sty.z",  "sty.a",   "sty.zx", "sta.ix",
      "sta.z",  "sta.a",   "sta.iy", "sta.zx",  "sta.ay", "sta.ax", "stx.z",  "stx.a",   "stx.zy", "ldy.n",
      "ldy.z",  "ldy.a",   "ldy.zx", "ldy.ax",  "lda.ix", "lda.z",  "lda.n",  "lda.a",   "lda.iy", "lda.zx",
      "lda.ay", "lda.ax",  "ldx.n",  "ldx.z",   "ldx.a",  "ldx.zy", "ldx.ay", "cmp.ix",  "cmp.z",  "cmp.n",
      "cmp.a",  "cmp.iy",  "cmp.zx", "cmp.ay",  "cmp.ax", "dec.z",  "dec.a",  "dec.zx",  "dec.ax", "sbc.ix",
      "sbc.z",  "sbc.n",   "sbc.a",  "sbc.iy",  "sbc.zx", "sbc.ay", "sbc.ax", "inc.z",   "inc.a",  "inc.zx",
      "inc.ax", "BPL.R",   "BMI.R",  "BVC.R",   "BVS.R",  "BCC.R",  "BCS.R",  "BNE.R",   "BEQ.R",  "CLC.V",
      "SEC.V",  "CLI.v",   "SEI.v",  "CLV.v",   "CLD.v",  "SED.v",  "BRK.v",  "PHP.v",   "JSR.a",  "PLP.v",
      "bit.z",  "bit.a",   "RTI.v",  "PHA.v",   "jmp.a",  "jmp.i",  "RTS.v",  "PLA.v",   "DEY.v",  "TXA.v",
      "TYA.v",  "TXS.v",   "TAY.v",  "TAX.v",   "TSX.v",  "INY.v",  "DEX.v",  "cpy.n",   "cpy.z",  "cpy.a",
      "INX.v",  "NOP.v",   "cpx.n",  "cpx.z",   "cpx.a",
  };
  EXPECT_EQ(Names(set.Opcodes->root->List()), want);
}

TEST_F(Built6502, LookUpsFoldCase) {
  auto nop = Row(set.Mnemonics, "nop");
  ASSERT_TRUE(nop && nop->value.IsBytes());
  EXPECT_EQ(nop->value.bytes().at1(1), 0xEA);
  // The null result comes from NOP having no mode rows, not from the lower-case spelling: the same
  // kind of look-up finds lda just below.
  EXPECT_EQ(set.Mnemonics->root->Child(u"nop"), nullptr);
  auto lda = set.Mnemonics->root->Child(u"lda");
  ASSERT_TRUE(lda);
  EXPECT_EQ(Names(lda->List()), (std::vector<std::string>{"IX", "Z", "N", "A", "IY", "ZX", "AY", "AX"}));
  EXPECT_EQ(Row(set.Opcodes, "JMP.I")->value.bytes(), (ByteArray{0x6C, 0x00, 0x00}));
  EXPECT_TRUE(rp.boxes.empty());
}

// ---- syntax additions ----

struct GoldenRow {
  const char16_t* list;
  test::OperatorFields fields;
  std::string ends;  // terminator text, "" for none
  Int16 endsValue;
};

// Maps a list name to where the flavor keeps that list: its scope, its comment scope, a member of
// its own, or, for other names such as prefix and binary, the operator scopes. The names are
// wrapped in string views because comparing bare pointers would compare addresses, not text.
UserListRef ListOf(const MetaFlavor& f, const char16_t* name) {
  if (std::u16string_view(name) == u"Symbols") return As<UserList>(f.scope->Item(name));
  if (std::u16string_view(name) == u"EOLs" || std::u16string_view(name) == u"Blocks") {
    return As<UserList>(f.Comment->Item(name));
  }
  if (std::u16string_view(name) == u"ExtendLines") return f.ExtendLines;
  if (std::u16string_view(name) == u"MultiOps") return f.MultiOps;
  return OperatorScope(f, name);
}

TEST_F(Built6502, OperatorRowsGolden) {
  const char* radix = "if(ge(eval.userRadix,0),error,let(eval.userRadix,16))";
  // Rows of the same list must stay in stored order, since the loop finds them by a running index.
  // The escaped question marks in the Shift_Left row stand for plain ones; they keep the
  // characters before the closing parenthesis from being read as a trigraph.
  const GoldenRow rows[] = {
      {u"Symbols", "{", "Scope_Begin", "", 68, 2, 1, 1, 0, "", "}", 2},
      {u"Symbols", "}", "Scope_End", "", 2, 2, 1, 1, 0, "", "", 0},
      {u"Symbols", ".(", "Scope_Begin", "", 68, 2, 1, 1, 0, "", ".)", 2},
      {u"Symbols", ".)", "Scope_End", "", 2, 2, 1, 1, 0, "", "", 0},
      {u"EOLs", "//", "Comment_EOL", "let(mode,1)", 5, 5, 1, 1, 0, "", "", 0},
      {u"EOLs", ";", "Comment_Multi", "let(mode,1)", 7, 7, 1, 1, 0, "", "", 0},
      {u"Blocks", "/*", "Comment_Begin", "let(mode,1)", 74, 1, 1, 1, 4, "", "*/", 1},
      {u"ExtendLines", "\\", "Extend_Line", "", 74, 74, 1, 5, 0, "", "", 0},
      {u"MultiOps", ":", "Multi_Op", "abort", 6, 6, 1, 5, 0, "", "", 0},
      {u"prefix", "(", "Eval_Begin", "", 68, 8, 2, 1, 0, "", ")", 8},
      {u"prefix", "[", "Eval_Begin", "", 68, 8, 2, 1, 0, "", "]", 8},
      {u"prefix", "%", "Radix_Prefix_2", "let(v0,nval(v0,2)))", 63, 63, 2, 1, 3, radix, "", 0},
      {u"prefix", "$", "Radix_Prefix_16", "let(v0,nval(v0,16)))", 63, 63, 2, 1, 3, radix, "", 0},
      {u"prefix", "0x", "Radix_Prefix_16", "let(v0,nval(v0,16)))", 63, 63, 2, 1, 3, radix, "", 0},
      {u"prefix", "-", "Negate", "let(v0,sub(0,v1));popv1", 46, 46, 2, 1, 0, "", "", 0},
      {u"prefix", "<", "Low_Byte", "let(v0,and(v0,255))", 46, 46, 2, 1, 0, "", "", 0},
      {u"prefix", ">", "High_Byte", "let(v0,and(shr(v0,8),255))", 46, 46, 2, 1, 0, "", "", 0},
      {u"prefix", "^", "Bank_Byte", "let(v0,and(shr(v0,16),255))", 46, 46, 2, 1, 0, "", "", 0},
      {u"value", "*", "CPU_PC", "v.push(__s.Segment.VirtualPC))", 54, 54, 3, 1, 0, "", "", 0},
      {u"suffix", ")", "Eval_End", "", 8, 8, 4, 1, 0, "if(ne(q0.name,\"(\"),error)", "", 0},
      {u"suffix", "]", "Eval_End", "", 8, 8, 4, 1, 0, "if(ne(q0.name,\"[\"),error)", "", 0},
      {u"binary", "&", "Bitwise_And", "let(v0,and(v2,v1));popv;popv;pushv0", 28, 28, 5, 1, 0, "", "", 0},
      {u"binary", "^", "Bitwise_Xor", "let(v0,xor(v2,v1));popv;popv;pushv0", 26, 26, 5, 1, 0, "", "", 0},
      {u"binary", "=", "Equal", "let(v0,not(bool(sub(v2,v1))));pop v1;pop v1", 32, 32, 5, 1, 0, "", "", 0},
      {u"binary", "<>", "Not_Equal", "let(v0,bool(sub(v2,v1)));pop v1;pop v1", 32, 32, 5, 1, 0, "", "", 0},
      {u"binary", "<<", "Shift_Left", "let(\?\?\?);pop v1;pop v1", 36, 36, 5, 1, 0, "", "", 0},
      {u"binary", "%", "Modulus", "let(v0,fdiv(v2,v1));let(v0,mult(v1,sub(v0,floor(v0))));pop v1;pop v1", 42,
       42, 5, 1, 0, "", "", 0},
  };
  // Rows counted in each list after the Default rows.
  std::map<std::u16string, std::int32_t> next = {
      {u"prefix", 1}, {u"value", 10}, {u"suffix", 26}, {u"binary", 5}};
  for (const GoldenRow& w : rows) {
    SCOPED_TRACE(U8(w.list) + " " + w.fields.text);
    UserListRef list = ListOf(*flavor, w.list);
    ASSERT_TRUE(list);
    // A list absent from next starts at 0, because operator[] creates a zero counter; its golden
    // rows are thus its first rows. The prefix rows start at index 1 and run to 9, which fits the
    // count of 10 below.
    auto op = As<UserOperator>(list->Item(next[w.list]++));
    ASSERT_TRUE(op);
    test::ExpectOperator(*op, w.fields, kPath);
    if (w.ends.empty()) {
      EXPECT_EQ(op->Ends, nullptr);
      continue;
    }
    ASSERT_TRUE(op->Ends);
    EXPECT_EQ(op->Ends->mkeys->mRule, list->mkeys->mRule);  // the rule of the opener's list
    ASSERT_EQ(op->Ends->count(), 1);
    auto term = As<UserDatum>(op->Ends->Item(0));
    EXPECT_EQ(U8(term->Name()), w.ends);
    ASSERT_TRUE(term->value.IsInt16());
    EXPECT_EQ(term->value.int16(), w.endsValue);
    EXPECT_EQ(term->value.int16(), op->PrioAlt);
    EXPECT_EQ(term->DefLocation, kPath);
  }
  struct Count {
    const char16_t* list;
    std::int32_t rows;
  } counts[] = {{u"Symbols", 4},  {u"EOLs", 2},    {u"Blocks", 1},  {u"ExtendLines", 1},
                {u"MultiOps", 1}, {u"void", 0},    {u"prefix", 10}, {u"value", 11},
                {u"suffix", 28},  {u"binary", 11}, {u"trinary", 0}};
  // Rules out rows beyond the golden ones. For binary, five earlier rows and six golden ones make
  // 11; for suffix, 26 and two make 28.
  for (const auto& c : counts) EXPECT_EQ(ListOf(*flavor, c.list)->count(), c.rows) << U8(c.list);
  EXPECT_EQ(flavor->EOFs->count(), 0);
  EXPECT_TRUE(rp.boxes.empty());
}

TEST_F(Built6502, FunctionDirectiveAndPsudoOpRows) {
  auto functions = As<ScopeRoot>(Field(*flavor, u"Parameter")->Item(u"Functions"));
  // The doubled escapes in the Offset entry are intended to match: the stored text itself has a
  // backslash before each quote around arg0.
  struct Fn {
    const char* name;
    const char* value;
  } fns[] = {
      {"Offset", "__IDs.Segments[\\\"arg0\\\"].Offset"},
      {"High", "__f.and((arg0)/__f.Dec(256),__f.Dec(255))"},
      {"Low", "__f.and((arg0),__f.Dec(255))"},
      {".IsDef", "IsDef"},
      {".IsLabelDef", "IsLabelDef"},
  };
  const UserListRef& fl = functions->scope()->List();
  ASSERT_EQ(fl->count(), 5);
  for (std::int32_t i = 0; i < 5; ++i) {
    auto row = As<UserDatum>(fl->Item(i));
    EXPECT_EQ(U8(row->Name()), fns[i].name);
    // Show puts the kind of value in front of its content, so one comparison checks both; IsDef
    // has to come out as "Text:IsDef".
    EXPECT_EQ(test::Show(row->value), std::string("Text:") + fns[i].value);
    EXPECT_EQ(row->location, u"");
    EXPECT_EQ(row->DefLocation, kPath);
  }
  struct Op {
    const char* text;
    const char* role;
    const char* action;
  };
  const Op directives[] = {
      {"=", "Assign_Var", "__d.Assign_Var(__id,arg0)"},
      {".EQU", "Assign_Label", "__d.Assign_Label(__id,arg0)"},
      {"*", "Assign_PsudoPC_Ind", "__d.Assign_PsudoPC(__id,arg0)"},
      {".ORG", "Assign_Seg_PC", "__d.Assign_Seg_Offset(__id,arg0); __d.Assign_PsudoPC(arg0)"},
      {"TEXTEQU", "Assign_MiniMac", "__d.Assign_MiniMac(__id,arg0)"},
  };
  const Op psudoOps[] = {
      {".BYTE", "Gen_U8", "__g.U8(list0)"},
      {".WORD", "Gen_U16", "__g.U16(list0)"},
      {".DSB", "MultiGen_U8", "if(isvoid(arg1),__d.Assign_Seg_Offset(__s.Segment.Offset+arg0))"},
  };
  // In these rows the role is kept in location, and the action must appear both as the current
  // value and as DefValue. A failed ASSERT leaves only this lambda, so the PsudoOps are still
  // checked when the Directives fail.
  auto check = [&](const char16_t* treeName, const Op* first, size_t n) {
    SCOPED_TRACE(U8(treeName));
    auto tree = As<ScopeRoot>(Field(*flavor, u"Operation")->Item(treeName));
    const UserListRef& list = tree->scope()->List();
    ASSERT_EQ(list->count(), static_cast<std::int32_t>(n));
    for (size_t i = 0; i < n; ++i) {
      auto row = As<UserDatum>(list->Item(static_cast<std::int32_t>(i)));
      EXPECT_EQ(U8(row->Name()), first[i].text);
      EXPECT_EQ(U8(row->location), first[i].role);
      EXPECT_EQ(test::Show(row->value), std::string("Text:") + first[i].action);
      EXPECT_EQ(test::Show(row->DefValue), std::string("Text:") + first[i].action);
      EXPECT_EQ(row->DefLocation, kPath);
    }
  };
  check(u"Directives", directives, std::size(directives));
  check(u"PsudoOps", psudoOps, std::size(psudoOps));
}

// The cases probe the split between characters allowed anywhere after the start and those allowed
// first. A label takes digits only after its first character, so a_b_1 is valid and 1a is not. For
// a directive "=" may open the name or be all of it, but X= is refused.
TEST_F(Built6502, NameRulesAfterTheAdditions) {
  auto rule = [&](const char16_t* list, const char16_t* key) { return test::RuleOf(*flavor, list, key); };
  struct Case {
    const char16_t* list;
    const char16_t* key;
    const char16_t* name;
    Truth valid;
  } cases[] = {
      {u"Identifier", u"Label", u"_start", True},  {u"Identifier", u"Label", u"a_b_1", True},
      {u"Identifier", u"Label", u"_", True},       {u"Identifier", u"Label", u"1a", False},
      {u"Identifier", u"Label", u".a", False},     {u"Identifier", u"Variable", u"_v", True},
      {u"Identifier", u"Function", u"_f", True},   {u"Identifier", u"Segment", u"_s", True},
      {u"Identifier", u"Scope", u"_s", True},      {u"Identifier", u"MiniMac", u"_m_", True},
      {u"Operation", u"Macro", u"_m", True},       {u"Operation", u"Structure", u"s_", True},
      {u"Parameter", u"Functions", u"_f", True},   {u"Parameter", u"Functions", u".IsDef", True},
      {u"Operation", u"Directives", u".X", True},  {u"Operation", u"Directives", u"=", True},
      {u"Operation", u"Directives", u"*", True},   {u"Operation", u"Directives", u"#X", True},
      {u"Operation", u"Directives", u"X=", False}, {u"Operation", u"Directives", u"_x", False},
      {u"Operation", u"PsudoOps", u".X", True},    {u"Operation", u"PsudoOps", u"=", False},
      {u"Operation", u"PsudoOps", u"*", False},    {u"Operation", u"PsudoOps", u"X.", False},
      {u"Identifier", u"Commands", u"_x", False},
  };
  for (const auto& c : cases) {
    NameRuleRef r = rule(c.list, c.key);
    ASSERT_TRUE(r) << U8(c.key);
    EXPECT_EQ(r->IsNameValid(c.name), c.valid) << U8(c.key) << " " << U8(c.name);
  }
  EXPECT_EQ(rule(u"Identifier", u"Label")->ExtraChars, u"0123456789_");
  EXPECT_EQ(rule(u"Identifier", u"Label")->FirstExtra, u"_");
  // The strings are compared exactly, so the order and the repeated dot count here, although a
  // repeat makes no difference to which names are valid.
  EXPECT_EQ(rule(u"Operation", u"Directives")->FirstExtra, u".#.*=");
  EXPECT_EQ(rule(u"Operation", u"PsudoOps")->FirstExtra, u".#.");
  EXPECT_EQ(rule(u"Parameter", u"Functions")->FirstExtra, u".#_");
}

// The list searched decides the meaning of a text: "^" is Bank_Byte as a prefix but Bitwise_Xor as
// a binary operator, and "*" has a third role among the directives. "0X" also shows that operator
// look-ups fold case, since the stored row is "0x".
TEST_F(Built6502, SameTextInSeveralLists) {
  struct Case {
    const char16_t* list;
    const char16_t* text;
    const char* role;
  } cases[] = {
      {u"prefix", u"^", "Bank_Byte"},      {u"binary", u"^", "Bitwise_Xor"},
      {u"prefix", u"%", "Radix_Prefix_2"}, {u"binary", u"%", "Modulus"},
      {u"prefix", u"-", "Negate"},         {u"binary", u"-", "Subtract"},
      {u"value", u"*", "CPU_PC"},          {u"binary", u"*", "Multiply"},
      {u"binary", u"=", "Equal"},          {u"prefix", u"0X", "Radix_Prefix_16"},
  };
  for (const auto& c : cases) {
    auto op = As<UserOperator>(OperatorScope(*flavor, c.list)->Item(c.text));
    ASSERT_TRUE(op) << U8(c.text);
    EXPECT_EQ(U8(op->location), c.role) << U8(c.list) << " " << U8(c.text);
  }
  auto directives = As<ScopeRoot>(Field(*flavor, u"Operation")->Item(u"Directives"));
  EXPECT_EQ(As<UserDatum>(directives->root->List()->Item(u"*"))->location, u"Assign_PsudoPC_Ind");
  EXPECT_EQ(As<UserDatum>(directives->root->List()->Item(u"="))->location, u"Assign_Var");
}

// The scanner copies every row into a list of its own and releases that list
// at the end of a run; the flavor's terminator lists must survive it.
TEST_F(Built6502, ReleasingCopiesKeepsTheFlavorsEndsLists) {
  std::vector<UserOperatorRef> openers;
  for (const char16_t* name : {u"Symbols", u"Blocks", u"prefix"}) {
    for (const UserOperatorRef& op : test::Operators(ListOf(*flavor, name))) {
      if (op->Ends) openers.push_back(op);
    }
  }
  // Without this count the loops below could pass by running over too few openers. The quote
  // opener is the one prefix row that comes before the golden ones.
  ASSERT_EQ(openers.size(), 6u);  // '"', '{', '.(', '/*', '(', '['
  auto copies = std::make_shared<UserList>();
  copies->Init(std::make_shared<NameRule>(), nullptr, False);
  for (const UserOperatorRef& op : openers) {
    auto copy = std::make_shared<UserOperator>();
    // The copy takes over the opener's values, and it is the copy, not the opener, that goes into
    // the list to be released.
    copy->LetValue(*op);
    ASSERT_GE(copies->Add(copy, True), 0);
  }
  // Release runs while the list still exists, and reset then drops this test's reference to it, so
  // both steps of the teardown are over before the originals are examined.
  copies->Release();
  copies.reset();
  for (const UserOperatorRef& op : openers) {
    // If releasing the copies had emptied a list that the flavor's own operators still use, its
    // count would be 0 here. The value is read as well, so a terminator that remained but lost its
    // content would also be noticed.
    ASSERT_EQ(op->Ends->count(), 1) << U8(op->Name());
    EXPECT_EQ(op->Ends->Item(0)->GetValue().int16(), op->PrioAlt);
  }
  EXPECT_TRUE(rp.boxes.empty());
}

}  // namespace
}  // namespace kl
