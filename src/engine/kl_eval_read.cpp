// The reading of one expression: KLeval::Work's scan of the text by operator
// precedence. It takes every operator, literal character and name from the
// scanner, keeps the literals it reads as values of its own (converted when
// they end, combined when an operator finds them all known) and emits every
// other step of the evaluation to the piece, where it is executed at once.
#include <cstdint>
#include <vector>

#include "core/kl_utility.h"
#include "core/meta_data.h"
#include "core/platform.h"
#include "core/scope_tree.h"
#include "core/user_datum.h"
#include "engine/globals.h"
#include "engine/kl_eval.h"
#include "engine/kl_eval_parts.h"
#include "engine/meta_scanner.h"
#include "engine/meta_state.h"
#include "engine/parse_field.h"
#include "engine/reporter.h"
#include "engine/source_parser.h"

namespace kl {

using namespace std::string_view_literals;
using namespace eval_roles;

namespace {

// The roles whose operands the reading can combine when they are all known
// literals; the result stands in for them when no message came of it.
bool Combines(Role role) {
  switch (role) {
    case Role::LowByte:
    case Role::HighByte:
    case Role::BankByte:
    case Role::Negate:
    case Role::Add:
    case Role::Subtract:
    case Role::Multiply:
    case Role::IntDivide:
    case Role::Modulus:
    case Role::Equal:
    case Role::NotEqual:
    case Role::ShiftLeft:
    case Role::BitwiseAnd:
    case Role::BitwiseOr:
    case Role::BitwiseXor:
      return true;
    default:
      return false;
  }
}

bool Unary(Role role) {
  return role == Role::LowByte || role == Role::HighByte || role == Role::BankByte || role == Role::Negate;
}

void AppendIfText(Datum& d, TextView s) {
  if (d.IsText()) d.text() += s;
}

// Whether a literal reads the same whether skipping or not.
bool SameValue(const Datum& a, const Datum& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case DatumKind::Empty:
    case DatumKind::Null:
      return true;
    case DatumKind::String:
      return a.text() == b.text();
    case DatumKind::Number:
      return a.number() == b.number();
    case DatumKind::Integer:
      return a.int16() == b.int16();
    case DatumKind::Bytes:
      return a.bytes() == b.bytes();
    default:
      return false;
  }
}

}  // namespace

class ExprReader {
 public:
  // from: where positions of the plan count from; < 1: nothing is kept for a plan.
  ExprReader(KLeval& ev, Text& txt, std::int32_t& tNdx, std::int32_t& tBeg, std::int32_t& tMax,
             std::int32_t valEntry, std::int32_t opEntry, std::int32_t from)
      : ev_(ev),
        piece_(ev.piece_),
        parser_(gParser.get()),
        scanner_(gScanner.get()),
        txt_(txt),
        tNdx_(tNdx),
        tBeg_(tBeg),
        tMax_(tMax),
        valEntry_(valEntry),
        opEntry_(opEntry),
        from_(from) {
    piece_.Clear();
  }

  void Run(bool pending);
  // Whether the reading can stand for a later one: its text unchanged, one
  // skip mode throughout, the stacks back where they were, an ending
  // operator of the table (or none).
  bool Keepable() const {
    return from_ >= 1 && !mixedModes_ && ev_.OpStack->count() == opEntry_ && ev_.savedContext_.empty() &&
           (!ev_.NowToken || ev_.NowToken.get() == nowRow_);
  }
  std::int32_t NowIndex() const { return nowAt_; }

 private:
  // A value of the expression: known (a literal, read here), or live on
  // ValStack, where the steps put it. Known values stand only above the live
  // ones. A known value is kept as it reads while not skipping (v) and while
  // skipping (vs), so that the steps serve a reading in either mode, and as
  // it reads in the modes it was read in (cur).
  struct Slot {
    bool live;
    Datum cur;
    Datum v;
    Datum vs;
  };

  std::int32_t Depth() const { return static_cast<std::int32_t>(vals_.size()); }
  Slot& Top() { return vals_.back(); }

  // Executes and keeps one step.
  void Emit(ExprCode code, std::uint8_t flags = 0, std::uint16_t a = 0, std::int32_t b = 0,
            const Datum* resolved = nullptr) {
    const ExprOp op{code, flags, a, b};
    piece_.ops.push_back(op);
    ev_.ExecStep(piece_, op, resolved);
  }
  std::uint16_t AddText(Text t) {
    piece_.texts.push_back(std::move(t));
    return static_cast<std::uint16_t>(piece_.texts.size() - 1);
  }
  void EmitText(ExprCode code, std::uint8_t flags, Text t, std::int32_t b = 0) {
    const std::uint16_t a = AddText(std::move(t));
    Emit(code, flags, a, b);
  }
  void Box(Text t, std::uint8_t flags = 0) { EmitText(ExprCode::Box, flags, std::move(t)); }

  // The known values from index `from` on are put on ValStack, in order.
  void Materialize(std::int32_t from = 0);
  void PushKnown(Datum v, Datum vs) {
    Datum cur = Skipping() ? vs : v;
    vals_.push_back(Slot{false, std::move(cur), std::move(v), std::move(vs)});
  }
  // A value that a step has just put on ValStack.
  void PushLive() { vals_.push_back(Slot{true, Datum(), Datum(), Datum()}); }
  // Whether the reading skips now; a skip mode that changed since the
  // reading began (a block comment left open) makes the steps serve this
  // reading only.
  bool Skipping() {
    const bool skip = ev_.Skipping();
    if (skip != entrySkip_) mixedModes_ = true;
    return skip;
  }
  void AppendKnown(Slot& slot, TextView s, bool notSkipping);

