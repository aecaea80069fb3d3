// The documented NMOS 6502: registers, addressing-mode patterns, mnemonics
// with their opcode patterns and the opcode byte templates, then the 6502
// syntax added to the CPU's Default flavor.
#include "defs/cpu6502.h"

#include <string_view>

#include "core/kl_utility.h"
#include "core/platform.h"
#include "core/scope_tree.h"
#include "core/user_datum.h"
#include "defs/meta_flavor.h"
#include "defs/operator_rows.h"

namespace kl {

namespace {

using rows::OperatorRow;

// A register name and its number; two names may share one number.
struct RegisterRow {
  TextView name;
  Int16 value;
};

// The positions of A, X and Y equal their values, so Registers[1] in a mode pattern is X by either
// reading. Acc is a second name for 0 and stands last, where it shifts none of them.
constexpr RegisterRow kRegisters[] = {{u"A", 0}, {u"X", 1}, {u"Y", 2}, {u"Acc", 0}};

// name, stored ModePattern, instruction length of the mode.
struct ModeRow {
  TextView name;
  TextView pattern;
  // One opcode byte plus the operand: 1 without operand bytes, 2 for a u8 or s8 operand, 3 for a
  // u16.
  std::int32_t size;
};

// The names here are the mode half of the entries in kMnemonics and kOpcodes, matched without
// regard to case. A mode used there but absent here would leave OpcodeTemplate with a size of 0,
// so new modes must be entered here as well. V has an empty pattern because nothing follows the
// mnemonic, while Acc expects the register to be written out.
constexpr ModeRow kAdrsModes[] = {
    {u"IX", u"\"(\" adrs.u8 \",\" Registers[1] \")\"", 2},
    {u"Z", u"adrs.u8", 2},
    {u"N", u"\"#\" val.u8", 2},
    {u"A", u"adrs.u16", 3},
    {u"IY", u"\"(\" adrs.u8 \")\" \",\" Registers[2]", 2},
    {u"ZX", u"adrs.u8 \",\" Registers[1]", 2},
    {u"AY", u"adrs.u16 \",\" Registers[2]", 3},
    {u"AX", u"adrs.u16 \",\" Registers[1]", 3},
    {u"V", u"", 1},
    {u"ZY", u"adrs.u8 \",\" Registers[2]", 2},
    {u"Acc", u"Registers[0]", 1},
    {u"I", u"\"(\" adrs.u16 \")\"", 3},
    {u"R", u"rel.s8", 2},
};

// A mnemonic in root order: either its mode rows ("name=OpcodePattern", blank
// separated, in stored order) or, without operand, its opcode byte.
struct MnemonicRow {
  TextView name;
  TextView modes;
  // Holds the single byte of an instruction without operand, or kHasModes when the opcodes are in
  // the mode rows.
  std::int32_t opcode;
};

// Lies outside the byte range on purpose of the test against it: 0 could not mark "has modes",
// since it is the opcode of BRK.
constexpr std::int32_t kHasModes = -1;

// Each mode pattern starts with "$" and two hex digits, which OpcodeTemplate cuts out by position,
// so that form must be kept. Branches subtract 2 because the processor counts from the next
// instruction: a target 16 bytes past the start of the branch is stored as 14. The shifts and
// rotates list both V and ACC with one opcode, so they can be written with or without the
// register.
constexpr MnemonicRow kMnemonics[] = {
    {u"ORA", u"IX=$01,v0 Z=$05,v0 N=$09,v0 A=$0d,v0 IY=$11,v0 ZX=$15,v0 AY=$19,v0 AX=$1d,v0", kHasModes},
    {u"ASL", u"Z=$06,v0 V=$0a ACC=$0a A=$0e,v0 ZX=$16,v0 AX=$1e,v0", kHasModes},
    {u"AND", u"IX=$21,v0 Z=$25,v0 N=$29,v0 A=$2d,v0 IY=$31,v0 ZX=$35,v0 AY=$39,v0 AX=$3d,v0", kHasModes},
    {u"ROL", u"Z=$26,v0 V=$2a ACC=$2a A=$2e,v0 ZX=$36,v0 AX=$3e,v0", kHasModes},
    {u"EOR", u"IX=$41,v0 Z=$45,v0 N=$49,v0 A=$4d,v0 IY=$51,v0 ZX=$55,v0 AY=$59,v0 AX=$5d,v0", kHasModes},
    {u"LSR", u"Z=$46,v0 V=$4a ACC=$4a A=$4e,v0 ZX=$56,v0 AX=$5e,v0", kHasModes},
    {u"ADC", u"IX=$61,v0 Z=$65,v0 N=$69,v0 A=$6d,v0 IY=$71,v0 ZX=$75,v0 AY=$79,v0 AX=$7d,v0", kHasModes},
    {u"ROR", u"Z=$66,v0 V=$6a ACC=$6a A=$6e,v0 ZX=$76,v0 AX=$7e,v0", kHasModes},
    {u"STY", u"Z=$84,v0 A=$8c,v0 ZX=$94,v0", kHasModes},
    {u"STA", u"IX=$81,v0 Z=$85,v0 A=$8d,v0 IY=$91,v0 ZX=$95,v0 AY=$99,v0 AX=$9d,v0", kHasModes},
    {u"STX", u"Z=$86,v0 A=$8e,v0 ZY=$96,v0", kHasModes},
    {u"LDY", u"N=$a0,v0 Z=$a4,v0 A=$ac,v0 ZX=$b4,v0 AX=$bc,v0", kHasModes},
    {u"LDA", u"IX=$a1,v0 Z=$a5,v0 N=$a9,v0 A=$ad,v0 IY=$b1,v0 ZX=$b5,v0 AY=$b9,v0 AX=$bd,v0", kHasModes},
    {u"LDX", u"N=$a2,v0 Z=$a6,v0 A=$ae,v0 ZY=$b6,v0 AY=$be,v0", kHasModes},
    {u"CMP", u"IX=$c1,v0 Z=$c5,v0 N=$c9,v0 A=$cd,v0 IY=$d1,v0 ZX=$d5,v0 AY=$d9,v0 AX=$dd,v0", kHasModes},
    {u"DEC", u"Z=$c6,v0 A=$ce,v0 ZX=$d6,v0 AX=$de,v0", kHasModes},
    {u"SBC", u"IX=$e1,v0 Z=$e5,v0 N=$e9,v0 A=$ed,v0 IY=$f1,v0 ZX=$f5,v0 AY=$f9,v0 AX=$fd,v0", kHasModes},
    {u"INC", u"Z=$e6,v0 A=$ee,v0 ZX=$f6,v0 AX=$fe,v0", kHasModes},
    {u"BPL", u"R=$10,v0-$02", kHasModes},
    {u"BMI", u"R=$30,v0-$02", kHasModes},
    {u"BVC", u"R=$50,v0-$02", kHasModes},
    {u"BVS", u"R=$70,v0-$02", kHasModes},
    {u"BCC", u"R=$90,v0-$02", kHasModes},
    {u"BCS", u"R=$b0,v0-$02", kHasModes},
    {u"BNE", u"R=$d0,v0-$02", kHasModes},
    {u"BEQ", u"R=$f0,v0-$02", kHasModes},
    {u"CLC", u"", 0x18},
    {u"SEC", u"", 0x38},
    {u"CLI", u"", 0x58},
    {u"SEI", u"", 0x78},
    {u"CLV", u"", 0xB8},
    {u"CLD", u"", 0xD8},
    {u"SED", u"", 0xF8},
    {u"BRK", u"", 0x00},
    {u"PHP", u"", 0x08},
    {u"JSR", u"A=$20,v0", kHasModes},
    {u"PLP", u"", 0x28},
    {u"BIT", u"Z=$24,v0 A=$2c,v0", kHasModes},
    {u"RTI", u"", 0x40},
    {u"PHA", u"", 0x48},
    {u"JMP", u"A=$4c,v0 I=$6c,v0", kHasModes},
    {u"RTS", u"", 0x60},
    {u"PLA", u"", 0x68},
    {u"DEY", u"", 0x88},
    {u"TXA", u"", 0x8A},
    {u"TYA", u"", 0x98},
    {u"TXS", u"", 0x9A},
    {u"TAY", u"", 0xA8},
    {u"TAX", u"", 0xAA},
    {u"TSX", u"", 0xBA},
    {u"CPY", u"N=$c0,v0 Z=$c4,v0 A=$cc,v0", kHasModes},
    {u"INY", u"", 0xC8},
    {u"DEX", u"", 0xCA},
    {u"CPX", u"N=$e0,v0 Z=$e4,v0 A=$ec,v0", kHasModes},
    {u"INX", u"", 0xE8},
    {u"NOP", u"", 0xEA},
};

// Opcodes row names in stored order; each row holds the opcode of that
// mnemonic and mode followed by zero bytes up to the mode's length.
constexpr TextView kOpcodes[] = {
    u"ora.ix",  u"ora.z",   u"ora.n",  u"ora.a",  u"ora.iy", u"ora.zx",  u"ora.ay",  u"ora.ax", u"asl.z",
    u"asl.acc", u"asl.v",   u"asl.a",  u"asl.zx", u"asl.ax", u"and.ix",  u"and.z",   u"and.n",  u"and.a",
    u"and.iy",  u"and.zx",  u"and.ay", u"and.ax", u"rol.z",  u"rol.acc", u"rol.v",   u"rol.a",  u"rol.zx",
    u"rol.ax",  u"eor.ix",  u"eor.z",  u"eor.n",  u"eor.a",  u"eor.iy",  u"eor.zx",  u"eor.ay", u"eor.ax",
    u"lsr.z",   u"lsr.acc", u"lsr.v",  u"lsr.a",  u"lsr.zx", u"lsr.ax",  u"adc.ix",  u"adc.z",  u"adc.n",
    u"adc.a",   u"adc.iy",  u"adc.zx", u"adc.ay", u"adc.ax", u"ror.z",   u"ror.acc", u"ror.v",  u"ror.a",
    u"ror.zx",  u"ror.ax",  u"sty.z",  u"sty.a",  u"sty.zx", u"sta.ix",  u"sta.z",   u"sta.a",  u"sta.iy",
    u"sta.zx",  u"sta.ay",  u"sta.ax", u"stx.z",  u"stx.a",  u"stx.zy",  u"ldy.n",   u"ldy.z",  u"ldy.a",
    u"ldy.zx",  u"ldy.ax",  u"lda.ix", u"lda.z",  u"lda.n",  u"lda.a",   u"lda.iy",  u"lda.zx", u"lda.ay",
    u"lda.ax",  u"ldx.n",   u"ldx.z",  u"ldx.a",  u"ldx.zy", u"ldx.ay",  u"cmp.ix",  u"cmp.z",  u"cmp.n",
    u"cmp.a",   u"cmp.iy",  u"cmp.zx", u"cmp.ay", u"cmp.ax", u"dec.z",   u"dec.a",   u"dec.zx", u"dec.ax",
    u"sbc.ix",  u"sbc.z",   u"sbc.n",  u"sbc.a",  u"sbc.iy", u"sbc.zx",  u"sbc.ay",  u"sbc.ax", u"inc.z",
    u"inc.a",   u"inc.zx",  u"inc.ax", u"BPL.R",  u"BMI.R",  u"BVC.R",   u"BVS.R",   u"BCC.R",  u"BCS.R",
    u"BNE.R",   u"BEQ.R",   u"CLC.V",  u"SEC.V",  u"CLI.v",  u"SEI.v",   u"CLV.v",   u"CLD.v",  u"SED.v",
    u"BRK.v",   u"PHP.v",   u"JSR.a",  u"PLP.v",  u"bit.z",  u"bit.a",   u"RTI.v",   u"PHA.v",  u"jmp.a",
    u"jmp.i",   u"RTS.v",   u"PLA.v",  u"DEY.v",  u"TXA.v",  u"TYA.v",   u"TXS.v",   u"TAY.v",  u"TAX.v",
    u"TSX.v",   u"INY.v",   u"DEX.v",  u"cpy.n",  u"cpy.z",  u"cpy.a",   u"INX.v",   u"NOP.v",  u"cpx.n",
    u"cpx.z",   u"cpx.a",
};

// # Text, List, RoleTag, ActionText, Priority, PrioAlt, OpType, ModeMask, NewMode, Transform, Ends.
// clang-format off
constexpr OperatorRow kOperators[] = {
    {u"{", u"Symbols", u"Scope_Begin", u"", 68, 2, 1, 1, 0, u"", u"}", false},
    {u"}", u"Symbols", u"Scope_End", u"", 2, 2, 1, 1, 0, u"", u"", false},
    {u".(", u"Symbols", u"Scope_Begin", u"", 68, 2, 1, 1, 0, u"", u".)", false},
    {u".)", u"Symbols", u"Scope_End", u"", 2, 2, 1, 1, 0, u"", u"", false},
    {u"//", u"EOLs", u"Comment_EOL", u"let(mode,1)", 5, 5, 1, 1, 0, u"", u"", false},
    {u";", u"EOLs", u"Comment_Multi", u"let(mode,1)", 7, 7, 1, 1, 0, u"", u"", false},
    {u"/*", u"Blocks", u"Comment_Begin", u"let(mode,1)", 74, 1, 1, 1, 4, u"", u"*/", false},
    {u"\\", u"ExtendLines", u"Extend_Line", u"", 74, 74, 1, 5, 0, u"", u"", false},
    {u":", u"MultiOps", u"Multi_Op", u"abort", 6, 6, 1, 5, 0, u"", u"", false},
    {u"(", u"Prefix", u"Eval_Begin", u"", 68, 8, 2, 1, 0, u"", u")", false},
    {u"[", u"Prefix", u"Eval_Begin", u"", 68, 8, 2, 1, 0, u"", u"]", false},
    {u"%", u"Prefix", u"Radix_Prefix_2", u"let(v0,nval(v0,2)))", 63, 63, 2, 1, 3, u"if(ge(eval.userRadix,0),error,let(eval.userRadix,16))", u"", false},
    {u"$", u"Prefix", u"Radix_Prefix_16", u"let(v0,nval(v0,16)))", 63, 63, 2, 1, 3, u"if(ge(eval.userRadix,0),error,let(eval.userRadix,16))", u"", false},
    {u"0x", u"Prefix", u"Radix_Prefix_16", u"let(v0,nval(v0,16)))", 63, 63, 2, 1, 3, u"if(ge(eval.userRadix,0),error,let(eval.userRadix,16))", u"", false},
    {u"-", u"Prefix", u"Negate", u"let(v0,sub(0,v1));popv1", 46, 46, 2, 1, 0, u"", u"", false},
    {u"<", u"Prefix", u"Low_Byte", u"let(v0,and(v0,255))", 46, 46, 2, 1, 0, u"", u"", false},
    {u">", u"Prefix", u"High_Byte", u"let(v0,and(shr(v0,8),255))", 46, 46, 2, 1, 0, u"", u"", false},
    {u"^", u"Prefix", u"Bank_Byte", u"let(v0,and(shr(v0,16),255))", 46, 46, 2, 1, 0, u"", u"", false},
    {u"*", u"Value", u"CPU_PC", u"v.push(__s.Segment.VirtualPC))", 54, 54, 3, 1, 0, u"", u"", false},
    {u")", u"Suffix", u"Eval_End", u"", 8, 8, 4, 1, 0, u"if(ne(q0.name,\"(\"),error)", u"", false},
    {u"]", u"Suffix", u"Eval_End", u"", 8, 8, 4, 1, 0, u"if(ne(q0.name,\"[\"),error)", u"", false},
    {u"&", u"Binary", u"Bitwise_And", u"let(v0,and(v2,v1));popv;popv;pushv0", 28, 28, 5, 1, 0, u"", u"", false},
    {u"^", u"Binary", u"Bitwise_Xor", u"let(v0,xor(v2,v1));popv;popv;pushv0", 26, 26, 5, 1, 0, u"", u"", false},
    {u"=", u"Binary", u"Equal", u"let(v0,not(bool(sub(v2,v1))));pop v1;pop v1", 32, 32, 5, 1, 0, u"", u"", false},
    {u"<>", u"Binary", u"Not_Equal", u"let(v0,bool(sub(v2,v1)));pop v1;pop v1", 32, 32, 5, 1, 0, u"", u"", false},
    {u"<<", u"Binary", u"Shift_Left", u"let(\?\?\?);pop v1;pop v1", 36, 36, 5, 1, 0, u"", u"", false},
    {u"%", u"Binary", u"Modulus", u"let(v0,fdiv(v2,v1));let(v0,mult(v1,sub(v0,floor(v0))));pop v1;pop v1", 42, 42, 5, 1, 0, u"", u"", false},
};
// clang-format on

struct FunctionRow {
  TextView name;
  TextView value;
  // Passed to Add as its Meta argument, which goes into the name check; the two names with a
  // leading dot set it.
  Truth meta;
};

// The values are expression texts in which arg0 is the argument. Low masks with 255, so $1234
// gives $34; High divides by 256 before the same mask.
constexpr FunctionRow kFunctions[] = {
    {u"Offset", u"__IDs.Segments[\\\"arg0\\\"].Offset", False},
    {u"High", u"__f.and((arg0)/__f.Dec(256),__f.Dec(255))", False},
    {u"Low", u"__f.and((arg0),__f.Dec(255))", False},
    {u".IsDef", u"IsDef", True},
    {u".IsLabelDef", u"IsLabelDef", True},
};

// Names such as "=", "*" and ".EQU" begin with characters that are not letters. AddSyntax
// therefore passes ".*=" as extra first characters for this tree, and a directive with another
// such first character needs that string extended too.
constexpr rows::PsudoOpRow kDirectives[] = {
    {u"=", u"Assign_Var", u"__d.Assign_Var(__id,arg0)"},
    {u".EQU", u"Assign_Label", u"__d.Assign_Label(__id,arg0)"},
    {u"*", u"Assign_PsudoPC_Ind", u"__d.Assign_PsudoPC(__id,arg0)"},
    {u".ORG", u"Assign_Seg_PC", u"__d.Assign_Seg_Offset(__id,arg0); __d.Assign_PsudoPC(arg0)"},
    {u"TEXTEQU", u"Assign_MiniMac", u"__d.Assign_MiniMac(__id,arg0)"},
};

// All of these begin with a dot, the one extra first character AddSyntax grants to their tree.
constexpr rows::PsudoOpRow kPsudoOps[] = {
    {u".BYTE", u"Gen_U8", u"__g.U8(list0)"},
    {u".WORD", u"Gen_U16", u"__g.U16(list0)"},
    {u".DSB", u"MultiGen_U8", u"if(isvoid(arg1),__d.Assign_Seg_Offset(__s.Segment.Offset+arg0))"},
};

// Settings entries whose name rule takes "_" in every position.
struct RuleRef {
  bool fromParameter;  // the rule of the "Functions" tree
  TextView list;       // "Identifier" or "Operation"
  TextView key;
};

// AddSyntax looks up each key in the named list. An entry may be a rule itself or a tree that owns
// one, as with "Functions"; RuleOf accepts both.
constexpr RuleRef kUnderscoreRules[] = {
    {false, u"Identifier", u"Label"},    {false, u"Identifier", u"Variable"},
    {false, u"Identifier", u"Function"}, {false, u"Identifier", u"Segment"},
    {false, u"Identifier", u"Scope"},    {false, u"Identifier", u"MiniMac"},
    {false, u"Operation", u"Macro"},     {false, u"Operation", u"Structure"},
    {true, u"Parameter", u"Functions"},
};

// ---- tables ----

UserDatumRef Row(TextView name, Datum value, const Text& loc) {
  auto row = std::make_shared<UserDatum>();
  // The location becomes the row's definition place, which sets built-in rows apart from those
  // defined in user source.
  row->Define(Text(name), std::move(value), loc);
  return row;
}

// The CPU's tree in `member`, made when empty; nullptr after "No root scope!".
ScopeRootRef TableTree(ScopeRootRef& member, TextView name, std::int32_t labelType, TextView extraChars) {
  // A tree that already exists keeps its rule and its rows; only its current scope is put back to
  // the root.
  if (!member) {
    member = std::make_shared<ScopeRoot>();
    auto rule = std::make_shared<NameRule>();
    rule->labelType = labelType;
    rule->labelCase = 1;
    rule->ExtraChars = Text(extraChars);
    member->Init(Text(name), rule, nullptr);
  }
  if (!member->root) {
    MsgBox(u"No root scope!");
    return nullptr;
  }
  // Callers add their rows through scope(), so it has to point at the root before the tree is
  // handed out.
  member->SetScope(member->root);
  return member;
}

// Calls f(modeName, pattern) for every "name=pattern" of a mnemonic's modes.
template <class F>
void ForEachMode(TextView modes, F f) {
  // Takes one item per turn: from "Z=$06,v0 V=$0a" the first call gets "Z" and "$06,v0", then the
  // item and its blank are cut off and "V" with "$0a" follows. Empty text makes no call, which is
  // what instructions without operand rely on.
  while (!modes.empty()) {
    // The last item has no blank behind it; the search then gives npos, which is clipped to the
    // length of the text.
    const size_t end = std::min(modes.find(u' '), modes.size());
    const TextView item = modes.substr(0, end);
    const size_t eq = item.find(u'=');
    f(item.substr(0, eq), item.substr(eq + 1));
    // Clipped again, because behind the last item there is no blank to skip and cutting more than
    // the text holds is undefined.
    modes.remove_prefix(std::min(end + 1, modes.size()));
  }
}

// Reads hex digits of either case from left to right: "0d" gives 0, then 0 * 16 + 13 = 13. Another
// character would still multiply by 16 and add nothing, so callers pass digits only.
std::int32_t HexByte(TextView digits) {
  std::int32_t v = 0;
  for (char16_t c : digits) {
    v *= 16;
    if (c >= u'0' && c <= u'9') v += c - u'0';
    if (c >= u'a' && c <= u'f') v += c - u'a' + 10;
    if (c >= u'A' && c <= u'F') v += c - u'A' + 10;
  }
  return v;
}

// The byte template of an Opcodes row name ("mnemonic.mode"), from the tables above.
Datum OpcodeTemplate(TextView rowName) {
  // Splits the row name at the dot, takes the length from the mode table and the opcode from the
  // mnemonic table. "ora.a" finds size 3 and $0d, so the template is $0d followed by two zero
  // bytes.
  const size_t dot = rowName.find(u'.');
  const TextView mnemonic = rowName.substr(0, dot);
  const TextView mode = rowName.substr(dot + 1);
  std::int32_t size = 0;
  for (const ModeRow& m : kAdrsModes) {
    // Case is ignored because the row names mix "ora.acc", "BPL.R" and "CLI.v". The whole name
    // must match, so "a" finds A and not Acc or AX.
    if (EqualsNoCase(m.name, mode)) size = m.size;
  }
  // Remains -1 when no table row matches, so each name in kOpcodes needs its counterpart in
  // kMnemonics.
  std::int32_t opcode = -1;
  for (const MnemonicRow& m : kMnemonics) {
    if (!EqualsNoCase(m.name, mnemonic)) continue;
    // An instruction without operand gives its byte directly, and its empty mode text makes the
    // search below a no-op: "CLC.V" ends as the single byte $18.
    if (m.opcode != kHasModes) opcode = m.opcode;
    ForEachMode(m.modes, [&](TextView name, TextView pattern) {
      // Skips the "$" and reads two digits; what follows them is for the operand, so "$10,v0-$02"
      // gives $10.
      if (EqualsNoCase(name, mode)) opcode = HexByte(pattern.substr(1, 2));
    });
  }
  return MakeBytes(size, opcode, FitUnsigned);
}

bool BuildTables(CPU& cpu, const Text& loc) {
  CPUid& set = *cpu.CPUset;

  // Here and for the other three tables the tree is made on demand and filled at its root. A
  // missing root ends the build, and the tables made so far stay in the CPU.
  ScopeRootRef registers = TableTree(set.Registers, u"Registers", ltRegisters, u"");
  if (!registers) return false;
  for (const RegisterRow& r : kRegisters)
    registers->scope()->List()->Add(Row(r.name, Datum::Integer(r.value), loc));

  ScopeRootRef modes = TableTree(set.AdrsModes, u"AdrsModes", ltAdrsModes, u"");
  if (!modes) return false;
  for (const ModeRow& m : kAdrsModes)
    modes->scope()->List()->Add(Row(m.name, Datum::FromText(Text(m.pattern)), loc));

  ScopeRootRef mnemonics = TableTree(set.Mnemonics, u"Mnemonics", ltMnemonics, u"");
  if (!mnemonics) return false;
  for (const MnemonicRow& m : kMnemonics) {
    // A mnemonic with modes leaves the current scope in its own child. Without this step the next
    // mnemonic would be nested inside it.
    mnemonics->SetScope(mnemonics->root);
    if (m.opcode != kHasModes) {
      // Without modes no child scope is needed: the row sits in the root list and carries its one
      // opcode byte as the value.
      mnemonics->scope()->List()->Add(Row(m.name, MakeBytes(1, m.opcode, FitUnsigned), loc));
      continue;
    }
    ScopeNodeRef here = mnemonics->scope();
    // The mnemonic becomes a child scope whose own row has a Null value; the opcode patterns go
    // into the child's list, one row per mode, so the same mode name can occur under many
    // mnemonics.
    mnemonics->SetScope(here ? here->MakeChild(Text(m.name), Row(m.name, Datum::Null(), loc), False)
                             : nullptr);
    const ScopeNodeRef& child = mnemonics->scope();
    if (!child) return false;
    ForEachMode(m.modes, [&](TextView name, TextView pattern) {
      child->List()->Add(Row(name, Datum::FromText(Text(pattern)), loc));
    });
  }
  // Leaves the tree at its root, whichever kind of mnemonic came last.
  mnemonics->SetScope(mnemonics->root);

  // The dot is an extra character here because the row names join mnemonic and mode, as in
  // "ora.ix".
  ScopeRootRef opcodes = TableTree(set.Opcodes, u"Opcodes", ltOpcodes, u".");
  if (!opcodes) return false;
  for (TextView name : kOpcodes) opcodes->scope()->List()->Add(Row(name, OpcodeTemplate(name), loc));
  return true;
}

// ---- flavor additions ----

NameRuleRef RuleOf(const ObjRef& entry) {
  // Gives the rule itself, or the one a tree owns, and nullptr for an entry that is neither;
  // AddSyntax skips such entries.
  if (auto rule = As<NameRule>(entry)) return rule;
  if (auto tree = As<ScopeRoot>(entry)) return tree->rule;
  return nullptr;
}

std::shared_ptr<MetaList> FieldList(const MetaFlavor& flavor, TextView name) {
  return As<MetaList>(flavor.Item(name));
}

// The list an operator row goes into: a settings list, or a child of the operator tree.
UserListRef TargetList(const MetaFlavor& flavor, TextView list, bool& inTree) {
  inTree = false;
  // The first group of names are plain lists kept in different places of the flavor. Each of these
  // returns leaves inTree false, which tells AddOperators to treat the row leniently.
  if (list == u"Symbols") return As<UserList>(flavor.scope ? flavor.scope->Item(list) : nullptr);
  if (list == u"EOLs" || list == u"Blocks")
    return As<UserList>(flavor.Comment ? flavor.Comment->Item(list) : nullptr);
  if (list == u"ExtendLines") return flavor.ExtendLines;
  if (list == u"MultiOps") return flavor.MultiOps;
  // Every other name is taken as a child of the "Operators" tree: Prefix, Value, Suffix and Binary
  // in kOperators. A misspelt list name also arrives here, finds no child and ends as nullptr,
  // which makes AddOperators fail.
  inTree = true;
  auto tree = As<ScopeRoot>(flavor.Parameter ? flavor.Parameter->Item(u"Operators") : nullptr);
  if (!tree || !tree->root) return nullptr;
  ScopeNodeRef child = tree->root->Child(list);
  return child ? child->List() : nullptr;
}

bool AddOperators(const MetaFlavor& flavor, const Text& loc) {
  for (const OperatorRow& row : kOperators) {
    bool inTree = false;
    UserListRef target = TargetList(flavor, row.list, inTree);
    if (!target) return false;
    // The target must be initialised by now, since its key set supplies the rule under which end
    // marks such as "}" are named.
    const NameRuleRef& rule = target->mkeys->mRule;
    const Text text(row.text);
    Truth defined = False;
    if (!inTree) {
      // Scope marks, comments, continuation, separator: results not examined.
      auto op = rows::DefineRow(row, text, loc, nullptr, defined);
      target->Add(op, False);
      // The end marks are attached after the Add; the list refers to the same object, so they are
      // seen through it as well.
      if (!row.ends.empty()) op->Ends = rows::NewEndsList(rule, row.ends, row.prioAlt, loc, False);
      continue;
    }
    UserListRef ends;
    // For tree operators the end marks are built first, because DefineRow takes them over. "("
    // gets ")" this way, and "[" gets "]".
    if (!row.ends.empty()) ends = rows::NewEndsList(rule, row.ends, row.prioAlt, loc, True);
    auto op = rows::DefineRow(row, text, loc, std::move(ends), defined);
    // Unlike the plain lists, an operator in the tree must be defined and accepted. One refusal
    // stops the run, and the rows before it stay in place.
    if (defined != True) return false;
    if (target->Add(op, True) < 0) return false;
  }
  return true;
}

bool AddPsudoOps(const ScopeRootRef& tree, TextView firstExtra, std::span<const rows::PsudoOpRow> list,
                 const Text& loc) {
  if (!tree || !tree->rule || !tree->scope()) return false;
  // Has to precede the rows, whose names are checked against this rule when they are added. The
  // characters are appended, so those the flavor already allows remain.
  tree->rule->FirstExtra += firstExtra;
  return rows::AddPsudoOpRows(tree->scope()->List(), list, loc);
}

bool AddSyntax(const MetaFlavor& flavor, const Text& loc) {
  for (const RuleRef& r : kUnderscoreRules) {
    auto list = FieldList(flavor, r.list);
    NameRuleRef rule = list ? RuleOf(list->Item(r.key)) : nullptr;
    // A missing rule is passed over, whereas the missing lists and trees further down make the
    // whole call fail.
    if (!rule) continue;
    // ExtraChars and FirstExtra together cover all positions, so both "my_var" and "_loop" become
    // valid names.
    rule->ExtraChars += u"_";
    rule->FirstExtra += u"_";
  }
  if (!AddOperators(flavor, loc)) return false;

  auto parameter = FieldList(flavor, u"Parameter");
  auto functions = As<ScopeRoot>(parameter ? parameter->Item(u"Functions") : nullptr);
  if (!functions || !functions->scope()) return false;
  for (const FunctionRow& f : kFunctions) {
    // A negative result means the name was invalid or already present, and the syntax is then
    // reported as failed.
    if (functions->scope()->List()->Add(Row(f.name, Datum::FromText(Text(f.value)), loc), f.meta) < 0) {
      return false;
    }
  }

  auto operation = FieldList(flavor, u"Operation");
  if (!operation) return false;
  // The pseudo-ops are added only if the directives went in, as the second call is not made after
  // a failure.
  return AddPsudoOps(As<ScopeRoot>(operation->Item(u"Directives")), u".*=", kDirectives, loc) &&
         AddPsudoOps(As<ScopeRoot>(operation->Item(u"PsudoOps")), u".", kPsudoOps, loc);
}

}  // namespace

Truth Init6502(CPU& aCPU) {
  // Addresses take two bytes with the low one first: $1234 is stored as $34, $12.
  if (aCPU.AddressSize8) aCPU.AddressSize8->SetValue(Datum::Integer(2));
  if (aCPU.BigEndian) aCPU.BigEndian->SetValue(Datum::TruthValue(False));
  const Text loc(kMetaPath6502);
  // The tables must be complete before InitFlavor, which registers the trees present at that
  // moment.
  if (!aCPU.CPUset || !BuildTables(aCPU, loc)) return False;
  const std::int32_t index = aCPU.InitFlavor();
  if (index < 0) return False;
  // InitFlavor gives only an index, so the flavor is fetched back from the list. It must exist
  // before AddSyntax, which extends the lists and rules the flavor already has.
  auto flavor = As<MetaFlavor>(aCPU.flavors->Item(index));
  if (!flavor) return False;
  // On failure the tables and the partly extended flavor remain in the CPU; the caller learns of
  // it only through the result.
  return ToTruth(AddSyntax(*flavor, loc));
}

}  // namespace kl
