// KLeval: the expression evaluator of a compile (gEval). Evaluates one
// expression by operator precedence over an operator stack and a value stack;
// every operator, digit and quote comes from the flavor's rows through the
// scanner, so the syntax is the table's, and the behaviour is chosen by the
// operators' role tokens.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/fast_stack.h"
#include "core/meta_data.h"
#include "core/object.h"
#include "defs/user_operator.h"
#include "engine/expr_piece.h"
#include "engine/meta_scanner.h"
#include "engine/statement_plan.h"

namespace kl {

// The roles of the operators the evaluator acts on (defined with the evaluator).
enum class OperatorRole : std::uint8_t;
class SourceParser;

class KLeval : public Object {
 public:
  KLeval();
  TextView ClassName() const override { return u"KLeval"; }

  UserOperatorRef NowToken;  // the operator at the cursor; after Work the one that ended the expression
  std::shared_ptr<FastStack> OpStack;      // operator records (see Work), newest on top
  std::shared_ptr<FastStack> ValStack;     // values; the result of Work is the new top
  Truth valPhase = False;                  // True while a value is expected
  std::int32_t Priority = 0;               // context priority: a lower incoming Priority ends the expression
  std::shared_ptr<MetaData> BasePriority;  // 10 after InitPass
  std::shared_ptr<MetaData> EndPriority;   // 8 after InitPass
  std::int32_t Mode = 0;                   // ScanMode bits
  std::int32_t Radix = 0;                  // number base; negative while a radix prefix is open

  void Release() override;
  void InitPass();
  // Kept in the interface; nothing calls it.
  void GetToken(Truth vPhase, Text& txt, std::int32_t& tNdx, std::int32_t& tBeg, std::int32_t& tMax);
  // Evaluates the expression at tNdx (after white space) up to tMax. The text
  // is taken by reference: a mini-macro expansion or a block comment that runs
  // on over further lines changes it, and the caller goes on in the new text.
  void Work(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg, std::int32_t& tMax, std::int32_t endPri = -1);

  // The definedness a definedness function reads of its argument's
  // candidates (only "Labels" and "Variables" for labelsOnly): -1 when one
  // is defined in this pass, else 0; returns how far the cursor moves.
  static std::int32_t Defined(std::span<const NameView> cands, bool labelsOnly, bool skipping, double& result);

  // Readings of a plan whose names did not resolve as the first reading's
  // had foreseen them: never expected; counted for the tests.
  std::uint64_t ReplayFaults() const { return replayFaults_; }
  // Whether the last expression read looked a name up or showed or reported
  // something whatever the mode: a reading with none of that changes nothing
  // but the stacks and the cursor.
  bool LastReadActs() const { return lastActs_; }

 private:
  friend class ExprReader;  // the reading of one expression (kl_eval_read.cpp)

  // Executes one step of an expression. resolved: what names[op.a] stands
  // for (the identifier, or the definedness as a number) for Name and IsDef.
  void ExecStep(const ExprPiece& piece, const ExprOp& op, const Datum* resolved);
  // The value part of a working operator on the values on top of ValStack.
  void ApplyValues(const UserOperator& op, bool asNumber);
  // The value of a working role on its operands (b unused by a unary role);
  // msg: where a message is kept instead of reported (folding at the reading).
  Datum Operate(const UserOperator& op, OperatorRole role, const Datum& a, const Datum& b, Text* msg) const;
  Datum ProgramCounter(bool asBytes) const;
  // The digits on top of ValStack to a number, as a literal's record does
  // when it is reduced (prefixRadix 0: the no-radix form below its digits).
  void ConvertOnStack(std::int32_t prefixRadix, std::int32_t radix);
  Datum ByteSelect(const Datum& a, std::int32_t k) const;
  Datum Arithmetic(const UserOperator& op, OperatorRole role, const Datum& a, const Datum& b, Text* msg) const;
  Datum Compare(const Datum& a, const Datum& b) const;
  Datum ShiftLeft(const UserOperator& op, const Datum& a, const Datum& b, Text* msg) const;
  Datum Bitwise(OperatorRole role, const Datum& a, const Datum& b) const;
  // The state radix, to which every conversion returns.
  std::int32_t StateRadix() const;
  bool Skipping() const { return (Mode & ModeSkip) != 0; }