  // The pieces of the reading (the names of the evaluator's own steps).
  void ModeOp(UserOperator& op);
  const UserOperator* ValueOp();
  void StartNumber();
  void IsDefined(const Text& role);
  // holder: the operator stack's slot that holds op, or nullptr for NowToken
  // (what holds op is kept with the step that applies it).
  bool WorkOp(UserOperator& op, bool asNumber, const Datum* holder);
  // Null operands where the stack holds fewer than the operator takes, reported.
  void NeedOperands(const UserOperator& op, TextView roleText, std::int32_t type);
  // An operator that combines its operands: folded where they are literals.
  void Combine(UserOperator& op, Role role, const Datum* holder);
  void EmitApply(UserOperator& op, const Datum* holder);
  void ConvertNumber(std::int32_t prefixRadix);
  // A "B" or "D" that ends the digits of a literal without a radix names its radix.
  void SuffixRadix(Text& t, std::int32_t& r) const;
  void AppendToTop(TextView s, bool notSkipping);
  bool Pair(const UserOperator& op);
  void Unpaired(const UserOperator& op);
  // The steps of Run (inlined into it, their one caller). A step's Flow: Go
  // on to the next step, read the Next token, or Stop the reading.
  enum class Flow : std::uint8_t { Go, Next, Stop };
  Flow NextToken();
  // The scan of the next token, with the mini-macros that begin there
  // expanded: a blank to drop, or nullptr (NowToken holds the token, or
  // passed_ a digit already appended).
  UserOperator* ScanToken();
  // A letter the table has no digit row for, as a digit (in NowToken).
  void LetterDigit();
  Flow SwitchModes(std::int32_t kind, bool& pushNow);
  Flow TakeOperand(std::int32_t& kind, bool& pushNow);
  Flow Reduce(std::int32_t kind);
  void Push();
  // True when the loop goes on with the next token; false when the reduction follows.
  bool ReadName();
  bool TakesDigit(const UserOperator& op) const;
  bool IsAppendedDigit(const UserOperator& op) const;
  bool IsDroppedBlank(const UserOperator& op) const;
  void EndChecks();

  KLeval& ev_;
  ExprPiece& piece_;
  SourceParser* parser_;
  MetaScanner* scanner_;
  Text& txt_;
  std::int32_t& tNdx_;
  std::int32_t& tBeg_;
  std::int32_t& tMax_;
  const std::int32_t valEntry_;
  const std::int32_t opEntry_;
  const std::int32_t from_;
  std::vector<Slot> vals_;
  std::int32_t idBeg_ = 0;
  // The table entry NowToken was last taken from, and its item index.
  const UserOperator* nowRow_ = nullptr;
  std::int32_t nowAt_ = -1;
  void TakeRow(UserOperator* found, std::int32_t at) {
    ev_.NowToken = found ? scanner_->OperatorRef(at, found) : nullptr;
    nowRow_ = found;
    nowAt_ = at;
  }
  // The candidates of the name the scanner has just read, kept for a plan.
  NameRead* KeepName(NameUse use);
  const bool entrySkip_ = (ev_.Mode & ModeSkip) != 0;
  bool mixedModes_ = false;
  // Carried from one token to the next.
  bool pending_ = false;           // an ending operator left from before is the next token
  bool afterRadixPrefix_ = false;  // the last token was a prefix that switched on ModeDigits
  // The white space (at the start, or after a blank) ended where no
  // mini-macro begins: the next token is read right there, and only the
  // operator scan comes between. Cleared wherever the cursor moves on.
  bool noMiniMacNext_ = false;
  // The token just appended as a digit or pushed, which NowToken stands for
  // without a reference (it is empty) until the next token is read, as
  // nothing reads it before.
  const UserOperator* passed_ = nullptr;
};

void ExprReader::Materialize(std::int32_t from) {
  for (std::int32_t i = std::max(from, 0); i < Depth(); ++i) {
    Slot& s = vals_[static_cast<size_t>(i)];
    if (s.live) continue;
    const std::uint16_t a = static_cast<std::uint16_t>(piece_.consts.size());
    std::uint8_t flags = 0;
    std::int32_t b = 0;
    if (mixedModes_) {
      piece_.consts.push_back(std::move(s.cur));
    } else {
      // The value while skipping, where it differs: Null for a number, or
      // another text (a doubled quote is not appended while skipping).
      piece_.consts.push_back(std::move(s.v));
      if (s.vs.IsNull() && !piece_.consts.back().IsNull()) {
        flags = kSkipNull;
      } else if (!SameValue(s.vs, piece_.consts.back())) {
        flags = kSkipOther;
        b = static_cast<std::int32_t>(piece_.consts.size());
        piece_.consts.push_back(std::move(s.vs));
      }
    }
    Emit(ExprCode::Const, flags, a, b);
    s.live = true;
    s.cur = Datum();
    s.v = Datum();
    s.vs = Datum();
  }
}

void ExprReader::AppendKnown(Slot& slot, TextView s, bool notSkipping) {
  AppendIfText(slot.v, s);
  if (!notSkipping) AppendIfText(slot.vs, s);
  if (!notSkipping || !Skipping()) AppendIfText(slot.cur, s);
}

