/*
 * Carries out the value side of expressions and repeats readings that a statement plan has kept.
 * ExecStep runs the steps of a piece: operands are pushed on ValStack, and ApplyValues takes them
 * off again, lets Operate work out the value and leaves one result. Null stands for a value that
 * is not known and passes on through the operators, while skipping changes the values but not the
 * depth of the stack. PushOperator and RestoredContext belong together, the second undoing for a
 * popped record what the first did to the context. Replay first foresees how the names will
 * resolve, changes nothing if that differs from the reading, and otherwise runs the steps and sets
 * the exit state that Keep stored.
 */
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
#include "engine/kl_eval_parts.h"
#include "engine/meta_scanner.h"
#include "engine/meta_state.h"
#include "engine/reporter.h"
#include "engine/source_parser.h"
#include "engine/user_segment.h"

namespace kl {

using namespace std::string_view_literals;
using namespace eval_roles;

namespace {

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

// A working operator's message: reported, or kept in *msg where the reading
// of an expression tries an operator on its literals.
void Say(Text text, Text* msg) {
  // With a msg the text stays with the caller and nothing is shown, so trying an operator on
  // literals has no visible effect.
  if (msg)
    *msg = std::move(text);
  else
    ReportMsg(text, kLevel);
}

// An infinity counts as whole here and a NaN does not, so Arithmetic also asks whether its
// remainder is finite before it rounds it.
bool IsWhole(double x) {
  return std::floor(x) == x;
}

// Byte i (from 1) of a bitwise operand: Bytes elements, or the low 8 bits of
// a text's character codes; 0 beyond the operand.
std::uint8_t OperandByte(const Datum& d, size_t i) {
  // The index is checked before the access because Bitwise runs i up to the longer operand's size.
  // The zeros returned past the end act as padding for the shorter one.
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
  // The record may still carry the members of its last use, so LetValue has to follow before
  // anything reads it.
  UserOperatorRef rec = FreeRecord();
  rec->LetValue(src);
  return rec;
}

// Walks the pool in a ring, starting behind the record handed out last. A use count of 1 means
// that only the pool holds the record; the reference returned raises it to 2, so a record in use
// is passed over. When all are taken a new one is made, and once the pool has kOpPoolSize entries
// it is handed out without being pooled.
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

// Notes what has to come back when op is popped, then lowers the context priority. The position is
// read before the push, so it is the index op is about to get, and op.get() has to be read before
// op is moved away in the last line.
void KLeval::PushOperator(UserOperatorRef&& op) {
  const std::int32_t context = Priority;
  const std::int32_t at = OpStack->count();
  if (switchedFrom_ >= 0) {
    // The token has already switched the mode, so the mode to return to is the one from before the
    // switch and not the row's NewMode.
    savedContext_.push_back({at, op.get(), static_cast<Int16>(context), switchedFrom_});
  } else if (op->ModeMask == 0) {
    // Already a copy (a ModeMask of 0 marks one): it carries the context itself.
    op->Priority = static_cast<Int16>(context);
  } else {
    savedContext_.push_back({at, op.get(), static_cast<Int16>(context), op->NewMode});
  }
  // The context can only go down here: from 10, a PrioAlt of 4 makes it 4, while a PrioAlt of 12
  // leaves it at 10.
  if (op->PrioAlt < context) Priority = op->PrioAlt;
  OpStack->PushObj(std::move(op));
}

KLeval::SavedContext KLeval::RestoredContext(const UserOperator& rec, std::int32_t at) {
  // The newest entry is the record's own. Entries above the position are
  // left from an evaluation that did not end cleanly and are dropped.
  while (!savedContext_.empty() && savedContext_.back().at >= at) {
    const SavedContext s = savedContext_.back();
    savedContext_.pop_back();
    // Position and record must both match. An entry at the same position for another record is
    // stale and has already been popped, so the loop goes on to the next older one.
    if (s.at == at && s.rec == &rec) {
      // A literal's record was once a copy, which kept no entry: the entries
      // left at its position went with it.
      if (s.number) {
        while (!savedContext_.empty() && savedContext_.back().at >= at) savedContext_.pop_back();
      }
      return s;
    }
  }
  // No entry fits, so the record is taken to carry its context itself, as PushOperator arranges
  // for a copy by writing Priority into it.
  return SavedContext{at, &rec, rec.Priority, rec.NewMode};
}

void KLeval::Release() {
  // A table row on the stack is not this evaluator's to release (it owns the
  // lists that its copies only refer to).
  if (OpStack) {
    // Rows from the tables are replaced by an empty Datum before OpStack->Release, which then no
    // longer meets them. The comparison with s.rec leaves alone a position that something else has
    // taken since. This needs the entries, so savedContext_ is cleared only afterwards.
    for (const SavedContext& s : savedContext_) {
      if (OpAt(*OpStack, s.at) == s.rec) OpStack->SetItem(s.at, Datum());
    }
  }
  savedContext_.clear();
  opPool_.clear();
  piece_.Clear();
  // A first limit of 0 marks a radix as not worked out yet, so zeroing the table makes DigitLimits
  // compute each one anew.
  digitLimits_ = {};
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
  // The entries refer to positions on OpStack, so they go together with its contents.
  savedContext_.clear();
  if (OpStack) OpStack->PopAll();
  if (ValStack) ValStack->PopAll();
  Mode = ModeSource;
  if (!BasePriority) BasePriority = std::make_shared<MetaData>();
  if (!EndPriority) EndPriority = std::make_shared<MetaData>();
  // Release drops both priority records, so they are made again above before they get their
  // values; the constructor makes them without setting any.
  BasePriority->SetValue(Datum::Integer(10));
  EndPriority->SetValue(Datum::Integer(8));
}

void KLeval::GetToken(Truth /*vPhase*/, Text& /*txt*/, std::int32_t& /*tNdx*/, std::int32_t& /*tBeg*/,
                      std::int32_t& /*tMax*/) {
  MsgBox(u"Removed get token");
}

std::int32_t KLeval::StateRadix() const {
  return gState ? BoxInt32(gState->Radix.get()) : 10;
}

Datum KLeval::ProgramCounter(bool asBytes) const {
  Datum pc = Datum::Null();
  if (gState && gState->Segment) pc = gState->Segment->NowPC();
  if (!asBytes) return pc;
  const std::int32_t size = gCPU ? BoxInt32(gCPU->AddressSize8.get()) : 2;
  // The address is not known but its width is, so the result keeps the size for operators such as
  // Bitwise, which go by the size of an operand without a value.
  if (!pc.IsNumber()) return Datum::ErrorBytes(size);
  return MakeBytes(size, pc.number(), FitUnsigned);
}

const std::array<double, 6>& KLeval::DigitLimits(std::int32_t r) {
  const auto k = static_cast<size_t>(r);
  // The table covers radix 2 to 36. Any other radix, including a negative one, uses wideLimits_,
  // which the next such call overwrites, so that reference should not be held across calls.
  const bool cached = r >= 2 && k < digitLimits_.size();
  std::array<double, 6>& most = cached ? digitLimits_[k] : wideLimits_;
  if (cached && most[0] != 0) return most;
  // log 2 / log r: the bits a digit holds (no radix: DigitsValue gives Null without it).
  const double x = r < 2 ? 0 : std::log(2.0) / std::log(static_cast<double>(r));
  double bits = 8;
  for (double& m : most) {
    // Adding just under 1 before the floor rounds up, yet lets a product that is whole apart from
    // a tiny rounding error stay as it is. Radix 16 holds 4 bits a digit and gives 2 for 8 bits;
    // radix 10 gives 8 * 0.30103 = 2.41, so 3, and for 16 bits 4.82, so 5.
    m = std::floor(bits * x + 0.99999999999999);
    bits += 8;
  }
  return most;
}

// Gives byte k of a number, 1 being the lowest: 0x123456 yields 0x56, 0x34 and 0x12 for k = 1, 2
// and 3. A fraction is rounded down first, so -1.5 becomes -2 and its low byte is 0xFE.
Datum KLeval::ByteSelect(const Datum& a, std::int32_t k) const {
  double x = 0;
  if (!NumberOf(a, x) || !std::isfinite(x)) return Datum::Null();
  // Byte k of the six-byte form of x, read off its whole part without
  // building it: the form holds a whole part from -2^48 up to below 2^48
  // (unsigned, negative or signed), in two's complement.
  constexpr double kTwo48 = 281474976710656.0;
  const double f = std::floor(x);
  // The limit also keeps the conversion to a 64-bit integer below within range, where a larger
  // double would have no defined result.
  if (f < -kTwo48 || f >= kTwo48) return Datum::Null();
  const auto u = static_cast<std::uint64_t>(static_cast<std::int64_t>(f));
  return Datum::Bytes(ByteArray::LowBytes(u >> (8 * (k - 1)), 1));
}

Datum KLeval::Arithmetic(const UserOperator& op, Role role, const Datum& a, const Datum& b, Text* msg) const {
  double x = 0;
  double y = 0;
  double r = 0;
  if (role == Role::Add || role == Role::Subtract) {
    // An operand without a numeric reading makes the result Null without a message; only a zero
    // divisor and an overflow are reported.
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
      Say(Text(u"Division by zero in ") + RoleAndSymbol(op, u"; operator symbol "), msg);
      return Datum::Null();
    } else if (role == Role::IntDivide) {
      // Rounds toward minus infinity, not toward zero: -7 divided by 2 gives -4.
      r = std::floor(x / y);
    } else {
      const bool whole = IsWhole(x) && IsWhole(y);
      // Turning both signs leaves the quotient as it was and makes the divisor positive, so the
      // remainder is not negative: -7 and 3 give 2, and so do 7 and -3.
      if (y < 0) {
        x = -x;
        y = -y;
      }
      const double q = x / y;
      r = (q - std::floor(q)) * y;
      // The remainder of whole operands must be whole, but the quotient's fraction is rounded. 7
      // and 3 give 0.3333333333333335 * 3 = 1.0000000000000004, which is brought down to 1; a
      // value just below a whole number is brought up.
      if (whole && std::isfinite(r) && !IsWhole(r))
        r = (r - std::floor(r)) > 0.9 ? std::ceil(r) : std::floor(r);
    }
  }
  // A result beyond the double range never reaches an integer conversion.
  if (!std::isfinite(r)) {
    Say(Text(u"Overflow in ") + RoleAndSymbol(op, u"; operator symbol "), msg);
    return Datum::Null();
  }
  return Datum::Number(r);
}

// Yields -1 for equal, 0 for unequal and Null where an operand has no value. Two texts are
// compared character by character, so "10" and "010" differ. A text against anything else is
// compared by its numeric reading, and a text that has none is simply unequal.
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

Datum KLeval::ShiftLeft(const UserOperator& op, const Datum& a, const Datum& b, Text* msg) const {
  const Datum da = Deref(a);
  const Datum db = Deref(b);
  // Texts are refused before any numeric reading is tried, so even a text of digits is reported
  // here.
  if (da.IsText() || db.IsText()) {
    Say(Text(u"String arguments invalid for operator ") + RoleAndSymbol(op, u", symbol "), msg);
    return Datum::Null();
  }
  double n = 0;
  if (!NumberOf(db, n)) return Datum::Null();
  if (n < 0) {
    Say(Text(u"Negative right argument invalid for operator ") + RoleAndSymbol(op, u", symbol "), msg);
    return Datum::Null();
  }
  double x = 0;
  if (!NumberOf(da, x)) return Datum::Null();
  // Zero is answered before the limit on the count, so shifting 0 by 1000 gives 0 and no message.
  if (x == 0) return Datum::Number(0);
  if (n > 968) {
    Say(Text(u"Right argument too big for operator ") + RoleAndSymbol(op, u", symbol "), msg);
    return Datum::Null();
  }
  // The message is only made when it is reported.
  const auto overflow = [&op] { return Text(u"Overflow in operator ") + RoleAndSymbol(op, u", symbol "); };
  // A small value only loses its fraction, and a larger one goes through the six-byte signed form
  // and back. One that does not fit those bytes keeps its value, so the sum of its exponent and
  // the count is tested before the power is taken.
  if (std::fabs(x) < 2147483648.0) {
    x = std::floor(x);
  } else {
    const Datum six = MakeBytes(6, x, FitSigned);
    if (six.IsBytes()) {
      x = BytesToDouble(six);
    } else if (std::log2(std::fabs(x)) + n > 1020) {
      Say(overflow(), msg);
      return Datum::Null();
    }
  }
  const double m = n > 48 ? n : std::floor(n);
  // The shift is a multiplication and cuts nothing off at a byte width: 3 shifted by 4 is 3 * 16 =
  // 48, and 0x80 shifted by 1 is 0x100.
  const double r = x * std::pow(2.0, m);
  if (!std::isfinite(r)) {
    Say(overflow(), msg);
    return Datum::Null();
  }
  return Datum::Number(r);
}

Datum KLeval::Bitwise(Role role, const Datum& a, const Datum& b) const {
  Datum da = Deref(a);
  Datum db = Deref(b);
  const std::int32_t sa = DatumSize(da);
  const std::int32_t sb = DatumSize(db);
  // A negative size marks an operand whose value is not known. With one such operand the result is
  // unknown too, but it keeps the larger of the two sizes.
  if (sa < 0 && sb < 0) return Datum::Null();
  if (sa < 0 || sb < 0) return Datum::ErrorBytes(std::max(std::abs(sa), std::abs(sb)));
  for (auto [d, s] : {std::pair<Datum*, std::int32_t>{&da, sa}, {&db, sb}}) {
    if (d->IsBytes() || d->IsText()) continue;
    double x = 0;
    // A number is turned into bytes of its own size, not of the result's; OperandByte supplies the
    // zeros for the rest.
    if (!NumericReading(*d, x)) return Datum::Null();
    *d = MakeBytes(s, x, FitUnsigned);
    if (!d->IsBytes()) return Datum::Null();
  }
  // The result is as long as the longer operand. The bytes 0F and FF 12 give 0F 00 for the and, FF
  // 12 for the or and F0 12 for the exclusive or.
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


// Works out a value without touching the stacks or the mode, so it serves both a running step and
// the folding of literals. The unary roles ignore b, and a role not listed gives Null.
Datum KLeval::Operate(const UserOperator& op, Role role, const Datum& a, const Datum& b, Text* msg) const {
  switch (role) {
    case Role::LowByte:
      return ByteSelect(a, 1);
    case Role::HighByte:
      return ByteSelect(a, 2);
    case Role::BankByte:
      return ByteSelect(a, 3);
    case Role::Negate: {
      if (Deref(a).IsText()) {
        Say(Text(u"String data invalid for negation operator, symbol ") + op.mname, msg);
        return Datum::Null();
      }
      double x = 0;
      return NumberOf(a, x) ? Datum::Number(-x) : Datum::Null();
    }
    case Role::Add:
    case Role::Subtract:
    case Role::Multiply:
    case Role::IntDivide:
    case Role::Modulus:
      return Arithmetic(op, role, a, b, msg);
    case Role::Equal:
    case Role::NotEqual: {
      Datum r = Compare(a, b);
      // Swaps the two truth values: -1 - (-1) = 0 and -1 - 0 = -1. Null stays Null.
      if (role == Role::NotEqual && r.IsNumber()) r = Datum::Number(-1 - r.number());
      return r;
    }
    case Role::ShiftLeft:
      return ShiftLeft(op, a, b, msg);
    case Role::BitwiseAnd:
    case Role::BitwiseOr:
    case Role::BitwiseXor:
      return Bitwise(role, a, b);
    default:
      return Datum::Null();
  }
}

// Applies an operator to the top of ValStack. Unary roles replace the top in place, and the
// two-operand roles take two values and leave one. Skipping leaves Null in place of a computed
// result but moves the stack the same way, so later steps find their operands where they expect
// them. A stack that is too short is left unchanged.
void KLeval::ApplyValues(const UserOperator& op, bool asNumber) {
  const Role role = asNumber ? Role::NumVal : RoleOf(op.location);
  const std::int32_t top = ValStack->count() - 1;
  if (top < 0) return;
  const bool skip = Skipping();
  switch (role) {
    case Role::LowByte:
    case Role::HighByte:
    case Role::BankByte:
    case Role::Negate: {
      Datum* a = ValStack->ItemPtr(top);
      *a = skip ? Datum::Null() : Operate(op, role, *a, *a, nullptr);
      return;
    }
    case Role::PopVal: {
      if (top < 1) return;
      // Removes the value below the top: with a, t on the stack, t is held, one entry is popped
      // and t overwrites a.
      Datum t = *ValStack->ItemPtr(top);
      ValStack->FastPop();
      ValStack->SetTop(std::move(t));
      return;
    }
    case Role::DoubleQuote:
    case Role::Digit:
    case Role::HexDigit: {
      Datum* a = ValStack->ItemPtr(top);
      if (!skip && a->IsText()) a->text() += role == Role::DoubleQuote ? TextView(&kQuote, 1) : TextView(op.mname);
      return;
    }
    case Role::NumVal:
    case Role::RadixPrefix2:
    case Role::RadixPrefix8:
    case Role::RadixPrefix10:
    case Role::RadixPrefix16:
      ConvertOnStack(RadixOfPrefix(role), Radix);
      return;
    default:
      break;
  }
  if (top < 1) return;
  // Both references point into the stack, so the result must be complete before FastPop and SetTop
  // change those entries.
  const Datum& a = *ValStack->ItemPtr(top - 1);
  const Datum& b = *ValStack->ItemPtr(top);
  Datum r = skip ? Datum::Null() : Operate(op, role, a, b, nullptr);
  ValStack->FastPop();
  ValStack->SetTop(std::move(r));
}

void KLeval::ConvertOnStack(std::int32_t prefixRadix, std::int32_t radix) {
  std::int32_t r = prefixRadix;
  Text t;
  // Two layouts arrive here. Without a prefix the digits lie above a marker: they are popped and
  // the number overwrites the marker, so the stack gets one shorter. With a prefix radix the
  // digits are the top entry itself and the number replaces them.
  if (r == 0) {
    // The digits on top of the no-radix marker; a "B" or "D" at the end names
    // the radix unless it is a digit of the statement's radix.
    const Datum digits = ValStack->Pop();
    if (digits.IsText()) t = digits.text();
    r = radix;
    const char16_t last = t.empty() ? 0 : UpperAscii(t.back());
    // B is the digit eleven from radix 12 on and D the digit thirteen from radix 14 on; below that
    // they can only be a suffix. "101B" in radix 10 is read as 101 in radix 2, giving 5, while in
    // radix 16 the B stays a digit.
    if (last == u'B' && radix < 12) {
      r = 2;
      t.pop_back();
    } else if (last == u'D' && radix < 14) {
      r = 10;
      t.pop_back();
    }
  } else if (const Datum* top = ValStack->ItemPtr(ValStack->count() - 1); top && top->IsText()) {
    t = top->text();
  }
  // Fetched only now, because the pop above has changed which entry is the top.
  Datum* top = ValStack->ItemPtr(ValStack->count() - 1);
  if (!top) return;
  if (Skipping())
    *top = Datum::Null();
  else
    DigitsValue(*top, t, r, DigitLimits(r));
}

// Runs one step under the current mode. The steps that push do so even while skipping, unless
// kNotSkipping leaves them out, since a later Apply counts on the depth.
void KLeval::ExecStep(const ExprPiece& piece, const ExprOp& op, const Datum* resolved) {
  const bool skip = Skipping();
  if ((op.flags & kNotSkipping) && skip) return;
  switch (op.code) {
    case ExprCode::Const:
      // A constant can have a different value while skipping: kSkipNull makes it Null, and
      // kSkipOther takes the constant with index b. With neither flag the same constant serves
      // both modes.
      if (!skip || (op.flags & (kSkipNull | kSkipOther)) == 0)
        ValStack->Push(piece.consts[op.a]);
      else if (op.flags & kSkipNull)
        ValStack->Push(Datum::Null());
      else
        ValStack->Push(piece.consts[static_cast<size_t>(op.b)]);
      return;
    case ExprCode::Name:
    case ExprCode::IsDef:
      // An unresolved name still pushes one entry, Null, so the operators after it keep their
      // operands.
      ValStack->Push(resolved ? *resolved : Datum::Null());
      return;
    // The step stands for a look-up whose result is not used as a value. Replay has already done
    // the look-up, and nothing goes on the stack.
    case ExprCode::Touch:
      return;
    case ExprCode::Pc:
      ValStack->Push(ProgramCounter((op.flags & kAsBytes) != 0));
      return;
    case ExprCode::Apply:
      ApplyValues(*piece.opers[op.a], (op.flags & kAsNumber) != 0);
      return;
    case ExprCode::Append:
      if (Datum* top = ValStack->ItemPtr(ValStack->count() - 1); top && top->IsText())
        top->text() += piece.texts[op.a];
      return;
    case ExprCode::Convert:
      // Narrowing to 16 bits brings back the sign of a negative radix: 0xFFF0 becomes -16.
      ConvertOnStack(op.b, static_cast<std::int16_t>(op.a));
      return;
    case ExprCode::Report:
      ReportMsg(piece.texts[op.a], op.b);
      return;
    case ExprCode::Box:
      ++stepBoxes_;
      MsgBox(piece.texts[op.a]);
      return;
    case ExprCode::BadLine:
      if (gParser) gParser->BadLine = True;
      return;
  }
}

}  // namespace kl

namespace kl {

using namespace eval_roles;

// Steps marked kNotSkipping do not count, as ExecStep passes over them while skipping. A program
// counter step does count, since its value comes from the current segment and not from the
// expression.
bool KLeval::Acts(const ExprPiece& piece) {
  if (!piece.names.empty()) return true;
  for (const ExprOp& op : piece.ops) {
    if ((op.code == ExprCode::Report || op.code == ExprCode::Box || op.code == ExprCode::Pc) &&
        (op.flags & kNotSkipping) == 0)
      return true;
  }
  return false;
}

// The candidates are tried in order and the first one with a definition location decides. The
// cursor then moves by the length of the found object's name; otherwise, and while skipping, it
// moves by the length of the first candidate's text. Without candidates it does not move.
std::int32_t KLeval::Defined(std::span<const NameView> cands, bool labelsOnly, bool skipping, double& result) {
  result = 0;
  if (cands.empty()) return 0;
  if (!skipping) {
    for (const NameView& cand : cands) {
      const ScopeRoot* tree = cand.tree;
      if (!tree || !tree->root) continue;
      if (labelsOnly && !SameText(tree->Name(), u"Variables") && !SameText(tree->Name(), u"Labels")) continue;
      FoundVarRef hit = tree->root->FindItem(cand.key);
      if (hit && hit->obj && !hit->obj->GetDefLocation().empty()) {
        result = -1;
        return Len(hit->obj->Name());
      }
    }
  }
  return static_cast<std::int32_t>(cands[0].text.size());
}

namespace {

// What the look-up of a name will find or make, foreseen without changing
// anything, as the reading of an expression goes on with it. made: the keys
// of the labels that earlier names of the same reading will make (found
// then in the current scope of "Labels"), with the lengths of their names.
struct Forecast {
  NameUse use = NameUse::None;
  std::int32_t advance = 0;
  Text role;
};

// Follows the look-up of one name and predicts its use and how far the cursor moves. A known hit
// replaces the search; otherwise the candidates are probed in order until one is found. If nothing
// is found, the name may still become a label.
Forecast Foresee(const NameRead& nr, std::span<const NameView> cands,
                 std::vector<std::pair<Text, std::int32_t>>& made, bool skipping, bool scanSkipping,
                 const NameHit* known) {
  Forecast f;
  NameHit hit;
  std::int32_t madeLen = -1;
  if (known) hit = *known;
  for (std::int32_t i = 0; !known && i < static_cast<std::int32_t>(cands.size()) && hit.kind == NameHit::None;
       ++i) {
    const NameView& c = cands[static_cast<size_t>(i)];
    if (!c.tree) continue;
    if (c.tree->Name() == u"Labels") {
      // A label that an earlier name will make is not in the tree yet, so a probe would miss it.
      // For foo+foo the first foo enters its key in made, and the second is found here with the
      // length 3.
      for (const auto& [key, len] : made) {
        if (key == TextView(c.key)) {
          madeLen = len;
          break;
        }
      }
      if (madeLen >= 0) {
        hit.cand = i;
        break;
      }
    }
    hit = MetaScanner::ProbeName(*c.tree, c.key);
    if (hit.kind != NameHit::None) hit.cand = i;
  }
  bool found = false;
  bool isNew = true;
  const ScopeRoot* tree = nullptr;
  bool builtIn = false;
  const Object* obj = nullptr;
  if (madeLen >= 0) {
    found = true;
    isNew = false;
    tree = cands[static_cast<size_t>(hit.cand)].tree;
    f.advance = madeLen;
  } else if (hit.kind == NameHit::Item || hit.kind == NameHit::Cheap) {
    const UserList* list = hit.kind == NameHit::Item ? hit.node->Items() : hit.node->cheapScope->Items();
    obj = hit.index < list->count() ? list->ItemPtr(hit.index) : nullptr;
    tree = cands[static_cast<size_t>(hit.cand)].tree;
    // An index beyond the end of the list leaves obj null; the name then counts as not found and
    // goes on to the label case below.
    if (obj) {
      found = true;
      isNew = false;
      f.advance = Len(obj->Name());
      builtIn = StartsWith(obj->GetDefLocation(), u"Me"sv);
    }
  } else if (hit.kind == NameHit::Child) {
    found = true;
    isNew = false;
    tree = cands[static_cast<size_t>(hit.cand)].tree;
    f.advance = static_cast<std::int32_t>(cands[static_cast<size_t>(hit.cand)].text.size());
  }
  if (!found) {
    const std::int32_t k = MetaScanner::LabelsCandidate(cands);
    if (k >= 0) {
      const NameView& c = cands[static_cast<size_t>(k)];
      found = true;
      f.advance = static_cast<std::int32_t>(c.text.size());
      // Outside the label field, and when the scanner is not skipping, the name will be made as a
      // label. It therefore no longer counts as new, and its key is noted for the names that
      // follow.
      if (nr.field != FieldLabel && !scanSkipping) {
        tree = c.tree;
        isNew = false;
        made.emplace_back(TextView(c.key), f.advance);
      } else if (hit.kind == NameHit::None) {
        tree = nullptr;  // the "Labels" tree, by name
      }
    }
  }
  const bool functions = tree && tree->Name() == u"Functions";
  f.use = UseOf(found, isNew, skipping, functions, builtIn);
  if (f.use == NameUse::Function) f.role = FunctionRole(obj->GetValue());
  return f;
}

}  // namespace

bool KLeval::Replay(StatementPlan& plan, ExprEntry& e, const Text& txt, std::int32_t from, std::int32_t& tNdx,
                    std::int32_t& tBeg) {
  MetaScanner* scanner = gScanner.get();
  SourceParser* parser = gParser.get();
  ExprPiece& piece = e.piece;
  const bool skipping = Skipping();
  const bool scanSkipping = (scanner->Mode & ModeSkip) != 0;
  std::array<NameView, MetaScanner::kOrderMax + 1> views;
  std::vector<std::pair<Text, std::int32_t>> made;
  std::vector<double> defined(piece.names.size(), 0.0);
  // The names stand in the statement's text where they stood.
  const char16_t* base = txt.data() + (from - 1);
  // This first pass only compares, so returning false from it leaves the stacks, the cursor and
  // the name trees for a full reading.
  for (size_t k = 0; k < piece.names.size(); ++k) {
    const NameRead& nr = piece.names[k];
    const std::int32_t n = scanner->ViewsOf(nr.cands, base + nr.at, views);
    const std::span<const NameView> cands(views.data(), static_cast<size_t>(n));
    if (nr.use == NameUse::IsDef) {
      // The definedness is worked out once, before any step can make a label, and kept in defined
      // for the second pass.
      if (Defined(cands, SameText(nr.role, u"IsLabelDef"), skipping, defined[k]) != nr.advance) return false;
      continue;
    }
    // Where the names' spaces read as they did, the look-up stops where it did.
    const bool same = MetaScanner::ReadState(cands, nr.hit.cand) == nr.state;
    const NameHit known = MetaScanner::Hit(nr.hit);
    // The stored hit is used only where the name spaces still read as they did; otherwise a null
    // pointer makes Foresee probe again. Either way the outcome must match in use, length and
    // function role, or the kept steps would not fit this expression.
    const Forecast f = Foresee(nr, cands, made, skipping, scanSkipping, same ? &known : nullptr);
    if (f.use != nr.use || f.advance != nr.advance || (f.use == NameUse::Function && f.role != nr.role))
      return false;
  }
  // The steps, with the names resolved as they come.
  valBase_ = ValStack->count();
  for (const ExprOp& op : piece.ops) {
    if (op.code == ExprCode::Name || op.code == ExprCode::Touch) {
      NameRead& nr = piece.names[op.a];
      std::int32_t moved = 0;
      FoundVarRef fv = parser->FoundName(parser->LookUpKept(nr, base + nr.at, true, &plan), moved);
      // The steps are already running and can no longer be taken back, so a mismatch here is
      // counted instead of returned.
      if (moved != nr.advance || (op.code == ExprCode::Name && !fv)) ++replayFaults_;
      const Datum ref = Datum::Obj(std::move(fv));
      ExecStep(piece, op, &ref);
    } else if (op.code == ExprCode::IsDef) {
      const Datum value = Datum::Number(defined[op.a]);
      ExecStep(piece, op, &value);
    } else {
      ExecStep(piece, op, nullptr);
    }
  }
  // Keep stores both positions relative to the start, so the reading also serves where the
  // expression begins elsewhere: from 10 with beg 2 gives tBeg 12.
  tBeg = from + e.beg;
  tNdx = from + e.end;
  NowToken = e.nowIndex >= 0 ? scanner->OperatorAt(e.nowIndex) : nullptr;
  // The skip bit comes from the current mode and the other bits from the reading, because Keep
  // strips the skip bit before it stores the mode.
  Mode = e.exitMode | (Mode & ModeSkip);
  Priority = e.exitPriority;
  Radix = e.exitRadix;
  valPhase = e.exitValPhase;
  parser->didBlank = e.exitDidBlank;
  return true;
}

// Stores the exit state that Replay sets again, so the two must cover the same members. It has to
// run before anything changes Mode, Priority, Radix, valPhase or the parser's didBlank after the
// reading.
void KLeval::Keep(StatementPlan& plan, ExprEntry& key, std::int32_t from, std::int32_t tNdx, std::int32_t tBeg,
                  std::int32_t nowIndex) {
  key.beg = tBeg - from;
  key.end = tNdx - from;
  // An index of -1 records that no operator ended the expression, and Replay then clears NowToken.
  key.nowIndex = NowToken ? nowIndex : -1;
  key.exitMode = Mode & ~ModeSkip;
  key.exitPriority = Priority;
  key.exitRadix = Radix;
  key.exitValPhase = valPhase;
  key.exitDidBlank = gParser->didBlank;
  plan.Keep(key, piece_);
}

}  // namespace kl