  UserOperatorRef CopyOp(const UserOperator& src);
  // A pooled record nothing else holds, or a new one; its members are as last set.
  UserOperatorRef FreeRecord();

  // A table row waiting on OpStack is pushed as it is (rows are shared and
  // never changed here); the context priority and the mode to restore, which
  // a copy would carry in Priority and NewMode, are kept here instead, with
  // the row's stack position. A literal's first digit row waits in the same
  // way as the literal's number-value record (number).
  struct SavedContext {
    std::int32_t at;
    const UserOperator* rec;
    Int16 priority;
    std::int32_t newMode;
    bool number = false;
  };
  void PushOperator(UserOperatorRef&& op);  // op is moved to OpStack
  // What the record just popped from position at restores.
  SavedContext RestoredContext(const UserOperator& rec, std::int32_t at);
  // The mode before the current token switched on its NewMode bits; -1 when
  // it did not (the token is then copied if it must carry the mode).
  std::int32_t switchedFrom_ = -1;
  // The entries, newest last; pushed at every operator and literal, so the
  // push stays inline and the room is kept.
  class ContextStack {
   public:
    void push_back(const SavedContext& s) {
      if (n_ == slots_.size()) slots_.resize(n_ * 2 + 16);
      slots_[n_++] = s;
    }
    bool empty() const { return n_ == 0; }
    const SavedContext& back() const { return slots_[n_ - 1]; }
    void pop_back() { --n_; }
    void clear() { n_ = 0; }
    const SavedContext* begin() const { return slots_.data(); }
    const SavedContext* end() const { return slots_.data() + n_; }

   private:
    std::vector<SavedContext> slots_;
    size_t n_ = 0;
  };
  ContextStack savedContext_;
  std::array<std::array<double, 6>, 37> digitLimits_{};
  std::array<double, 6> wideLimits_{};  // a radix beyond those, worked out at each use
  // The most digits of radix r that 8, 16, ... 48 bits hold, worked out once per radix.
  const std::array<double, 6>& DigitLimits(std::int32_t r);

  // Depth of ValStack when Work was entered: operators only ever take values
  // pushed by the expression being evaluated.
  std::int32_t valBase_ = 0;


  static constexpr size_t kOpPoolSize = 32;
  std::vector<UserOperatorRef> opPool_;  // copies of operator records, for reuse
  size_t opNext_ = 0;

  ExprPiece piece_;  // the steps of the expression being read

  // A plan's expression read in the state it was read in: its names are
  // foreseen, and when they resolve as the reading went on with, its steps
  // run and its state is left; false (nothing changed) otherwise.
  // txt: the statement's text, which the plan was read from.
  bool Replay(StatementPlan& plan, ExprEntry& e, const Text& txt, std::int32_t from, std::int32_t& tNdx,
              std::int32_t& tBeg);
  // The steps of Work before the reading (inlined into it): the context
  // priority (1-2), and whether an ending operator left from before stays the
  // next token (3).
  void EnterPriority(std::int32_t opEntry, std::int32_t endPri);
  bool KeepsNowToken();
  // Writes the key of a plan's reading of the expression at `at` (to `max`) in this state.
  void FillKey(ExprEntry& key, const SourceParser& parser, std::int32_t at, std::int32_t max) const;
  // Replays the plan's reading for key, or one kept while skipping that
  // serves either mode; false where there is none that holds.
  bool ReplayKept(StatementPlan& plan, const ExprEntry& key, const Text& txt, std::int32_t from,
                  std::int32_t& tNdx, std::int32_t& tBeg);
  // What the reading left (the key filled in with it), kept in the plan for the next one.
  void Keep(StatementPlan& plan, ExprEntry& key, std::int32_t from, std::int32_t tNdx, std::int32_t tBeg,
            std::int32_t nowIndex);
  std::uint64_t replayFaults_ = 0;
  bool lastActs_ = true;
  static bool Acts(const ExprPiece& piece);
  std::uint64_t stepBoxes_ = 0;  // message boxes of the steps, so that others are told apart
};

using KLevalRef = std::shared_ptr<KLeval>;

}  // namespace kl