bool ExprReader::TakesDigit(const UserOperator& op) const {
  // The literal's digits are the known text on top.
  if (vals_.empty() || vals_.back().live || !vals_.back().v.IsText()) return false;
  const TextView role = op.location;
  return SameText(role, u"Digit") || SameText(role, u"Hex_Digit");
}

bool ExprReader::IsAppendedDigit(const UserOperator& op) const {
  // Step 9 keeps it, step 10 switches no mode for it, no mini-macro is looked
  // for, the reduction stops at once below it and the digit is appended.
  if ((ev_.Mode & (ModeDigits | ModeString)) == 0 || op.Priority < ev_.Priority ||
      (op.NewMode != 0 && (op.NewMode & ~ev_.Mode) != 0))
    return false;
  if (const std::int32_t n = ev_.OpStack->count(); n > 0) {
    const UserOperator* top = OpAt(*ev_.OpStack, n - 1);
    if (!top || top->PrioAlt >= op.Priority) return false;
  }
  return TakesDigit(op);
}

bool ExprReader::IsDroppedBlank(const UserOperator& op) const {
  // Step 9 keeps it (not below the context), step 10 switches no mode for it
  // and drops it as a blank.
  return op.mType == otVoid && op.Priority >= ev_.Priority &&
         (op.NewMode == 0 || (op.NewMode & ~ev_.Mode) == 0) && IsBlankRole(op.location);
}

void ExprReader::Run(bool pending) {
  // 4-6.
  // Where the white space ends the skip has asked whether a mini-macro
  // begins; the first token, read there, need not ask again. (A pending
  // token is read first, elsewhere.)
  if (parser_) noMiniMacNext_ = parser_->SkipWhiteTo(txt_, tNdx_, tMax_, True) && !pending;
  tBeg_ = tNdx_;
  if (tNdx_ > tMax_) return;
  ev_.valPhase = True;
  pending_ = pending;
  for (;;) {
    ev_.switchedFrom_ = -1;
    // 7. (Never with a token passed: a token read at tNdx stands at or before
    // tMax, and a push leaves more than opEntry records.)
    if (tNdx_ > tMax_ && ev_.OpStack->count() <= opEntry_) break;
    if (NextToken() == Flow::Next) continue;

    // 9. Kind of the token; an operator below the context ends the expression.
    std::int32_t kind = 0;
    if (ev_.NowToken) kind = ev_.NowToken->Priority < ev_.Priority ? 0 : ev_.NowToken->mType;
    bool pushNow = false;
    if (kind != 0 && SwitchModes(kind, pushNow) == Flow::Next) continue;
    if (!pushNow) {
      if (TakeOperand(kind, pushNow) == Flow::Next) continue;
      if (!pushNow) {
        const Flow flow = Reduce(kind);
        if (flow == Flow::Next) continue;
        if (flow == Flow::Stop) break;
      }
    }
    Push();
  }
  EndChecks();
}

[[gnu::always_inline]] inline ExprReader::Flow ExprReader::NextToken() {
  // 8. The next token.
  if (pending_) {
    pending_ = false;
    return Flow::Go;
  }
  if (const UserOperator* last = passed_ ? passed_ : ev_.NowToken.get()) {
    passed_ = nullptr;
    tNdx_ += Len(last->mname);
    noMiniMacNext_ = false;
    if (parser_) {
      parser_->didBlank = False;
      if (afterRadixPrefix_) parser_->SkipWhite(txt_, tNdx_, tMax_, True);
    }
  }
  afterRadixPrefix_ = false;
  if (UserOperator* blank = ScanToken()) {
    // What step 10 does with a blank.
    tNdx_ += Len(blank->mname);
    if (parser_) {
      parser_->didBlank = False;
      noMiniMacNext_ = parser_->SkipWhiteTo(txt_, tNdx_, tMax_, True);
    }
    ev_.Mode &= ~ModeDigits;
    return Flow::Next;
  }
  if (passed_) return Flow::Next;
  // A block comment inside an expression is white space: drained here,
  // it cannot switch the rest of the expression into its skip mode.
  if (ev_.NowToken && parser_ && ev_.NowToken->mType == otVoid &&
      EqualsNoCase(ev_.NowToken->location, u"COMMENT_BEGIN"sv)) {
    const std::int32_t at = tNdx_;
    const std::int32_t atMax = tMax_;
    parser_->didBlank = False;
    parser_->SkipWhite(txt_, tNdx_, tMax_, True);
    if (tNdx_ != at || tMax_ != atMax) {
      ev_.NowToken.reset();
      ev_.Mode &= ~ModeDigits;
      return Flow::Next;
    }
  }
  if (ev_.NowToken || tNdx_ > tMax_ || tNdx_ > Len(txt_)) return Flow::Go;
  if (ev_.Mode & ModeDigits) {
    LetterDigit();
  } else if (ev_.Mode & ModeString) {
    AppendToTop(TextView(&txt_[static_cast<size_t>(tNdx_ - 1)], 1), false);
    ++tNdx_;
    return Flow::Next;
  }
  return Flow::Go;
}

