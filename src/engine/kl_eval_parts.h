// The evaluator's own pieces, shared by the reading of an expression
// (kl_eval_read.cpp) and the execution of its steps (kl_eval.cpp): the roles
// of the rows it acts on and the role of a role token (exact,
// case-sensitive), and the literal conversion.
#pragma once

#include <cstdint>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

#include "core/fast_stack.h"
#include "core/kl_utility.h"
#include "core/text.h"
#include "defs/user_operator.h"
#include "engine/expr_piece.h"

namespace kl {

enum class OperatorRole : std::uint8_t {
  Other,
  LowByte,
  HighByte,
  BankByte,
  Negate,
  PopVal,
  Add,
  Subtract,
  Multiply,
  IntDivide,
  Modulus,
  Equal,
  NotEqual,
  ShiftLeft,
  BitwiseAnd,
  BitwiseOr,
  BitwiseXor,
  EvalBegin,
  StringBegin,
  EvalEnd,
  StringEnd,
  DoubleQuote,
  Digit,
  HexDigit,
  NumVal,
  RadixPrefix2,
  RadixPrefix8,
  RadixPrefix10,
  RadixPrefix16,
  PsudoPC,
  CpuPC,
  IsDef,
  IsLabelDef,
};

using Role = OperatorRole;

namespace eval_roles {

using namespace std::string_view_literals;
// The exact (case-sensitive) role of a role token. The length and the last
// character pick the one candidate (where three share them, the first
// character); a single compare of a constant length confirms it.
inline Role RoleOf(TextView r) {
  if (r.empty()) return Role::Other;
  const auto is = [r]<size_t N>(const char16_t(&text)[N], Role role) {
    return SameText(r, text) ? role : Role::Other;
  };
  const char16_t last = r.back();
  switch (r.size()) {
    case 3:
      return is(u"Add", Role::Add);
    case 5:
      return last == u't'   ? is(u"Digit", Role::Digit)
             : last == u'l' ? is(u"Equal", Role::Equal)
                            : is(u"IsDef", Role::IsDef);
    case 6:
      return last == u'e'   ? is(u"Negate", Role::Negate)
             : last == u'l' ? is(u"NumVal", Role::NumVal)
                            : is(u"CPU_PC", Role::CpuPC);
    case 7:
      return last == u'l'   ? is(u"Pop_Val", Role::PopVal)
             : last == u's' ? is(u"Modulus", Role::Modulus)
                            : is(u"PsudoPC", Role::PsudoPC);
    case 8:
      return last == u'e'   ? is(u"Low_Byte", Role::LowByte)
             : last == u't' ? is(u"Subtract", Role::Subtract)
             : last == u'y' ? is(u"Multiply", Role::Multiply)
                            : is(u"Eval_End", Role::EvalEnd);
    case 9:
      return last == u'l'   ? is(u"Not_Equal", Role::NotEqual)
             : last == u't' ? is(u"Hex_Digit", Role::HexDigit)
             : r[0] == u'H' ? is(u"High_Byte", Role::HighByte)
             : r[0] == u'B' ? is(u"Bank_Byte", Role::BankByte)
                            : is(u"IntDivide", Role::IntDivide);
    case 10:
      return last == u't'   ? is(u"Shift_Left", Role::ShiftLeft)
             : last == u'r' ? is(u"Bitwise_Or", Role::BitwiseOr)
             : last == u'n' ? is(u"Eval_Begin", Role::EvalBegin)
             : last == u'd' ? is(u"String_End", Role::StringEnd)
                            : is(u"IsLabelDef", Role::IsLabelDef);
    case 11:
      return last == u'd' ? is(u"Bitwise_And", Role::BitwiseAnd) : is(u"Bitwise_Xor", Role::BitwiseXor);
    case 12:
      return last == u'n' ? is(u"String_Begin", Role::StringBegin) : is(u"Double_Quote", Role::DoubleQuote);
    case 14:
      return last == u'2' ? is(u"Radix_Prefix_2", Role::RadixPrefix2)
                          : is(u"Radix_Prefix_8", Role::RadixPrefix8);
    case 15:
      return last == u'0' ? is(u"Radix_Prefix_10", Role::RadixPrefix10)
                          : is(u"Radix_Prefix_16", Role::RadixPrefix16);
    default:
      return Role::Other;
  }
}

constexpr TextView kEvalLoc = u"_Eval";
constexpr std::int32_t kLevel = 50;

// AsPtr<UserOperator> inline, the exact class first: the operator stack is
// read at every token and every reduction.
[[gnu::always_inline]] inline UserOperator* AsOperator(Object* o) {
  if (o && IsExactly<UserOperator>(*o)) return static_cast<UserOperator*>(o);
  return AsPtr<UserOperator>(o);
}

[[gnu::always_inline]] inline UserOperator* OpAt(const FastStack& stack, std::int32_t i) {
  const Datum* d = stack.ItemPtr(i);
  return d ? AsOperator(d->objectPtr()) : nullptr;
}

inline std::int32_t Len(const Text& s) {
  return static_cast<std::int32_t>(s.size());
}

inline Text RoleAndSymbol(TextView role, const UserOperator& op, TextView between) {
  Text t(role);
  t += between;
  t += op.mname;
  return t;
}

inline Text RoleAndSymbol(const UserOperator& op, TextView between) {
  return RoleAndSymbol(op.location, op, between);
}

// Role tokens that every token is tested for, without regard to case. The
// test of a radix suffix is met by every radix prefix too ("Radix_Prefix_16"
// and "Radix_Suffix_16" part at their seventh letter), and most blanks bear the
// spelling of the built-in rows.
inline bool IsRadixSuffix(TextView role) {
  return role.size() >= 12 && UpperAscii(role[6]) == u'S' && StartsWithNoCase(role, u"RADIX_SUFFIX"sv);
}

inline bool IsBlankRole(TextView role) {
  return role.size() == 5 && (SameText(role, u"Blank") || EqualsNoCase(role, u"BLANK"sv));
}

inline std::int32_t RadixOfPrefix(Role role) {
  switch (role) {
    case Role::RadixPrefix2:
      return 2;
    case Role::RadixPrefix8:
      return 8;
    case Role::RadixPrefix10:
      return 10;
    case Role::RadixPrefix16:
      return 16;
    default:
      return 0;
  }
}

// Whether log2(value) >= bits, where power is 2^bits. Away from the power
// the answer cannot depend on the last bit of the logarithm; next to it
// log2 decides.
inline bool ReachesBits(double value, double bits, double power) {
  if (value < power * 0.999999) return false;
  if (value > power * 1.000001) return true;
  return std::log2(value) >= bits;
}

// out = the digits of t in radix r as a byte array of the size the digits
// announce; Null when a digit is not below r or the digits need more than 48
// bits. most[k]: the digits that 8 (k + 1) bits hold. t is read before out is
// written: it may be out's own text.
inline void DigitsValue(Datum& out, TextView t, std::int32_t r, const std::array<double, 6>& most) {
  if (r < 2) {
    out = Datum::Null();
    return;
  }
  double value = 0;
  bool valid = true;
  for (char16_t c : t) {
    const char16_t u = UpperAscii(c);
    std::int32_t digit;
    if (u >= u'A' && u <= u'Z') {
      digit = u - u'A' + 10;
    } else if (IsAsciiDigit(u)) {
      digit = u - u'0';
    } else {
      valid = false;
      break;
    }
    if (digit >= r) {
      valid = false;
      break;
    }
    value = value * r + digit;
  }
  // 2^8, 2^16, ... 2^48: the bits each size announces.
  static constexpr double kPowers[] = {256.0,        65536.0,         16777216.0,
                                       4294967296.0, 1099511627776.0, 281474976710656.0};
  static_assert(std::size(kPowers) == 6, "one power for each size");
  const double n = static_cast<double>(t.size());
  size_t k = 0;
  while (k < most.size() && most[k] < n) ++k;
  if (k == most.size() || !valid) {
    out = Datum::Null();
    return;
  }
  // 8 (k + 1) bits announce k + 1 bytes; a value that reaches them takes one more.
  const double bits = 8.0 * static_cast<double>(k + 1);
  const bool reaches = value > 0 && value < 9E13 && ReachesBits(value, bits, kPowers[k]);
  const auto size = static_cast<std::int32_t>(k + 1) + (reaches ? 1 : 0);
  LetBytes(out, size, value, FitUnsigned);
}

// How the reading of an expression goes on after the look-up of a name, by
// what the identifier record says: nothing found; a new identifier where
// none is made; a function (built in when defined in the model); else an
// identifier that stands for its value.
inline NameUse UseOf(bool found, bool isNew, bool skipping, bool functionsTree, bool builtIn) {
  if (!found) return NameUse::None;
  if (isNew && !skipping) return NameUse::NewIdentifier;
  if (functionsTree) return builtIn ? NameUse::Function : NameUse::UserFunction;
  return NameUse::Identifier;
}

// A built-in function's role: the value of its entry.
inline Text FunctionRole(const Datum& action) {
  return action.IsText() ? action.text() : FormatDatum(action);
}

}  // namespace eval_roles

}  // namespace kl
