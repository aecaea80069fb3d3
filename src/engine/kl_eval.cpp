#include "engine/kl_eval.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>

#include "core/kl_utility.h"
#include "core/platform.h"
#include "core/scope_tree.h"
#include "core/user_datum.h"
#include "defs/cpu.h"
#include "engine/globals.h"
#include "engine/meta_scanner.h"
#include "engine/meta_state.h"
#include "engine/reporter.h"
#include "engine/source_parser.h"
#include "engine/user_segment.h"

namespace kl {

using namespace std::string_view_literals;

// The roles the evaluator acts on.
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

namespace {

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

std::int32_t Len(const Text& s) {
  return static_cast<std::int32_t>(s.size());
}

// The number of an operand: an identifier stands for its value; Null, Empty,
// an unknown size and a text without a numeric reading have none.
bool NumberOfPlain(const Datum& d, double& out) {
  if (d.IsNull() || d.IsEmpty() || d.IsErrorBytes() || d.IsObject()) return false;
  return NumericReading(d, out);
}

bool NumberOf(const Datum& v, double& out) {
  // A plain operand is read in place; only an identifier's value is fetched.
  if (!v.IsObject()) return NumberOfPlain(v, out);
  return NumberOfPlain(Deref(v), out);
}

bool IsWhole(double x) {
  return std::floor(x) == x;
}

Text RoleAndSymbol(TextView role, const UserOperator& op, TextView between) {
  Text t(role);
  t += between;
  t += op.mname;
  return t;
}

Text RoleAndSymbol(const UserOperator& op, TextView between) {
  return RoleAndSymbol(op.location, op, between);
}

constexpr TextView kNumValRole = u"NumVal";

using Role = OperatorRole;

// The exact (case-sensitive) role of a role token. The length and the last
// character pick the one candidate (where three share them, the first
// character); a single compare of a constant length confirms it.
Role RoleOf(TextView r) {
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

// Role tokens that every token is tested for, without regard to case. The
// test of a radix suffix is met by every radix prefix too ("Radix_Prefix_16"
// and "Radix_Suffix_16" part at their seventh letter), and most blanks bear the
// spelling of the built-in rows.
bool IsRadixSuffix(TextView role) {
  return role.size() >= 12 && UpperAscii(role[6]) == u'S' && StartsWithNoCase(role, u"RADIX_SUFFIX"sv);
}

bool IsBlankRole(TextView role) {
  return role.size() == 5 && (SameText(role, u"Blank") || EqualsNoCase(role, u"BLANK"sv));
}

// The roles that take a literal's digits as they are gathered (see KLeval::digits_).
bool TakesDigits(Role role) {
  switch (role) {
    case Role::DoubleQuote:
    case Role::Digit:
    case Role::HexDigit:
    case Role::NumVal:
    case Role::RadixPrefix2:
    case Role::RadixPrefix8:
    case Role::RadixPrefix10:
    case Role::RadixPrefix16:
      return true;
    default:
      return false;
  }
}

std::int32_t RadixOfPrefix(Role role) {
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
bool ReachesBits(double value, double bits, double power) {
  if (value < power * 0.999999) return false;
  if (value > power * 1.000001) return true;
  return std::log2(value) >= bits;
}

// out = the digits of t in radix r as a byte array of the size the digits
// announce; Null when a digit is not below r or the digits need more than 48
// bits. most[k]: the digits that 8 (k + 1) bits hold. t is read before out is
// written: it may be out's own text.
void DigitsValue(Datum& out, TextView t, std::int32_t r, const std::array<double, 6>& most) {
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

// Byte i (from 1) of a bitwise operand: Bytes elements, or the low 8 bits of
// a text's character codes; 0 beyond the operand.
std::uint8_t OperandByte(const Datum& d, size_t i) {
  if (d.IsBytes()) return i <= d.bytes().size() ? d.bytes().at1(i) : 0;
  if (d.IsText()) return i <= d.text().size() ? static_cast<std::uint8_t>(d.text()[i - 1] & 0xFF) : 0;
  return 0;
}

}  // namespace

KLeval::KLeval()
    : OpStack(std::make_shared<FastStack>()),
      ValStack(std::make_shared<FastStack>()),
      BasePriority(std::make_shared<MetaData>()),
      EndPriority(std::make_shared<MetaData>()) {}

// A copy of an operator record for the stacks. Copies are dropped soon after
// they are made, so one that nothing but the pool holds any more is reused
// (its texts keep their room); LetValue sets every member either way.
UserOperatorRef KLeval::CopyOp(const UserOperator& src) {
  UserOperatorRef rec = FreeRecord();
  rec->LetValue(src);
  return rec;
}

UserOperatorRef KLeval::FreeRecord() {
  const size_t n = opPool_.size();
  for (size_t k = 0; k < n; ++k) {
    if (++opNext_ >= n) opNext_ = 0;
    const UserOperatorRef& rec = opPool_[opNext_];
    if (rec.use_count() == 1) return rec;
  }
  auto copy = std::make_shared<UserOperator>();
  if (n < kOpPoolSize) opPool_.push_back(copy);
  return copy;
}

void KLeval::PushOperator(UserOperatorRef&& op) {
  const std::int32_t context = Priority;
  const std::int32_t at = OpStack->count();
  if (switchedFrom_ >= 0) {
    savedContext_.push_back({at, op.get(), static_cast<Int16>(context), switchedFrom_});
  } else if (op->ModeMask == 0) {
    // Already a copy (a ModeMask of 0 marks one): it carries the context itself.
    op->Priority = static_cast<Int16>(context);
  } else {
    savedContext_.push_back({at, op.get(), static_cast<Int16>(context), op->NewMode});
  }
  if (op->PrioAlt < context) Priority = op->PrioAlt;
  OpStack->PushObj(std::move(op));
}

KLeval::SavedContext KLeval::RestoredContext(const UserOperator& rec, std::int32_t at) {
  // The newest entry is the record's own. Entries above the position are
  // left from an evaluation that did not end cleanly and are dropped.
  while (!savedContext_.empty() && savedContext_.back().at >= at) {
    const SavedContext s = savedContext_.back();
    savedContext_.pop_back();
    if (s.at == at && s.rec == &rec) {
      // A literal's record was once a copy, which kept no entry: the entries
      // left at its position went with it.
      if (s.number) {
        while (!savedContext_.empty() && savedContext_.back().at >= at) savedContext_.pop_back();
      }
      return s;
    }
  }
  return SavedContext{at, &rec, rec.Priority, rec.NewMode};
}

void KLeval::Release() {
  // A table row on the stack is not this evaluator's to release (it owns the
  // lists that its copies only refer to).
  if (OpStack) {
    for (const SavedContext& s : savedContext_) {
      if (OpAt(*OpStack, s.at) == s.rec) OpStack->SetItem(s.at, Datum());
    }
  }
  savedContext_.clear();
  digitsAt_ = -1;
  opPool_.clear();
  EndPriority.reset();
  BasePriority.reset();
  NowToken.reset();
  if (OpStack) {
    OpStack->Release();
    OpStack.reset();
  }
  if (ValStack) {
    ValStack->Release();
    ValStack.reset();
  }
}

void KLeval::InitPass() {
  savedContext_.clear();
  digitsAt_ = -1;
  if (OpStack) OpStack->PopAll();
  if (ValStack) ValStack->PopAll();
  Mode = ModeSource;
  if (!BasePriority) BasePriority = std::make_shared<MetaData>();
  if (!EndPriority) EndPriority = std::make_shared<MetaData>();
  BasePriority->SetValue(Datum::Integer(10));
  EndPriority->SetValue(Datum::Integer(8));
}

void KLeval::GetToken(Truth /*vPhase*/, Text& /*txt*/, std::int32_t& /*tNdx*/, std::int32_t& /*tBeg*/,
                      std::int32_t& /*tMax*/) {
  MsgBox(u"Removed get token");
}

[[gnu::always_inline]] inline bool KLeval::TakesDigit(const UserOperator& op) const {
  if (digitsAt_ < valBase_ || digitsAt_ != ValStack->count() - 1) return false;
  const TextView role = op.location;
  return SameText(role, u"Digit") || SameText(role, u"Hex_Digit");
}

[[gnu::always_inline]] inline bool KLeval::IsAppendedDigit(const UserOperator& op) const {
  // Step 9 keeps it, step 10 switches no mode for it, no mini-macro is looked
  // for, the reduction stops at once below it and AppendDigit takes it.
  if ((Mode & (ModeDigits | ModeString)) == 0 || op.Priority < Priority ||
      (op.NewMode != 0 && (op.NewMode & ~Mode) != 0))
    return false;
  if (const std::int32_t n = OpStack->count(); n > 0) {
    const UserOperator* top = OpAt(*OpStack, n - 1);
    if (!top || top->PrioAlt >= op.Priority) return false;
  }
  return TakesDigit(op);
}

[[gnu::always_inline]] inline bool KLeval::IsDroppedBlank(const UserOperator& op) const {
  // Step 9 keeps it (not below the context), step 10 switches no mode for it
  // and drops it as a blank.
  return op.mType == otVoid && op.Priority >= Priority && (op.NewMode == 0 || (op.NewMode & ~Mode) == 0) &&
         IsBlankRole(op.location);
}

std::int32_t KLeval::StateRadix() const {
  return gState ? BoxInt32(gState->Radix.get()) : 10;
}

void KLeval::Work(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg, std::int32_t& tMax,
                  std::int32_t endPri) {
  if (!OpStack || !ValStack) return;
  SourceParser* parser = gParser.get();
  MetaScanner* scanner = gScanner.get();
  KeepDigits();  // an evaluation inside another's token sees its digits as text

  // 1-2. Entry depths and the context priority.
  const std::int32_t valEntry = ValStack->count();
  const std::int32_t opEntry = OpStack->count();
  valBase_ = valEntry;
  if (opEntry == 0) {
    Priority = endPri >= 0 ? endPri : BoxInt32(BasePriority.get());
  } else {
    const UserOperator* top = OpAt(*OpStack, opEntry - 1);
    const std::int32_t p = top ? top->PrioAlt : BoxInt32(BasePriority.get());
    MsgBox(Text(u"Starting eval with dirty op stack, using priority ") + NumText(p));
    Priority = p;
  }

  // 3. An ending operator left from before.
  bool pending = false;
  if (NowToken) {
    if (MsgBox(Text(u"clear now token: ") + NowToken->location, MsgButtons::YesNo, MsgAnswer::Yes) ==
        MsgAnswer::Yes) {
      NowToken.reset();
    } else {
      pending = true;
    }
  }

  // 4-6.
  if (parser) parser->SkipWhite(txt, tNdx, tMax, True);
  tBeg = tNdx;
  if (tNdx > tMax) return;
  valPhase = True;

  bool afterRadixPrefix = false;  // the last token was a prefix that switched on ModeDigits
  std::int32_t idBeg = 0;
  // The white space after a blank ended where no mini-macro begins: the next
  // token is read right there, and only the operator scan comes between.
  bool noMiniMacNext = false;
  // The token just appended as a digit or pushed, which NowToken stands for
  // without a reference (it is empty) until the next token is read, as
  // nothing reads it before.
  const UserOperator* passed = nullptr;
  for (;;) {
    switchedFrom_ = -1;
    // 7. (Never with a token passed: a token read at tNdx stands at or before
    // tMax, and a push leaves more than opEntry records.)
    if (tNdx > tMax && OpStack->count() <= opEntry) break;

    // 8. The next token.
    if (pending) {
      pending = false;
    } else {
      if (const UserOperator* last = passed ? passed : NowToken.get()) {
        passed = nullptr;
        tNdx += Len(last->mname);
        if (parser) {
          parser->didBlank = False;
          if (afterRadixPrefix) parser->SkipWhite(txt, tNdx, tMax, True);
        }
      }
      afterRadixPrefix = false;
      bool wasComment = false;
      // A blank that is dropped below: NowToken stays empty for it, as
      // nothing reads NowToken before it would be dropped, unless a
      // mini-macro may begin here (then it is taken after all).
      UserOperator* blank = nullptr;
      std::int32_t foundAt = -1;
      for (;;) {
        UserOperator* found =
            scanner ? scanner->CheckOperatorAt(valPhase == True ? 1 : -1, Mode, txt, tNdx, tMax, -1, foundAt)
                    : nullptr;
        blank = found && found->mType == otVoid && IsDroppedBlank(*found) ? found : nullptr;
        if (found && found->mType == otSuffix && IsAppendedDigit(*found)) {
          // What steps 9-13 do with it; no mini-macro is looked for in digits.
          NowToken.reset();
          noMiniMacNext = false;
          if (!Skipping()) AddDigitText(found->mname);  // AppendDigit, its test passed
          if (found->NewMode != 0) Mode = found->NewMode;
          passed = found;
          break;
        }
        if (blank) {
          NowToken.reset();
        } else if (found != NowToken.get()) {
          NowToken = found ? scanner->OperatorRef(foundAt, found) : nullptr;
        }
        const bool noMiniMac = noMiniMacNext;
        noMiniMacNext = false;
        if ((Mode & (ModeDigits | ModeString)) == 0 && scanner && parser && tNdx <= tMax && !noMiniMac &&
            !parser->NoMiniMacAt(txt, tNdx)) {
          if (blank) {
            NowToken = scanner->OperatorRef(foundAt, blank);
            blank = nullptr;
          }
          if (scanner->CheckName(txt, tNdx, u"MiniMacs"sv, tMax) > 0) {
            auto mm = As<UserDatum>(scanner->FindName(txt, tNdx));
            if (mm && (!NowToken || NowToken->mname.size() <= mm->Name().size()) &&
                parser->ExpandMM(mm, txt, tNdx, tMax) == True) {
              NowToken.reset();
              continue;
            }
          }
        }
        break;
      }
      if (passed) continue;
      if (blank) {
        // What step 10 does with a blank.
        tNdx += Len(blank->mname);
        if (parser) {
          parser->didBlank = False;
          noMiniMacNext = parser->SkipWhiteTo(txt, tNdx, tMax, True);
        }
        Mode &= ~ModeDigits;
        continue;
      }
      // A block comment inside an expression is white space: drained here,
      // it cannot switch the rest of the expression into its skip mode.
      if (NowToken && parser && NowToken->mType == otVoid &&
          EqualsNoCase(NowToken->location, u"COMMENT_BEGIN"sv)) {
        const std::int32_t at = tNdx;
        const std::int32_t atMax = tMax;
        parser->didBlank = False;
        parser->SkipWhite(txt, tNdx, tMax, True);
        wasComment = tNdx != at || tMax != atMax;
      }
      if (wasComment) {
        NowToken.reset();
        Mode &= ~ModeDigits;
        continue;
      }
      if (!NowToken && tNdx <= tMax && tNdx <= Len(txt)) {
        if (Mode & ModeDigits) {
          // A letter that the table has no digit row for (a lower-case hex
          // digit, a digit of a radix above 16).
          const std::int32_t value = UpperAscii(txt[static_cast<size_t>(tNdx - 1)]) - u'A' + 10;
          std::int32_t limit = std::abs(Radix);
          if (Radix >= 1 && Radix <= 16) limit = 16;
          if (value > 9 && value < limit) {
            auto digit = std::make_shared<UserOperator>();
            digit->mname.assign(1, txt[static_cast<size_t>(tNdx - 1)]);
            digit->location = u"Digit";
            digit->value = Datum::EmptyString();
            digit->DefValue = digit->value;
            digit->DefLocation = kEvalLoc;
            const UserOperator* top = OpStack->count() > 0 ? OpAt(*OpStack, OpStack->count() - 1) : nullptr;
            // Above the binding strength of the literal's record, so that it
            // is appended at once like the table's digits.
            digit->Priority = static_cast<Int16>((top ? top->PrioAlt : Priority) + 1);
            digit->PrioAlt = 0;
            digit->mType = valPhase == True ? otValue : otSuffix;
            digit->ModeMask = ModeDigits;
            digit->NewMode = 0;
            NowToken = digit;
          }
        } else if (Mode & ModeString) {
          AppendToTop(TextView(&txt[static_cast<size_t>(tNdx - 1)], 1));
          ++tNdx;
          continue;
        }
      }
    }

    // 9. Kind of the token; an operator below the context ends the expression.
    std::int32_t kind = 0;
    if (NowToken) kind = NowToken->Priority < Priority ? 0 : NowToken->mType;

    // 10.
    bool pushNow = false;
    if (kind != 0 && !IsRadixSuffix(NowToken->location)) {
      if (NowToken->NewMode != 0 && (NowToken->NewMode & ~Mode) != 0) {
        const bool digitsOn = (NowToken->NewMode & ~Mode & ModeDigits) != 0;
        if (NowToken->mType == otPrefix || NowToken->mType == otValue) {
          // No copy is needed here: the record that waits on OpStack (the
          // prefix itself, or the number-value record of a digit) is given
          // the mode to restore when it is pushed.
          switchedFrom_ = Mode;
          Mode |= NowToken->NewMode;
          if (NowToken->mType == otPrefix) {
            afterRadixPrefix = digitsOn;
            DoModeOp(*NowToken);
            pushNow = valPhase == False;
          }
        } else {
          UserOperatorRef copy = CopyOp(*NowToken);
          copy->ModeMask = 0;
          copy->NewMode = Mode;
          copy->DefLocation = kEvalLoc;
          Mode |= NowToken->NewMode;
          NowToken = copy;
        }
      }
      if (!pushNow && kind == otVoid) {
        if (IsBlankRole(NowToken->location)) {
          tNdx += Len(NowToken->mname);
          if (parser) {
            parser->didBlank = False;
            noMiniMacNext = parser->SkipWhiteTo(txt, tNdx, tMax, True);
          }
          NowToken.reset();
          Mode &= ~ModeDigits;
        } else {
          MsgBox(u"Do void op");
        }
        continue;
      }
    }

    // 11.
    if (!pushNow) {
      if (valPhase == False) {
        if (kind == otVoid || kind == otPrefix || kind == otValue) {
          MsgBox(u"Bad optype for binary phase (bad CheckOperator)");
          NowToken.reset();
          kind = 0;
        }
      } else if (kind == otPrefix) {
        pushNow = true;  // waits for its operand: nothing to reduce yet
      } else if (kind == otValue) {
        // A digit's reference moves to the stack, which holds the record
        // while step 8 steps over it.
        passed = DoValueOp(txt, tNdx, tMax);
        DigitsPushed();
        valPhase = False;
        continue;
      } else if (kind == 0 && parser) {
        FoundVarRef fv = parser->ParseLabel(txt, tNdx, idBeg, tMax, True);
        if (fv) {
          if (fv->isNew != True || Skipping()) {
            if (fv->tree && SameText(fv->tree->Name(), u"Functions")) {
              if (!fv->obj || !StartsWith(fv->obj->GetDefLocation(), u"Me"sv)) {
                MsgBox(u"User functions not implemented... yet");
                continue;
              }
              // A built-in function: an operator made from its entry.
              const Datum action = fv->obj->GetValue();
              auto fn = std::make_shared<UserOperator>();
              fn->mname = fv->obj->Name();
              fn->location = action.IsText() ? action.text() : FormatDatum(action);
              fn->value = Datum::FromText(fn->location);
              fn->DefValue = fn->value;
              fn->DefLocation = fv->obj->GetDefLocation();
              fn->Priority = 10;
              fn->PrioAlt = 48;
              fn->mType = otPrefix;
              fn->ModeMask = ModeSource;
              fn->NewMode = 0;
              NowToken = fn;
              DoValueOp(txt, tNdx, tMax);
              DigitsPushed();
              NowToken.reset();
            } else {
              ValStack->PushObj(std::move(fv));
            }
            valPhase = False;
            continue;
          }
          MsgBox(u"Evaluator found new identifier in ID field!");
        }
      }
    }
    if (!pushNow) {
      // 12. Reduction.
      bool restored = false;
      bool paired = false;
      while (OpStack->count() > 0) {
        const std::int32_t at = OpStack->count() - 1;
        UserOperator* rec = OpAt(*OpStack, at);
        if (rec && kind != 0 && rec->PrioAlt < NowToken->Priority) break;
        if (!rec) {
          OpStack->FastPop();
          continue;
        }
        // The record works from its slot (nothing in DoWorkOp reads the
        // operator stack), which holds it until it is popped.
        const SavedContext context = RestoredContext(*rec, at);
        Truth done = False;
        if (context.number && ValStack->count() - valBase_ >= 2) {
          ConvertNumber(0);  // what DoWorkOp does for a literal with its operands there
        } else {
          done = DoWorkOp(*rec, context.number);
        }
        OpStack->FastPop();
        if (context.newMode != 0) {
          Mode = context.newMode;
          restored = true;
        }
        Priority = context.priority;
        if (done == True) {
          paired = true;
          break;
        }
      }
      if (paired) continue;

      // 13.
      if (kind == otSuffix) {
        if (!AppendDigit(*NowToken)) DoWorkOp(*NowToken);
        if (NowToken->NewMode != 0) Mode = NowToken->NewMode;
        continue;
      }
      if (kind == 0) {
        if (NowToken || !restored) break;
        continue;
      }
      if (kind == otBinary || kind == otTrinary) valPhase = True;
    }

    // Push (binary, trinary, prefixes). The reference moves to the stack,
    // which holds the record while step 8 steps over it.
    if (!afterRadixPrefix && OpStack->count() >= opEntry) {
      passed = NowToken.get();
      PushOperator(std::move(NowToken));
    } else {
      PushOperator(UserOperatorRef(NowToken));
    }
  }

  // 15. End checks.
  KeepDigits();
  if (NowToken && NowToken->Priority >= Priority) MsgBox(u"Still have nowToken");
  const std::int32_t grown = ValStack->count() - valEntry;
  if (grown != 1 && !(tBeg == tNdx && grown == 0)) MsgBox(u"Evaluation value stack not clean at end");
  if (OpStack->count() != opEntry) MsgBox(u"Evaluation operation stack not clean at end");
}

// ---------------------------------------------------------------------------
// Literals and values

void KLeval::DoModeOp(UserOperator& op) {
  if (op.mType != otPrefix) MsgBox(Text(u"Non-prefix mode change by op: ") + op.location);
  const Role role = RoleOf(op.location);
  if (const std::int32_t r = RadixOfPrefix(role)) {
    Radix = -r;
    KeepDigits();
    digits_.clear();
    if (ValStack->PushEmptyText() > 0) digitsAt_ = ValStack->count() - 1;
    valPhase = False;
  } else if (role == Role::StringBegin) {
    ValStack->PushEmptyText();
    Mode &= ~ModeSource;
    valPhase = False;
  } else {
    MsgBox(Text(u"Unknown mode-changing (prefix) ") + op.mname);
  }
}

const UserOperator* KLeval::DoValueOp(Text& txt, std::int32_t& tNdx, std::int32_t tMax) {
  const Text& role = NowToken->location;
  switch (RoleOf(role)) {
    case Role::PsudoPC:
      ValStack->Push(ProgramCounter(false));
      return nullptr;
    case Role::CpuPC:
      ValStack->Push(ProgramCounter(true));
      return nullptr;
    case Role::Digit: {
      const UserOperator* digit = NowToken.get();
      StartNumber(txt, tNdx);
      return digit;
    }
    case Role::IsDef:
    case Role::IsLabelDef:
      ValStack->Push(IsDefined(role, txt, tNdx, tMax));
      return nullptr;
    default:
      break;
  }
  MsgBox(Text(u"Unknown value operator: ") + role);
  ValStack->Push(Datum::Null());
  return nullptr;
}

void KLeval::StartNumber(const Text& txt, std::int32_t tNdx) {
  // The digit's row waits as the literal's number-value record: what a copy
  // with the number record's role and kind would carry (the context priority
  // and the mode to restore) is kept with the row's stack position.
  const UserOperator& src = *NowToken;
  const std::int32_t restore = switchedFrom_ >= 0 ? switchedFrom_ : src.NewMode;
  savedContext_.push_back({OpStack->count(), &src, static_cast<Int16>(Priority), restore, true});
  OpStack->PushObj(std::move(NowToken));
  ValStack->Push(Datum::Integer(-1));
  // The digits are gathered in digits_; the empty text pushed next stands for them.
  KeepDigits();
  digits_.clear();
  if (tNdx >= 1 && tNdx <= Len(txt)) digits_.push_back(txt[static_cast<size_t>(tNdx - 1)]);
  digitsAt_ = ValStack->count();
  ValStack->PushEmptyText();
}

Datum KLeval::ProgramCounter(bool asBytes) const {
  Datum pc = Datum::Null();
  if (gState && gState->Segment) pc = gState->Segment->NowPC();
  if (!asBytes) return pc;
  const std::int32_t size = gCPU ? BoxInt32(gCPU->AddressSize8.get()) : 2;
  if (!pc.IsNumber()) return Datum::ErrorBytes(size);
  return MakeBytes(size, pc.number(), FitUnsigned);
}

Datum KLeval::IsDefined(const Text& role, Text& txt, std::int32_t& tNdx, std::int32_t tMax) {
  SourceParser* parser = gParser.get();
  MetaScanner* scanner = gScanner.get();
  if (!parser || !scanner) return Datum::Number(0);
  parser->SkipWhite(txt, tNdx, tMax, False);
  const std::int32_t saved = parser->field;
  parser->field = FieldLabel;
  scanner->CheckName(txt, tNdx, u"", tMax);
  parser->field = saved;
  const FastStack& cands = *scanner->nameSpaces;
  if (cands.count() == 0) {
    ReportMsg(Text(u"Invalid characters for an identifier (parameter of ") + role + u")", 30);
    return Datum::Number(0);
  }
  double result = 0;
  bool moved = false;
  if (!Skipping()) {
    const bool labelsOnly = SameText(role, u"IsLabelDef");
    for (std::int32_t i = 0; i < cands.count() && !moved; ++i) {
      auto cand = As<UserDatum>(*cands.ItemPtr(i));
      auto tree = cand ? As<ScopeRoot>(cand->DefValue) : nullptr;
      if (!tree || !tree->root) continue;
      if (labelsOnly && !SameText(tree->Name(), u"Variables") && !SameText(tree->Name(), u"Labels")) continue;
      FoundVarRef hit = tree->root->FindItem(cand->location);
      if (hit && hit->obj && !hit->obj->GetDefLocation().empty()) {
        result = -1;
        tNdx += Len(hit->obj->Name());
        moved = true;
      }
    }
  }
  if (!moved) {
    auto first = As<UserDatum>(*cands.ItemPtr(0));
    if (first) tNdx += Len(first->DefLocation);
  }
  parser->didBlank = False;
  return Datum::Number(result);
}

const std::array<double, 6>& KLeval::DigitLimits(std::int32_t r) {
  const auto k = static_cast<size_t>(r);
  const bool cached = r >= 2 && k < digitLimits_.size();
  std::array<double, 6>& most = cached ? digitLimits_[k] : wideLimits_;
  if (cached && most[0] != 0) return most;
  // log 2 / log r: the bits a digit holds (no radix: DigitsValue gives Null without it).
  const double x = r < 2 ? 0 : std::log(2.0) / std::log(static_cast<double>(r));
  double bits = 8;
  for (double& m : most) {
    m = std::floor(bits * x + 0.99999999999999);
    bits += 8;
  }
  return most;
}

void KLeval::ConvertNumber(std::int32_t prefixRadix) {
  std::int32_t r = prefixRadix;
  if (r == 0) {
    // "NumVal": the digits on top of the no-radix marker; a "B" or "D" at the
    // end names the radix unless it is a digit of the statement's radix.
    Datum digits;
    TextView t;
    if (digitsAt_ >= 0 && digitsAt_ == ValStack->count() - 1) {
      ValStack->FastPop();
      digitsAt_ = -1;
      t = digits_;
    } else {
      KeepDigits();
      digits = ValStack->Pop();
      if (digits.IsText()) t = digits.text();
    }
    r = Radix;
    const char16_t last = t.empty() ? 0 : UpperAscii(t.back());
    if (last == u'B' && Radix < 12) {
      r = 2;
      t.remove_suffix(1);
    } else if (last == u'D' && Radix < 14) {
      r = 10;
      t.remove_suffix(1);
    }
    TopToDigitsValue(t, r);
  } else {
    // The digits may be read in place: DigitsValue reads them before it
    // replaces them. Gathered apart, they leave an empty slot to write into.
    TextView t;
    if (digitsAt_ >= 0 && digitsAt_ == ValStack->count() - 1) {
      digitsAt_ = -1;
      t = digits_;
      if (Datum* top = ValStack->ItemPtr(ValStack->count() - 1)) top->Clear();
    } else {
      KeepDigits();
      const Datum* top = ValStack->ItemPtr(ValStack->count() - 1);
      if (top && top->IsText()) t = top->text();
    }
    TopToDigitsValue(t, r);
  }
  Radix = StateRadix();
}

void KLeval::TopToDigitsValue(TextView t, std::int32_t r) {
  Datum* top = ValStack->ItemPtr(ValStack->count() - 1);
  if (!top) return;
  if (Skipping()) {
    *top = Datum::Null();
  } else {
    DigitsValue(*top, t, r, DigitLimits(r));
  }
}

void KLeval::AppendToTop(TextView s) {
  const std::int32_t at = ValStack->count() - 1;
  if (at >= 0 && at == digitsAt_) {
    digits_ += s;
    return;
  }
  Datum* top = ValStack->ItemPtr(at);
  if (top && top->IsText()) top->text() += s;
}

bool KLeval::AppendDigit(const UserOperator& op) {
  // What DoWorkOp does for a digit while the literal's digits are on top.
  if (!TakesDigit(op)) return false;
  if (!Skipping()) AddDigitText(op.mname);
  return true;
}

void KLeval::WriteDigits() {
  Datum* slot = ValStack ? ValStack->ItemPtr(digitsAt_) : nullptr;
  if (slot && slot->IsText() && !digits_.empty()) slot->text() = digits_;
  digitsAt_ = -1;
}

// ---------------------------------------------------------------------------
// Working operators

Datum KLeval::ByteSelect(const Datum& a, std::int32_t k) const {
  double x = 0;
  if (!NumberOf(a, x) || !std::isfinite(x)) return Datum::Null();
  // Byte k of the six-byte form of x, read off its whole part without
  // building it: the form holds a whole part from -2^48 up to below 2^48
  // (unsigned, negative or signed), in two's complement.
  constexpr double kTwo48 = 281474976710656.0;
  const double f = std::floor(x);
  if (f < -kTwo48 || f >= kTwo48) return Datum::Null();
  const auto u = static_cast<std::uint64_t>(static_cast<std::int64_t>(f));
  return Datum::Bytes(ByteArray::LowBytes(u >> (8 * (k - 1)), 1));
}

Datum KLeval::Arithmetic(const UserOperator& op, Role role, const Datum& a, const Datum& b) const {
  double x = 0;
  double y = 0;
  double r = 0;
  if (role == Role::Add || role == Role::Subtract) {
    if (!NumberOf(a, x) || !NumberOf(b, y)) return Datum::Null();
    r = role == Role::Add ? x + y : x - y;
  } else {
    const Datum na = NumberOrNull(a);
    const Datum nb = NumberOrNull(b);
    if (!na.IsNumber() || !nb.IsNumber()) return Datum::Null();
    x = na.number();
    y = nb.number();
    if (role == Role::Multiply) {
      r = x * y;
    } else if (y == 0) {
      ReportMsg(Text(u"Division by zero in ") + RoleAndSymbol(op, u"; operator symbol "), kLevel);
      return Datum::Null();
    } else if (role == Role::IntDivide) {
      r = std::floor(x / y);
    } else {
      const bool whole = IsWhole(x) && IsWhole(y);
      if (y < 0) {
        x = -x;
        y = -y;
      }
      const double q = x / y;
      r = (q - std::floor(q)) * y;
      if (whole && std::isfinite(r) && !IsWhole(r))
        r = (r - std::floor(r)) > 0.9 ? std::ceil(r) : std::floor(r);
    }
  }
  // A result beyond the double range never reaches an integer conversion.
  if (!std::isfinite(r)) {
    ReportMsg(Text(u"Overflow in ") + RoleAndSymbol(op, u"; operator symbol "), kLevel);
    return Datum::Null();
  }
  return Datum::Number(r);
}

Datum KLeval::Compare(const Datum& a, const Datum& b) const {
  const Datum da = Deref(a);
  const Datum db = Deref(b);
  if (da.IsNull() || db.IsNull()) return Datum::Null();
  bool equal = false;
  if (da.IsText() && db.IsText()) {
    equal = da.text() == db.text();
  } else if (da.IsText() || db.IsText()) {
    const Datum& text = da.IsText() ? da : db;
    const Datum& other = da.IsText() ? db : da;
    double t = 0;
    if (TextToNumber(text.text(), t)) {
      double o = 0;
      if (!NumberOf(other, o)) return Datum::Null();
      equal = t == o;
    }
  } else {
    double x = 0;
    double y = 0;
    if (!NumberOf(da, x) || !NumberOf(db, y)) return Datum::Null();
    equal = x == y;
  }
  return Datum::Number(equal ? -1 : 0);
}

Datum KLeval::ShiftLeft(const UserOperator& op, const Datum& a, const Datum& b) const {
  const Datum da = Deref(a);
  const Datum db = Deref(b);
  if (da.IsText() || db.IsText()) {
    ReportMsg(Text(u"String arguments invalid for operator ") + RoleAndSymbol(op, u", symbol "), kLevel);
    return Datum::Null();
  }
  double n = 0;
  if (!NumberOf(db, n)) return Datum::Null();
  if (n < 0) {
    ReportMsg(Text(u"Negative right argument invalid for operator ") + RoleAndSymbol(op, u", symbol "),
              kLevel);
    return Datum::Null();
  }
  double x = 0;
  if (!NumberOf(da, x)) return Datum::Null();
  if (x == 0) return Datum::Number(0);
  if (n > 968) {
    ReportMsg(Text(u"Right argument too big for operator ") + RoleAndSymbol(op, u", symbol "), kLevel);
    return Datum::Null();
  }
  // The message is only made when it is reported.
  const auto overflow = [&op] { return Text(u"Overflow in operator ") + RoleAndSymbol(op, u", symbol "); };
  if (std::fabs(x) < 2147483648.0) {
    x = std::floor(x);
  } else {
    const Datum six = MakeBytes(6, x, FitSigned);
    if (six.IsBytes()) {
      x = BytesToDouble(six);
    } else if (std::log2(std::fabs(x)) + n > 1020) {
      ReportMsg(overflow(), kLevel);
      return Datum::Null();
    }
  }
  const double m = n > 48 ? n : std::floor(n);
  const double r = x * std::pow(2.0, m);
  if (!std::isfinite(r)) {
    ReportMsg(overflow(), kLevel);
    return Datum::Null();
  }
  return Datum::Number(r);
}

Datum KLeval::Bitwise(Role role, const Datum& a, const Datum& b) const {
  Datum da = Deref(a);
  Datum db = Deref(b);
  const std::int32_t sa = DatumSize(da);
  const std::int32_t sb = DatumSize(db);
  if (sa < 0 && sb < 0) return Datum::Null();
  if (sa < 0 || sb < 0) return Datum::ErrorBytes(std::max(std::abs(sa), std::abs(sb)));
  for (auto [d, s] : {std::pair<Datum*, std::int32_t>{&da, sa}, {&db, sb}}) {
    if (d->IsBytes() || d->IsText()) continue;
    double x = 0;
    if (!NumericReading(*d, x)) return Datum::Null();
    *d = MakeBytes(s, x, FitUnsigned);
    if (!d->IsBytes()) return Datum::Null();
  }
  const auto size = static_cast<size_t>(std::max(sa, sb));
  ByteArray out(size);
  for (size_t i = 1; i <= size; ++i) {
    const std::uint8_t x = OperandByte(da, i);
    const std::uint8_t y = OperandByte(db, i);
    if (role == Role::BitwiseAnd) {
      out[i - 1] = x & y;
    } else if (role == Role::BitwiseOr) {
      out[i - 1] = x | y;
    } else {
      out[i - 1] = x ^ y;
    }
  }
  return Datum::Bytes(std::move(out));
}

Truth KLeval::Pair(const UserOperator& op) {
  if (!op.Ends) return False;
  if (NowToken) {
    // Every closing bracket asks the same few names of the same lists.
    const std::int32_t at = op.Ends->mkeys ? endsMemo_.GetIndex(*op.Ends->mkeys, NowToken->mname)
                                           : op.Ends->FindName(NowToken->mname);
    if (at >= 0) return True;
  }
  if (!Skipping()) ReportMsg(Text(u"Expecting an end symbol to pair with ") + op.location, kLevel);
  if (gParser) gParser->BadLine = True;
  return False;
}

Truth KLeval::Unpaired(const UserOperator& op) {
  if (!Skipping()) ReportMsg(Text(u"Unexpected end symbol: ") + op.location, kLevel);
  if (gParser) gParser->BadLine = True;
  return False;
}

Truth KLeval::DoWorkOp(UserOperator& op, bool asNumber) {
  // A literal's record is binary.
  const TextView role = asNumber ? kNumValRole : TextView(op.location);
  const std::int32_t type = asNumber ? otBinary : op.mType;
  const bool binary = type == otBinary || type == otTrinary;
  // Only the values of this expression are operands.
  if (ValStack->count() - valBase_ <= 0) {
    if (type <= otSuffix) {
      MsgBox(Text(u"Evaluator error, at least one value needed for ") +
             RoleAndSymbol(role, op, u", symbol "));
    }
    ValStack->Push(Datum::Null());
  }
  if (binary && ValStack->count() - valBase_ < 2) {
    MsgBox(Text(u"Evaluator error, at least two values needed for ") + RoleAndSymbol(role, op, u", symbol "));
    ValStack->Push(Datum::Null());
  }
  const std::int32_t top = ValStack->count() - 1;
  const Datum& a = *ValStack->ItemPtr(binary ? top - 1 : top);
  const Datum& b = *ValStack->ItemPtr(top);
  const bool skip = Skipping();

  // The result replaces the operands in place (an empty stack takes nothing).
  auto setTop = [&](Datum&& r) {
    if (Datum* p = ValStack->ItemPtr(ValStack->count() - 1)) *p = std::move(r);
  };
  auto unary = [&](Datum&& r) { setTop(std::move(r)); };
  auto dyadic = [&](Datum&& r) {
    ValStack->FastPop();
    setTop(std::move(r));
  };

  const Role which = asNumber ? Role::NumVal : RoleOf(role);
  if (digitsAt_ >= 0 && !TakesDigits(which)) WriteDigits();
  switch (which) {
    case Role::LowByte:
    case Role::HighByte:
    case Role::BankByte: {
      const std::int32_t k = which == Role::LowByte ? 1 : which == Role::HighByte ? 2 : 3;
      unary(skip ? Datum::Null() : ByteSelect(a, k));
      break;
    }
    case Role::Negate:
      if (skip) {
        unary(Datum::Null());
      } else if (Deref(a).IsText()) {
        ReportMsg(Text(u"String data invalid for negation operator, symbol ") + op.mname, kLevel);
        unary(Datum::Null());
      } else {
        double x = 0;
        unary(NumberOf(a, x) ? Datum::Number(-x) : Datum::Null());
      }
      break;
    case Role::PopVal:
      if (ValStack->count() - valBase_ >= 2) {
        Datum t = b;
        ValStack->FastPop();
        ValStack->SetTop(std::move(t));
      }
      break;
    case Role::Add:
    case Role::Subtract:
    case Role::Multiply:
    case Role::IntDivide:
    case Role::Modulus:
      dyadic(skip ? Datum::Null() : Arithmetic(op, which, a, b));
      break;
    case Role::Equal:
    case Role::NotEqual: {
      Datum r = skip ? Datum::Null() : Compare(a, b);
      if (which == Role::NotEqual && r.IsNumber()) r = Datum::Number(-1 - r.number());
      dyadic(std::move(r));
      break;
    }
    case Role::ShiftLeft:
      dyadic(skip ? Datum::Null() : ShiftLeft(op, a, b));
      break;
    case Role::BitwiseAnd:
    case Role::BitwiseOr:
    case Role::BitwiseXor:
      dyadic(skip ? Datum::Null() : Bitwise(which, a, b));
      break;
    case Role::EvalBegin:
    case Role::StringBegin:
      return Pair(op);
    case Role::EvalEnd:
    case Role::StringEnd:
      return Unpaired(op);
    case Role::DoubleQuote:
      if (!skip) AppendToTop(TextView(&kQuote, 1));
      break;
    case Role::Digit:
    case Role::HexDigit:
      if (!skip) AppendToTop(op.mname);
      break;
    case Role::NumVal:
    case Role::RadixPrefix2:
    case Role::RadixPrefix8:
    case Role::RadixPrefix10:
    case Role::RadixPrefix16:
      ConvertNumber(RadixOfPrefix(which));
      break;
    default:
      // A parse that only tries a reading (an operand pattern) evaluates
      // nothing, so an operator without a branch is no fault there.
      if (!skip) MsgBox(Text(u"Unknown working operator: ") + op.mname);
      break;
  }
  return False;
}

}  // namespace kl