[[gnu::always_inline]] inline UserOperator* ExprReader::ScanToken() {
  KLeval& ev = ev_;
  // A blank that is dropped: NowToken stays empty for it, as nothing reads
  // NowToken before it would be dropped, unless a mini-macro may begin here
  // (then it is taken after all).
  UserOperator* blank = nullptr;
  std::int32_t foundAt = -1;
  for (;;) {
    UserOperator* found = scanner_ ? scanner_->CheckOperatorAt(ev.valPhase == True ? 1 : -1, ev.Mode, txt_, tNdx_,
                                                               tMax_, -1, foundAt)
                                   : nullptr;
    blank = found && found->mType == otVoid && IsDroppedBlank(*found) ? found : nullptr;
    if (found && found->mType == otSuffix && IsAppendedDigit(*found)) {
      // What steps 9-13 do with it; no mini-macro is looked for in digits.
      ev.NowToken.reset();
      noMiniMacNext_ = false;
      AppendKnown(Top(), found->mname, true);
      if (found->NewMode != 0) ev.Mode = found->NewMode;
      passed_ = found;
      return nullptr;
    }
    if (blank) {
      ev.NowToken.reset();
    } else if (found != ev.NowToken.get()) {
      TakeRow(found, foundAt);
    }
    const bool noMiniMac = noMiniMacNext_;
    noMiniMacNext_ = false;
    if ((ev.Mode & (ModeDigits | ModeString)) == 0 && scanner_ && parser_ && tNdx_ <= tMax_ && !noMiniMac &&
        !parser_->NoMiniMacAt(txt_, tNdx_)) {
      if (blank) {
        TakeRow(blank, foundAt);
        blank = nullptr;
      }
      if (scanner_->CheckName(txt_, tNdx_, u"MiniMacs"sv, tMax_) > 0) {
        auto mm = As<UserDatum>(scanner_->FindName(txt_, tNdx_));
        if (mm && (!ev.NowToken || ev.NowToken->mname.size() <= mm->Name().size()) &&
            parser_->ExpandMM(mm, txt_, tNdx_, tMax_) == True) {
          ev.NowToken.reset();
          continue;
        }
      }
    }
    return blank;
  }
}

void ExprReader::LetterDigit() {
  // A letter that the table has no digit row for (a lower-case hex digit, a
  // digit of a radix above 16).
  KLeval& ev = ev_;
  const std::int32_t value = UpperAscii(txt_[static_cast<size_t>(tNdx_ - 1)]) - u'A' + 10;
  std::int32_t limit = std::abs(ev.Radix);
  if (ev.Radix >= 1 && ev.Radix <= 16) limit = 16;
  if (value <= 9 || value >= limit) return;
  auto digit = std::make_shared<UserOperator>();
  digit->mname.assign(1, txt_[static_cast<size_t>(tNdx_ - 1)]);
  digit->location = u"Digit";
  digit->value = Datum::EmptyString();
  digit->DefValue = digit->value;
  digit->DefLocation = kEvalLoc;
  const UserOperator* top = ev.OpStack->count() > 0 ? OpAt(*ev.OpStack, ev.OpStack->count() - 1) : nullptr;
  // Above the binding strength of the literal's record, so that it is
  // appended at once like the table's digits.
  digit->Priority = static_cast<Int16>((top ? top->PrioAlt : ev.Priority) + 1);
  digit->PrioAlt = 0;
  digit->mType = ev.valPhase == True ? otValue : otSuffix;
  digit->ModeMask = ModeDigits;
  digit->NewMode = 0;
  ev.NowToken = digit;
}

[[gnu::always_inline]] inline ExprReader::Flow ExprReader::SwitchModes(std::int32_t kind, bool& pushNow) {
  // 10.
  KLeval& ev = ev_;
  if (IsRadixSuffix(ev.NowToken->location)) return Flow::Go;
  if (ev.NowToken->NewMode != 0 && (ev.NowToken->NewMode & ~ev.Mode) != 0) {
    const bool digitsOn = (ev.NowToken->NewMode & ~ev.Mode & ModeDigits) != 0;
    if (ev.NowToken->mType == otPrefix || ev.NowToken->mType == otValue) {
      // No copy is needed here: the record that waits on OpStack (the
      // prefix itself, or the number-value record of a digit) is given
      // the mode to restore when it is pushed.
      ev.switchedFrom_ = ev.Mode;
      ev.Mode |= ev.NowToken->NewMode;
      if (ev.NowToken->mType == otPrefix) {
        afterRadixPrefix_ = digitsOn;
        ModeOp(*ev.NowToken);
        pushNow = ev.valPhase == False;
      }
    } else {
      UserOperatorRef copy = ev.CopyOp(*ev.NowToken);
      copy->ModeMask = 0;
      copy->NewMode = ev.Mode;
      copy->DefLocation = kEvalLoc;
      ev.Mode |= ev.NowToken->NewMode;
      ev.NowToken = copy;
    }
  }
  if (pushNow || kind != otVoid) return Flow::Go;
  if (IsBlankRole(ev.NowToken->location)) {
    tNdx_ += Len(ev.NowToken->mname);
    if (parser_) {
      parser_->didBlank = False;
      noMiniMacNext_ = parser_->SkipWhiteTo(txt_, tNdx_, tMax_, True);
    }
    ev.NowToken.reset();
    ev.Mode &= ~ModeDigits;
  } else {
    Box(u"Do void op");
  }
  return Flow::Next;
}

[[gnu::always_inline]] inline ExprReader::Flow ExprReader::TakeOperand(std::int32_t& kind, bool& pushNow) {
  // 11.
  KLeval& ev = ev_;
  if (ev.valPhase == False) {
    if (kind == otVoid || kind == otPrefix || kind == otValue) {
      Box(u"Bad optype for binary phase (bad CheckOperator)");
      ev.NowToken.reset();
      kind = 0;
    }
    return Flow::Go;
  }
  if (kind == otPrefix) {
    pushNow = true;  // waits for its operand: nothing to reduce yet
    return Flow::Go;
  }
  if (kind == otValue) {
    // A digit's reference moves to the stack, which holds the record
    // while step 8 steps over it.
    passed_ = ValueOp();
    ev.valPhase = False;
    return Flow::Next;
  }
  return kind == 0 && parser_ && ReadName() ? Flow::Next : Flow::Go;
}

