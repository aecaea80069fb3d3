// Reference data of the documented NMOS 6502, typed from the published
// instruction set (not derived from the table builder): the 151 opcodes with
// their mnemonic, addressing mode, opcode byte and instruction length.
// Shared by the table tests and the encoder tests.
#pragma once

#include <cstdint>
#include <string_view>

namespace kl::test::ref6502 {

// Scoped, but the using enum below brings the names into this namespace, so table rows can say
// Immediate without a prefix. A new mode also needs a case in RowName, or it gets an empty row
// name.
enum class Mode : std::uint8_t {
  Implied,
  Accumulator,
  Immediate,
  ZeroPage,
  ZeroPageX,
  ZeroPageY,
  Absolute,
  AbsoluteX,
  AbsoluteY,
  Indirect,
  IndexedIndirect,  // (zp,X)
  IndirectIndexed,  // (zp),Y
  Relative,
};

// A literal type whose text views point at string literals, which lets the whole table be a
// compile-time constant. Rows of one mnemonic stand together, but the mnemonics are not strictly
// sorted: BIT follows BVS. A search should scan and not bisect.
struct Opcode {
  // Upper case throughout, whereas the CPU dump shows opcode names such as "ora.a" next to
  // "BEQ.R". Matching the two needs a comparison that ignores case.
  std::string_view mnemonic;
  // Together with the mnemonic this identifies one row: JMP is 0x4C as Absolute and 0x6C as
  // Indirect.
  Mode mode;
  std::uint8_t opcode;
  // Counts the opcode byte as well as the operand and follows from the mode. Implied and
  // Accumulator take 1, Absolute, its indexed forms and Indirect take 3, and the others take 2.
  // LDA Absolute, for example, is 0xAD plus two address bytes.
  int length;
};

using enum Mode;

// clang-format off
inline constexpr Opcode kOpcodes[] = {
    {"ADC", Immediate, 0x69, 2}, {"ADC", ZeroPage, 0x65, 2}, {"ADC", ZeroPageX, 0x75, 2}, {"ADC", Absolute, 0x6D, 3},
    {"ADC", AbsoluteX, 0x7D, 3}, {"ADC", AbsoluteY, 0x79, 3}, {"ADC", IndexedIndirect, 0x61, 2}, {"ADC", IndirectIndexed, 0x71, 2},
    {"AND", Immediate, 0x29, 2}, {"AND", ZeroPage, 0x25, 2}, {"AND", ZeroPageX, 0x35, 2}, {"AND", Absolute, 0x2D, 3},
    {"AND", AbsoluteX, 0x3D, 3}, {"AND", AbsoluteY, 0x39, 3}, {"AND", IndexedIndirect, 0x21, 2}, {"AND", IndirectIndexed, 0x31, 2},
    {"ASL", Accumulator, 0x0A, 1}, {"ASL", ZeroPage, 0x06, 2}, {"ASL", ZeroPageX, 0x16, 2}, {"ASL", Absolute, 0x0E, 3},
    {"ASL", AbsoluteX, 0x1E, 3},
    {"BCC", Relative, 0x90, 2}, {"BCS", Relative, 0xB0, 2}, {"BEQ", Relative, 0xF0, 2}, {"BMI", Relative, 0x30, 2},
    {"BNE", Relative, 0xD0, 2}, {"BPL", Relative, 0x10, 2}, {"BVC", Relative, 0x50, 2}, {"BVS", Relative, 0x70, 2},
    {"BIT", ZeroPage, 0x24, 2}, {"BIT", Absolute, 0x2C, 3},
    {"BRK", Implied, 0x00, 1},
    {"CLC", Implied, 0x18, 1}, {"CLD", Implied, 0xD8, 1}, {"CLI", Implied, 0x58, 1}, {"CLV", Implied, 0xB8, 1},
    {"CMP", Immediate, 0xC9, 2}, {"CMP", ZeroPage, 0xC5, 2}, {"CMP", ZeroPageX, 0xD5, 2}, {"CMP", Absolute, 0xCD, 3},
    {"CMP", AbsoluteX, 0xDD, 3}, {"CMP", AbsoluteY, 0xD9, 3}, {"CMP", IndexedIndirect, 0xC1, 2}, {"CMP", IndirectIndexed, 0xD1, 2},
    {"CPX", Immediate, 0xE0, 2}, {"CPX", ZeroPage, 0xE4, 2}, {"CPX", Absolute, 0xEC, 3},
    {"CPY", Immediate, 0xC0, 2}, {"CPY", ZeroPage, 0xC4, 2}, {"CPY", Absolute, 0xCC, 3},
    {"DEC", ZeroPage, 0xC6, 2}, {"DEC", ZeroPageX, 0xD6, 2}, {"DEC", Absolute, 0xCE, 3}, {"DEC", AbsoluteX, 0xDE, 3},
    {"DEX", Implied, 0xCA, 1}, {"DEY", Implied, 0x88, 1},
    {"EOR", Immediate, 0x49, 2}, {"EOR", ZeroPage, 0x45, 2}, {"EOR", ZeroPageX, 0x55, 2}, {"EOR", Absolute, 0x4D, 3},
    {"EOR", AbsoluteX, 0x5D, 3}, {"EOR", AbsoluteY, 0x59, 3}, {"EOR", IndexedIndirect, 0x41, 2}, {"EOR", IndirectIndexed, 0x51, 2},
    {"INC", ZeroPage, 0xE6, 2}, {"INC", ZeroPageX, 0xF6, 2}, {"INC", Absolute, 0xEE, 3}, {"INC", AbsoluteX, 0xFE, 3},
    {"INX", Implied, 0xE8, 1}, {"INY", Implied, 0xC8, 1},
    {"JMP", Absolute, 0x4C, 3}, {"JMP", Indirect, 0x6C, 3},
    {"JSR", Absolute, 0x20, 3},
    {"LDA", Immediate, 0xA9, 2}, {"LDA", ZeroPage, 0xA5, 2}, {"LDA", ZeroPageX, 0xB5, 2}, {"LDA", Absolute, 0xAD, 3},
    {"LDA", AbsoluteX, 0xBD, 3}, {"LDA", AbsoluteY, 0xB9, 3}, {"LDA", IndexedIndirect, 0xA1, 2}, {"LDA", IndirectIndexed, 0xB1, 2},
    {"LDX", Immediate, 0xA2, 2}, {"LDX", ZeroPage, 0xA6, 2}, {"LDX", ZeroPageY, 0xB6, 2}, {"LDX", Absolute, 0xAE, 3},
    {"LDX", AbsoluteY, 0xBE, 3},
    {"LDY", Immediate, 0xA0, 2}, {"LDY", ZeroPage, 0xA4, 2}, {"LDY", ZeroPageX, 0xB4, 2}, {"LDY", Absolute, 0xAC, 3},
    {"LDY", AbsoluteX, 0xBC, 3},
    {"LSR", Accumulator, 0x4A, 1}, {"LSR", ZeroPage, 0x46, 2}, {"LSR", ZeroPageX, 0x56, 2}, {"LSR", Absolute, 0x4E, 3},
    {"LSR", AbsoluteX, 0x5E, 3},
    {"NOP", Implied, 0xEA, 1},
    {"ORA", Immediate, 0x09, 2}, {"ORA", ZeroPage, 0x05, 2}, {"ORA", ZeroPageX, 0x15, 2}, {"ORA", Absolute, 0x0D, 3},
    {"ORA", AbsoluteX, 0x1D, 3}, {"ORA", AbsoluteY, 0x19, 3}, {"ORA", IndexedIndirect, 0x01, 2}, {"ORA", IndirectIndexed, 0x11, 2},
    {"PHA", Implied, 0x48, 1}, {"PHP", Implied, 0x08, 1}, {"PLA", Implied, 0x68, 1}, {"PLP", Implied, 0x28, 1},
    {"ROL", Accumulator, 0x2A, 1}, {"ROL", ZeroPage, 0x26, 2}, {"ROL", ZeroPageX, 0x36, 2}, {"ROL", Absolute, 0x2E, 3},
    {"ROL", AbsoluteX, 0x3E, 3},
    {"ROR", Accumulator, 0x6A, 1}, {"ROR", ZeroPage, 0x66, 2}, {"ROR", ZeroPageX, 0x76, 2}, {"ROR", Absolute, 0x6E, 3},
    {"ROR", AbsoluteX, 0x7E, 3},
    {"RTI", Implied, 0x40, 1}, {"RTS", Implied, 0x60, 1},
    {"SBC", Immediate, 0xE9, 2}, {"SBC", ZeroPage, 0xE5, 2}, {"SBC", ZeroPageX, 0xF5, 2}, {"SBC", Absolute, 0xED, 3},
    {"SBC", AbsoluteX, 0xFD, 3}, {"SBC", AbsoluteY, 0xF9, 3}, {"SBC", IndexedIndirect, 0xE1, 2}, {"SBC", IndirectIndexed, 0xF1, 2},
    {"SEC", Implied, 0x38, 1}, {"SED", Implied, 0xF8, 1}, {"SEI", Implied, 0x78, 1},
    {"STA", ZeroPage, 0x85, 2}, {"STA", ZeroPageX, 0x95, 2}, {"STA", Absolute, 0x8D, 3}, {"STA", AbsoluteX, 0x9D, 3},
    {"STA", AbsoluteY, 0x99, 3}, {"STA", IndexedIndirect, 0x81, 2}, {"STA", IndirectIndexed, 0x91, 2},
    {"STX", ZeroPage, 0x86, 2}, {"STX", ZeroPageY, 0x96, 2}, {"STX", Absolute, 0x8E, 3},
    {"STY", ZeroPage, 0x84, 2}, {"STY", ZeroPageX, 0x94, 2}, {"STY", Absolute, 0x8C, 3},
    {"TAX", Implied, 0xAA, 1}, {"TAY", Implied, 0xA8, 1}, {"TSX", Implied, 0xBA, 1}, {"TXA", Implied, 0x8A, 1},
    {"TXS", Implied, 0x9A, 1}, {"TYA", Implied, 0x98, 1},
};
// clang-format on

inline constexpr int kOpcodeCount = 151;
// No assertion ties this to the table, so it has to be kept in step by hand when a mnemonic is
// added or removed.
inline constexpr int kMnemonicCount = 56;
// Adding or dropping a row stops the build until kOpcodeCount agrees. It checks the number of
// rows, not what they contain.
static_assert(sizeof(kOpcodes) / sizeof(kOpcodes[0]) == kOpcodeCount);

// The name of the table row that stands for a mode ("ACC" as the mnemonic
// scopes spell it; the AdrsModes table spells it "Acc").
constexpr std::string_view RowName(Mode m) {
  // There is no default case, so a compiler can warn when an enumerator has no name here. The
  // result is the part after the dot in an opcode name: ORA with Absolute gives "ora.a", and ASL
  // with Accumulator gives "asl.acc", apart from case.
  switch (m) {
    case Implied:
      return "V";
    case Accumulator:
      return "ACC";
    case Immediate:
      return "N";
    case ZeroPage:
      return "Z";
    case ZeroPageX:
      return "ZX";
    case ZeroPageY:
      return "ZY";
    case Absolute:
      // "A" means Absolute, not the accumulator, which is "ACC". Mixing them up would turn the
      // one-byte ASL 0x0A into the three-byte 0x0E.
      return "A";
    case AbsoluteX:
      return "AX";
    case AbsoluteY:
      return "AY";
    case Indirect:
      return "I";
    case IndexedIndirect:
      // "IX" adds X inside the parentheses and "IY" adds Y outside them. Swapping the two would
      // exchange codes such as 0x61 and 0x71 for ADC.
      return "IX";
    case IndirectIndexed:
      return "IY";
    case Relative:
      return "R";
  }
  // Reached only for a value that is none of the enumerators, for instance one made by a cast.
  return "";
}

}  // namespace kl::test::ref6502