[[gnu::always_inline]] inline ExprReader::Flow ExprReader::Reduce(std::int32_t kind) {
  // 12. Reduction.
  KLeval& ev = ev_;
  bool restored = false;
  while (ev.OpStack->count() > 0) {
    const std::int32_t at = ev.OpStack->count() - 1;
    UserOperator* rec = OpAt(*ev.OpStack, at);
    if (rec && kind != 0 && rec->PrioAlt < ev.NowToken->Priority) break;
    if (!rec) {
      ev.OpStack->FastPop();
      continue;
    }
    // The record works from its slot, which holds it until it is popped.
    const KLeval::SavedContext context = ev.RestoredContext(*rec, at);
    bool done = false;
    if (context.number && Depth() >= 2) {
      ConvertNumber(0);  // what WorkOp does for a literal with its operands there
    } else {
      done = WorkOp(*rec, context.number, ev.OpStack->ItemPtr(at));
    }
    ev.OpStack->FastPop();
    if (context.newMode != 0) {
      ev.Mode = context.newMode;
      restored = true;
    }
    ev.Priority = context.priority;
    if (done) return Flow::Next;  // paired
  }

  // 13.
  if (kind == otSuffix) {
    if (TakesDigit(*ev.NowToken)) {
      AppendKnown(Top(), ev.NowToken->mname, true);
    } else {
      WorkOp(*ev.NowToken, false, nullptr);
    }
    if (ev.NowToken->NewMode != 0) ev.Mode = ev.NowToken->NewMode;
    return Flow::Next;
  }
  if (kind == 0) return ev.NowToken || !restored ? Flow::Stop : Flow::Next;
  if (kind == otBinary || kind == otTrinary) ev.valPhase = True;
  return Flow::Go;
}

[[gnu::always_inline]] inline void ExprReader::Push() {
  // Push (binary, trinary, prefixes). The reference moves to the stack,
  // which holds the record while step 8 steps over it.
  KLeval& ev = ev_;
  if (!afterRadixPrefix_ && ev.OpStack->count() >= opEntry_) {
    passed_ = ev.NowToken.get();
    ev.PushOperator(std::move(ev.NowToken));
  } else {
    ev.PushOperator(UserOperatorRef(ev.NowToken));
  }
}

void ExprReader::EndChecks() {
  // 15.
  Materialize();
  if (ev_.NowToken && ev_.NowToken->Priority >= ev_.Priority) Box(u"Still have nowToken");
  const std::int32_t grown = Depth();
  if (grown != 1 && !(tBeg_ == tNdx_ && grown == 0)) Box(u"Evaluation value stack not clean at end");
  if (ev_.OpStack->count() != opEntry_) Box(u"Evaluation operation stack not clean at end");
}

// ---------------------------------------------------------------------------
// Literals and values

void ExprReader::ModeOp(UserOperator& op) {
  if (op.mType != otPrefix) Box(Text(u"Non-prefix mode change by op: ") + op.location);
  const Role role = RoleOf(op.location);
  if (const std::int32_t r = RadixOfPrefix(role)) {
    ev_.Radix = -r;
    PushKnown(Datum::EmptyString(), Datum::EmptyString());
    ev_.valPhase = False;
  } else if (role == Role::StringBegin) {
    PushKnown(Datum::EmptyString(), Datum::EmptyString());
    ev_.Mode &= ~ModeSource;
    ev_.valPhase = False;
  } else {
    Box(Text(u"Unknown mode-changing (prefix) ") + op.mname);
  }
}

const UserOperator* ExprReader::ValueOp() {
  const Text& role = ev_.NowToken->location;
  switch (RoleOf(role)) {
    case Role::PsudoPC:
      Materialize();
      Emit(ExprCode::Pc);
      PushLive();
      return nullptr;
    case Role::CpuPC:
      Materialize();
      Emit(ExprCode::Pc, kAsBytes);
      PushLive();
      return nullptr;
    case Role::Digit: {
      const UserOperator* digit = ev_.NowToken.get();
      StartNumber();
      return digit;
    }
    case Role::IsDef:
    case Role::IsLabelDef:
      IsDefined(role);
      return nullptr;
    default:
      break;
  }
  Box(Text(u"Unknown value operator: ") + role);
  PushKnown(Datum::Null(), Datum::Null());
  return nullptr;
}

void ExprReader::StartNumber() {
  // The digit's row waits as the literal's number-value record: what a copy
  // with the number record's role and kind would carry (the context priority
  // and the mode to restore) is kept with the row's stack position.
  const UserOperator& src = *ev_.NowToken;
  const std::int32_t restore = ev_.switchedFrom_ >= 0 ? ev_.switchedFrom_ : src.NewMode;
  ev_.savedContext_.push_back({ev_.OpStack->count(), &src, static_cast<Int16>(ev_.Priority), restore, true});
  ev_.OpStack->PushObj(std::move(ev_.NowToken));
  PushKnown(Datum::Integer(-1), Datum::Integer(-1));
  Text first;
  if (tNdx_ >= 1 && tNdx_ <= Len(txt_)) first.assign(1, txt_[static_cast<size_t>(tNdx_ - 1)]);
  // The digits are not gathered while skipping; the literal is Null then.
  PushKnown(Datum::FromText(first), Datum::EmptyString());
}

void ExprReader::IsDefined(const Text& role) {
  SourceParser* parser = parser_;
  MetaScanner* scanner = scanner_;
  if (!parser || !scanner) {
    PushKnown(Datum::Number(0), Datum::Number(0));
    return;
  }
  parser->SkipWhite(txt_, tNdx_, tMax_, False);
  const std::int32_t saved = parser->field;
  parser->field = FieldLabel;
  scanner->CheckName(txt_, tNdx_, u"", tMax_);
  parser->field = saved;
  std::array<NameView, MetaScanner::kOrderMax + 1> views;
  const std::int32_t n = scanner->CandidateViews(views);
  if (n == 0) {
    EmitText(ExprCode::Report, 0, Text(u"Invalid characters for an identifier (parameter of ") + role + u")", 30);
    PushKnown(Datum::Number(0), Datum::Number(0));
    return;
  }
  NameRead* kept = KeepName(NameUse::IsDef);
  double result = 0;
  const std::int32_t advance = KLeval::Defined(std::span<const NameView>(views.data(), static_cast<size_t>(n)),
                                               SameText(role, u"IsLabelDef"), ev_.Skipping(), result);
  tNdx_ += advance;
  if (kept) {
    kept->advance = advance;
    kept->role = role;
  }
  parser->didBlank = False;
  Materialize();
  const Datum value = Datum::Number(result);
  Emit(ExprCode::IsDef, 0, static_cast<std::uint16_t>(kept ? piece_.names.size() - 1 : 0), 0, &value);
  PushLive();
}

NameRead* ExprReader::KeepName(NameUse use) {
  if (from_ < 1) return nullptr;
  NameRead& r = piece_.names.emplace_back();
  r.at = tNdx_ - from_;
  r.field = parser_->field;
  r.use = use;
  scanner_->KeepCandidates(r.cands);
  return &r;
}

bool ExprReader::ReadName() {
  // An identifier: found or made, it stands for its value; a built-in
  // function becomes an operator made from its entry.
  SourceParser& parser = *parser_;
  if (!parser.ReadNameAt(txt_, tNdx_, idBeg_, tMax_, True)) return false;
  NameRead* kept = KeepName(NameUse::None);
  const auto keptAt = static_cast<std::uint16_t>(piece_.names.empty() ? 0 : piece_.names.size() - 1);
  const std::int32_t at = tNdx_;
  FoundVarRef fv = parser.LookUpName(tNdx_, kept);
  const bool functions = fv && fv->tree && SameText(fv->tree->Name(), u"Functions");
  const bool builtIn = fv && fv->obj && StartsWith(fv->obj->GetDefLocation(), u"Me"sv);
  const NameUse use = UseOf(fv != nullptr, fv && fv->isNew == True, ev_.Skipping(), functions, builtIn);
  if (kept) {
    kept->use = use;
    kept->advance = tNdx_ - at;
    if (use == NameUse::Function) kept->role = FunctionRole(fv->obj->GetValue());
  }
  // A name that stands for no value was looked up all the same: the look-up
  // is a step of its own.
  if (use != NameUse::Identifier) piece_.ops.push_back(ExprOp{ExprCode::Touch, 0, keptAt, 0});
  switch (use) {
    case NameUse::None:
      return false;
    case NameUse::NewIdentifier:
      Box(u"Evaluator found new identifier in ID field!");
      return false;
    case NameUse::UserFunction:
      Box(u"User functions not implemented... yet");
      return true;
    case NameUse::Function: {
      // A built-in function: an operator made from its entry.
      auto fn = std::make_shared<UserOperator>();
      fn->mname = fv->obj->Name();
      fn->location = FunctionRole(fv->obj->GetValue());
      fn->value = Datum::FromText(fn->location);
      fn->DefValue = fn->value;
      fn->DefLocation = fv->obj->GetDefLocation();
      fn->Priority = 10;
      fn->PrioAlt = 48;
      fn->mType = otPrefix;
      fn->ModeMask = ModeSource;
      fn->NewMode = 0;
      ev_.NowToken = fn;
      ValueOp();
      ev_.NowToken.reset();
      break;
    }
    default: {
      Materialize();
      const Datum ref = Datum::Obj(std::move(fv));
      Emit(ExprCode::Name, 0, keptAt, 0, &ref);
      PushLive();
      break;
    }
  }
  ev_.valPhase = False;
  return true;
}

void ExprReader::EmitApply(UserOperator& op, const Datum* holder) {
  piece_.opers.push_back(UserOperatorRef(holder ? holder->object() : ObjRef(ev_.NowToken), &op));
  Emit(ExprCode::Apply, 0, static_cast<std::uint16_t>(piece_.opers.size() - 1));
}

[[gnu::always_inline]] inline void ExprReader::NeedOperands(const UserOperator& op, TextView roleText,
                                                             std::int32_t type) {
  // Only the values of this expression are operands.
  if (Depth() <= 0) {
    if (type <= otSuffix)
      Box(Text(u"Evaluator error, at least one value needed for ") + RoleAndSymbol(roleText, op, u", symbol "));
    PushKnown(Datum::Null(), Datum::Null());
  }
  if ((type == otBinary || type == otTrinary) && Depth() < 2) {
    Box(Text(u"Evaluator error, at least two values needed for ") + RoleAndSymbol(roleText, op, u", symbol "));
    PushKnown(Datum::Null(), Datum::Null());
  }
}

bool ExprReader::WorkOp(UserOperator& op, bool asNumber, const Datum* holder) {
  // A literal's record is binary.
  const TextView roleText = asNumber ? TextView(u"NumVal") : TextView(op.location);
  NeedOperands(op, roleText, asNumber ? otBinary : op.mType);
  const Role role = asNumber ? Role::NumVal : RoleOf(roleText);
  switch (role) {
    case Role::EvalBegin:
    case Role::StringBegin:
      return Pair(op);
    case Role::EvalEnd:
    case Role::StringEnd:
      Unpaired(op);
      return false;
    case Role::DoubleQuote:
      AppendToTop(TextView(&kQuote, 1), true);
      return false;
    case Role::Digit:
    case Role::HexDigit:
      AppendToTop(op.mname, true);
      return false;
    case Role::NumVal:
    case Role::RadixPrefix2:
    case Role::RadixPrefix8:
    case Role::RadixPrefix10:
    case Role::RadixPrefix16:
      ConvertNumber(RadixOfPrefix(role));
      return false;
    case Role::PopVal:
      if (Depth() >= 2) {
        if (!Top().live && !vals_[vals_.size() - 2].live) {
          vals_[vals_.size() - 2] = std::move(vals_.back());
          vals_.pop_back();
        } else {
          Materialize(Depth() - 2);
          EmitApply(op, holder);
          vals_.pop_back();
        }
      }
      return false;
    default:
      break;
  }
  if (!Combines(role)) {
    // A parse that only tries a reading (an operand pattern) evaluates
    // nothing, so an operator without a branch is no fault there.
    Box(Text(u"Unknown working operator: ") + op.mname, kNotSkipping);
    return false;
  }
  Combine(op, role, holder);
  return false;
}

[[gnu::always_inline]] inline void ExprReader::Combine(UserOperator& op, Role role, const Datum* holder) {
  const bool unary = Unary(role);
  const std::int32_t n = unary ? 1 : 2;
  bool known = true;
  for (std::int32_t i = Depth() - n; i < Depth(); ++i) known = known && !vals_[static_cast<size_t>(i)].live;
  if (known) {
    // All literals: the result stands in for them, unless the operator has
    // something to say about them (that is said when it is applied).
    const Slot& a = vals_[static_cast<size_t>(Depth() - n)];
    const Slot& b = Top();
    Text msg;
    Datum r = ev_.Operate(op, role, a.v, b.v, &msg);
    Datum cur = Datum::Null();
    if (msg.empty() && !Skipping()) cur = ev_.Operate(op, role, a.cur, b.cur, &msg);
    if (msg.empty()) {
      if (!unary) vals_.pop_back();
      Top().v = std::move(r);
      Top().vs = Datum::Null();
      Top().cur = std::move(cur);
      return;
    }
  }
  Materialize(Depth() - n);
  EmitApply(op, holder);
  if (!unary) vals_.pop_back();
  Top().live = true;
}

void ExprReader::ConvertNumber(std::int32_t prefixRadix) {
  std::int32_t r = prefixRadix;
  const std::int32_t operands = prefixRadix == 0 ? 2 : 1;
  bool known = Depth() >= operands;
  for (std::int32_t i = Depth() - operands; known && i < Depth(); ++i)
    known = !vals_[static_cast<size_t>(i)].live;
  if (!known) {
    Materialize(Depth() - operands);
    Emit(ExprCode::Convert, 0, static_cast<std::uint16_t>(static_cast<std::int16_t>(ev_.Radix)), prefixRadix);
    if (prefixRadix == 0) vals_.pop_back();
    if (!vals_.empty()) Top().live = true;
    ev_.Radix = ev_.StateRadix();
    return;
  }
  // The digits as they read while not skipping, and as they were read.
  Text t;
  Text c;
  if (r == 0) {
    // "NumVal": the digits on top of the no-radix marker; a "B" or "D" at the
    // end names the radix unless it is a digit of the statement's radix.
    if (Top().v.IsText()) t = Top().v.text();
    if (Top().cur.IsText()) c = Top().cur.text();
    vals_.pop_back();
    r = ev_.Radix;
    std::int32_t rc = r;
    SuffixRadix(t, r);
    SuffixRadix(c, rc);
    DigitsValue(Top().v, t, r, ev_.DigitLimits(r));
    if (Skipping())
      Top().cur = Datum::Null();
    else
      DigitsValue(Top().cur, c, rc, ev_.DigitLimits(rc));
  } else {
    if (Top().v.IsText()) t = Top().v.text();
    if (Top().cur.IsText()) c = Top().cur.text();
    DigitsValue(Top().v, t, r, ev_.DigitLimits(r));
    if (Skipping())
      Top().cur = Datum::Null();
    else
      DigitsValue(Top().cur, c, r, ev_.DigitLimits(r));
  }
  Top().vs = Datum::Null();
  ev_.Radix = ev_.StateRadix();
}

void ExprReader::SuffixRadix(Text& t, std::int32_t& r) const {
  const char16_t last = t.empty() ? 0 : UpperAscii(t.back());
  if (last == u'B' && ev_.Radix < 12) {
    r = 2;
    t.pop_back();
  } else if (last == u'D' && ev_.Radix < 14) {
    r = 10;
    t.pop_back();
  }
}

void ExprReader::AppendToTop(TextView s, bool notSkipping) {
  if (vals_.empty()) {
    // Nothing of this expression: the value below it, as the stack has it.
    Emit(ExprCode::Append, notSkipping ? kNotSkipping : 0, AddText(Text(s)));
    return;
  }
  Slot& top = Top();
  if (top.live) {
    Emit(ExprCode::Append, notSkipping ? kNotSkipping : 0, AddText(Text(s)));
    return;
  }
  AppendKnown(top, s, notSkipping);
}

bool ExprReader::Pair(const UserOperator& op) {
  if (!op.Ends) return false;
  if (ev_.NowToken && op.Ends->FindName(ev_.NowToken->mname) >= 0) return true;
  EmitText(ExprCode::Report, kNotSkipping, Text(u"Expecting an end symbol to pair with ") + op.location, kLevel);
  Emit(ExprCode::BadLine);
  return false;
}

void ExprReader::Unpaired(const UserOperator& op) {
  EmitText(ExprCode::Report, kNotSkipping, Text(u"Unexpected end symbol: ") + op.location, kLevel);
  Emit(ExprCode::BadLine);
}

void KLeval::Work(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg, std::int32_t& tMax,
                  std::int32_t endPri) {
  if (!OpStack || !ValStack) return;
  // 1-2. Entry depths and the context priority.
  const std::int32_t valEntry = ValStack->count();
  const std::int32_t opEntry = OpStack->count();
  valBase_ = valEntry;
  EnterPriority(opEntry, endPri);
  const bool pending = KeepsNowToken();

  // A plan's reading of this expression in this state, when its names still
  // resolve as they did.
  SourceParser* parser = gParser.get();
  StatementPlan* plan = parser ? parser->ActivePlan() : nullptr;
  std::int32_t from = 0;
  ExprEntry key;
  if (plan && !pending && opEntry == 0 && savedContext_.empty() && gScanner) {
    from = parser->PlanFrom();
    FillKey(key, *parser, tNdx - from, tMax - from);
    if (ReplayKept(*plan, key, txt, from, tNdx, tBeg)) return;
  }
  const std::int32_t entryNdx = tNdx;
  const std::int32_t entryMax = tMax;
  const std::uint64_t boxes = ThePlatform().BoxesShown();
  const std::uint64_t stepBoxes = stepBoxes_;
  const std::uint64_t changes = parser ? parser->TextChanges() : 0;
  ExprReader reader(*this, txt, tNdx, tBeg, tMax, valEntry, opEntry, from);
  reader.Run(pending);
  lastActs_ = Acts(piece_);
  // Kept when nothing happened that the steps do not hold.
  if (from >= 1 && reader.Keepable() && parser->TextChanges() == changes &&
      ThePlatform().BoxesShown() - boxes == stepBoxes_ - stepBoxes) {
    // A reading that stopped before its first token left the value phase
    // it began in, which the encoder's reading does not share.
    key.servesEither = (key.mode & ModeSkip) != 0 && tBeg <= entryMax &&
                       gScanner->ReadsAlikeSkipping(txt, static_cast<size_t>(std::max(entryNdx, 1) - 1),
                                                    static_cast<size_t>(std::max(entryMax, 0)));
    Keep(*plan, key, from, tNdx, tBeg, reader.NowIndex());
  }
}

// The kept reading of key, replayed; else a reading kept while skipping, from
// the start of a value, that reads alike here (the encoder after the
// matcher's trials).
bool KLeval::ReplayKept(StatementPlan& plan, const ExprEntry& key, const Text& txt, std::int32_t from,
                        std::int32_t& tNdx, std::int32_t& tBeg) {
  if (ExprEntry* e = plan.FindExpr(key); e && Replay(plan, *e, txt, from, tNdx, tBeg)) {
    lastActs_ = Acts(e->piece);
    return true;
  }
  if ((Mode & ModeSkip) != 0) return false;
  ExprEntry skipping = key;
  skipping.mode = Mode | ModeSkip;
  skipping.valPhase = True;
  ExprEntry* e = plan.FindExpr(skipping);
  if (!e || !e->servesEither || !Replay(plan, *e, txt, from, tNdx, tBeg)) return false;
  lastActs_ = Acts(e->piece);
  return true;
}

[[gnu::always_inline]] inline void KLeval::EnterPriority(std::int32_t opEntry, std::int32_t endPri) {
  if (opEntry == 0) {
    Priority = endPri >= 0 ? endPri : BoxInt32(BasePriority.get());
    return;
  }
  const UserOperator* top = OpAt(*OpStack, opEntry - 1);
  const std::int32_t p = top ? top->PrioAlt : BoxInt32(BasePriority.get());
  MsgBox(Text(u"Starting eval with dirty op stack, using priority ") + NumText(p));
  Priority = p;
}

[[gnu::always_inline]] inline bool KLeval::KeepsNowToken() {
  // 3. An ending operator left from before.
  if (!NowToken) return false;
  if (MsgBox(Text(u"clear now token: ") + NowToken->location, MsgButtons::YesNo, MsgAnswer::Yes) ==
      MsgAnswer::Yes) {
    NowToken.reset();
    return false;
  }
  return true;
}

[[gnu::always_inline]] inline void KLeval::FillKey(ExprEntry& key, const SourceParser& parser, std::int32_t at, std::int32_t max) const {
  key.at = at;
  key.max = max;
  // Skipping changes the scan: some operators (a block comment's end) match
  // only while skipping.
  key.mode = Mode;
  key.priority = Priority;
  key.radix = Radix;
  key.field = parser.field;
  key.didBlank = parser.didBlank;
  key.valPhase = valPhase;
}

}  // namespace kl
