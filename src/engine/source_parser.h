// SourceParser: the statement compiler of a compile (gParser). Reads one
// statement of a line as a row of fields (line number, label, operation,
// parameter, scope mark, end-of-line comment, separator) under the flavor's
// layout rules, and keeps the forward-reference and phase-error counts of the
// pass. Its construction creates the evaluator (gEval).
//
// The readers take the line, the cursor and the last index by reference: a
// mini-macro expansion or a block comment that goes on over further lines
// replaces the text, and the caller goes on in the new text.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/object.h"
#include "core/scope_tree.h"
#include "core/user_datum.h"
#include "core/user_list.h"
#include "defs/user_operator.h"
#include "engine/encoder_memos.h"
#include "engine/meta_scanner.h"
#include "engine/parse_field.h"
#include "engine/statement_plan.h"
#include "engine/tree_places.h"

namespace kl {

class MetaScanner;

class SourceParser : public Object {
 public:
  SourceParser();
  TextView ClassName() const override { return u"SourceParser"; }

  // Bounds of what mini-macro expansion adds to one statement: a mini-macro
  // that expands into itself would otherwise expand for ever. Uses written
  // in the text are not bounded; expansions within expansions are, and so
  // is the growth of the text.
  static constexpr std::int32_t kMaxExpansionNest = 64;
  static constexpr std::int32_t kMaxExpansionGrowth = 65536;

  std::int32_t StartIndex = 0;
  std::int32_t NowIndex = 0;
  std::int32_t EndIndex = 0;  // where the rest of the line begins; -1 while compiling
  Text EndChar;
  Truth didBlank = False;  // white space at the cursor already skipped
  FoundVarRef Identifier;  // the statement's label
  Text DefLocation;        // the label's location: where the statement defines things
  Text LastID;             // the last label assigned; names the next scope opened
  Truth clearID = False;
  std::int32_t gSloppyIndex = 0;
  std::int32_t field = 0;  // the ParseField being read
  Text InstType;           // name space of the operation found
  Truth BadLine = False;   // the statement failed; the rest of the line is dropped
  Text Include;
  std::int32_t ForwardRefs = 0;
  std::int32_t PhaseErrors = 0;
  // Forgets the mini-macro expansions of the statement; the statement
  // compiler calls it at the start of every statement (InitPass too).
  void ResetExpansions();

  void Release() override;
  void InitPass();
  // Compiles the statement that begins at `from` (1-based); EndIndex, like
  // every index, counts from the start of the text, so the driver hands on
  // the same text for each statement of a line without cutting it.
  void CompileLine(Text& txt, std::int32_t from = 1);

  // Statement plans (see statement_plan.h). The plan of the statement being
  // compiled, while its text stands as the statement found it; nullptr
  // otherwise. Positions in a plan count from PlanFrom.
  StatementPlans& Plans() { return plans_; }
  StatementPlan* ActivePlan() const { return plan_; }
  std::int32_t PlanFrom() const { return lineFrom_; }
  // The text of the statement changed (a mini-macro expanded, the next line
  // read by a comment, a text inserted): its plan holds no longer.
  void TextChanged() {
    ++textChanges_;
    plan_ = nullptr;
  }
  std::uint64_t TextChanges() const { return textChanges_; }
  // Whether a reading left nothing that the plan does not hold.
  struct ReadWatch {
    explicit ReadWatch(const SourceParser& p);
    bool Clean(const SourceParser& p) const;
    std::uint64_t boxes;
    std::uint64_t changes;
    const StatementPlan* plan;
  };

  // Text services.
  void SkipWhite(Text& txt, std::int32_t& tNdx, std::int32_t& tMax, Truth doMiniMac = True) {
    SkipWhiteTo(txt, tNdx, tMax, doMiniMac);
  }
  // SkipWhite; true when it stopped because NoMiniMacAt(txt, tNdx) holds,
  // which a caller that looks there next need not ask again.
  bool SkipWhiteTo(Text& txt, std::int32_t& tNdx, std::int32_t& tMax, Truth doMiniMac = True) {
    // Inline: most calls come where the white space is already skipped.
    return didBlank != True && SkipWhiteOn(txt, tNdx, tMax, doMiniMac);
  }
  // Splices mm's text in place of its name; False (and nothing changed) once
  // the statement's expansion bound is reached.
  Truth ExpandMM(const UserDatumRef& mm, Text& txt, std::int32_t& tNdx, std::int32_t& tMax);
  // True when the scanner's look-up of a mini-macro at tNdx can only come out
  // empty, so that it can be left out: no name of the "MiniMacs" rule begins
  // there, or no mini-macro that the look-up would reach begins with that
  // character. Nothing reads the scanner's candidates of that look-up.
  bool NoMiniMacAt(const Text& txt, std::int32_t tNdx);
  void DrainText(const ObjRef& um, Text& txt, std::int32_t& tNdx, std::int32_t& tMax,
                 std::int32_t endPri = -1, UserListRef Ends = nullptr);
  FoundVarRef ParseLabel(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg, std::int32_t& tMax,
                         Truth doMiniMac = True);
  // ParseLabel in its two parts: the name at the cursor, after white space
  // (its candidates are the scanner's; false when there is none), and the
  // identifier record of what the look-up of its candidates found or made
  // (the first use of the name noted, tNdx moved past it; nullptr: nothing).
  bool ReadNameAt(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg, std::int32_t& tMax, Truth doMiniMac);
  FoundVarRef FoundName(NameOutcome&& out, std::int32_t& tNdx);
  // FoundName of the look-up (FindOrMake) of the candidates of the name just
  // read; hit: where the look-up stopped.
  FoundVarRef LookUpName(std::int32_t& tNdx, NameRead* kept = nullptr);
  // The look-up of a kept name's candidates as it stopped when its name
  // spaces read as they read now; the name's state and hit are brought up to
  // date when they read otherwise.
  // at: where the name begins in the text it was read from; plan: the plan
  // that keeps the name, brought up to date with it.
  NameOutcome LookUpKept(NameRead& name, const char16_t* at, bool make, StatementPlan* plan = nullptr);
  // The text that the positions of the plan count from (txt: the statement's).
  const char16_t* PlanText(const Text& txt) const { return txt.data() + (lineFrom_ - 1); }

  // Where the named trees stand in gNameTrees, and what the instruction
  // encoder keeps from one instruction to the next (both emptied by Release).
  TreePlaces& Trees() { return trees_; }
  EncoderMemos& Encoder() { return encoder_; }

  // Definition bookkeeping.
  Truth CheckPorts(const ScopeNodeRef& scope, TextView Name, Truth doMangle = True);
  void AutoExport(const ScopeNodeRef& scope, const UserListRef& iList = nullptr);
  void CheckDif(UserDatum& ud);

 private:
  friend class SourceParserProbe;  // the field readers' tests

  Datum ParseLineNumber(const Text& txt, std::int32_t& tNdx, std::int32_t tMax);
  Datum ReadDecimal(const Text& txt, std::int32_t& tNdx, std::int32_t tMax);
  UserDatumRef ParseOperation(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg, std::int32_t& tMax);
  UserOperatorRef ParseScopeMark(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg, std::int32_t& tMax);
  UserOperatorRef ParseEOLComment(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg, std::int32_t& tMax);
  void SkipCommentText(const Text& txt, std::int32_t& tNdx, std::int32_t tMax, std::int32_t prio);
  UserOperatorRef ParseMultiOp(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg, std::int32_t& tMax);

  // SkipWhiteTo where the white space at the cursor is not skipped yet.
  bool SkipWhiteOn(Text& txt, std::int32_t& tNdx, std::int32_t& tMax, Truth doMiniMac);
  // SkipWhiteOn from a stop where the scanner's BlankMayBegin has answered yes (giving oneLoc).
  bool SkipWhiteFrom(MetaScanner& scanner, Text& txt, std::int32_t& tNdx, std::int32_t& tMax, Truth doMiniMac,
                     std::int32_t oneLoc);
  // SkipWhiteOn's step at a stop where a mini-macro may begin: true when one was expanded there.
  bool ExpandMiniMacAt(MetaScanner& scanner, Text& txt, std::int32_t& tNdx, std::int32_t& tMax);
  // White space before a field; tBeg = where the field begins. False when no
  // field can follow.
  bool BeginField(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg, std::int32_t& tMax, Truth doMiniMac);
  // NoMiniMacAt in full: where the quick answer does not hold, or a view is read again.
  [[gnu::noinline]] bool NoMiniMacAtSlow(const Text& txt, std::int32_t tNdx);
  // The index of the "MiniMacs" tree in names (gNameTrees, which has keys), kept in mini_.
  std::int32_t MiniTreeIndex(const UserList& names);
  // NoMiniMacAt's look at the keys that a look-up from scope reaches.
  bool NoMiniMacBegins(const ScopeNode* scope, char16_t first);
  // Opens a block comment at its opener (already stepped over) and drains it.
  void OpenBlockComment(const UserOperator& opener, Text& txt, std::int32_t& tNdx, std::int32_t& tMax);
  // Comment mode of DrainText at its terminator: restores the evaluator; true when the drain ends.
  bool CloseBlockComment(const UserOperator* comment);

  // A record for ParseLabel's answer: one of fvPool_ that nothing else holds
  // any more (its members cleared, but for tree, scope and obj, which the
  // caller sets), else a new one.
  FoundVarRef FreeFoundVar();

  std::vector<Datum> dList_;  // the data items of one statement
  // ParseLabel's answers; most are dropped soon after (an operand's is read
  // and let go), so they are handed out again.
  std::array<FoundVarRef, 4> fvPool_;
  std::size_t fvNext_ = 0;
  UserDatumRef idDatum;
  UserDatumRef idCandidate;
  Text keyBuf_;  // SkipWhite's scratch key
  // Where the statement began in the text: 1 once a comment has gone on
  // into the next line, which then is the text.
  std::int32_t lineFrom_ = 1;

  // The plan in use, and the state of the "MiniMacs" tree that decides
  // whether a plan read earlier still holds.
  StatementPlans plans_;
  StatementPlan* plan_ = nullptr;
  // The plans of the line being compiled, while its text stands as read.
  std::uint32_t linePlan_ = StatementPlans::kNoLine;
  const Text* lineText_ = nullptr;
  std::uint64_t lineChanges_ = 0;
  std::uint64_t textChanges_ = 0;
  void BeginPlan(const Text& txt, std::int32_t from);

  // The steps of CompileLine, in order, on the statement being compiled
  // (inlined into it, their one caller).
  struct Statement;
  void StartStatement(Statement& s);
  void ReadLineNumber(Statement& s);
  void ReadLabelAndOperation(Statement& s);
  // One attempt's label field: false when the attempts end there.
  bool ReadLabelField(Statement& s, int attempt);
  // One attempt's operation field: true when a second attempt follows.
  bool ReadOperationField(Statement& s, int attempt);
  void RunOperation(Statement& s);
  void ReadScopeMark(Statement& s);
  void ReadComment(Statement& s);
  void ReadSeparator(Statement& s);
  // The plan's reading of a field that begins at tNdx in the present state, or nullptr.
  FieldEntry* PlannedField(FieldKind kind, std::int32_t tNdx, std::int32_t extra = 0);
  // Keeps what a field's reading left in the plan (key: as PlannedField made it).
  void KeepField(FieldEntry& f, std::int32_t tBeg, std::int32_t tNdx);
  // The candidates of the name just read, at tNdx, kept.
  void KeepName(NameRead& name, std::int32_t tNdx) const;
  // f made the key of a field that begins at tNdx in the present state, with nothing read.
  FieldEntry& FieldKey(FieldEntry& f, FieldKind kind, std::int32_t tNdx, std::int32_t extra) const;
  FieldEntry fieldRec_;  // the field being read (a field's reading holds no other)
  // A field read as the plan's reading went on: false when its name does not
  // resolve as it did then (nothing is changed then but what the look-up
  // changes, and the field is read anew).
  bool ReplayName(FieldEntry& f, const Text& txt, std::int32_t& tNdx, std::int32_t& tBeg, FoundVarRef& fv);
  bool ReplayOperation(FieldEntry& f, const Text& txt, std::int32_t& tNdx, std::int32_t& tBeg, UserDatumRef& ud);
  UserOperatorRef ReplayOperator(const FieldEntry& f, std::int32_t& tNdx, std::int32_t& tBeg);
  // An operator field: the plan's reading, or read(redo, end) kept.
  template <class Read>
  UserOperatorRef PlannedOperatorField(FieldKind kind, std::int32_t& tNdx, std::int32_t& tBeg, Read read);
  // The readers of the operator fields, and whether a comment's text was read.
  UserOperatorRef ReadScopeMark(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg, std::int32_t& tMax, bool& redo,
                                UserOperatorRef& end);
  UserDatumRef ReadOperation(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg, std::int32_t& tMax,
                             FieldEntry* kept);
  UserOperatorRef ReadEOLComment(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg, std::int32_t& tMax);
  UserOperatorRef ReadMultiOp(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg, std::int32_t& tMax);
  std::uint64_t MiniMacKeys();

  UserOperatorRef commentRec_;  // OpenBlockComment's record, used again when free
  // The draining comment whose stack entry is not pushed yet, else nullptr.
  const UserOperator* pendingComment_ = nullptr;

  // NoMiniMacAt's view of the "MiniMacs" tree, kept until the keys it was read from change.
  struct MiniMacView {
    std::uint64_t treesStamp = 0;  // of gNameTrees' keys, when tree was looked up
    const KeySet* treeKeys = nullptr;
    std::int32_t tree = -1;  // the tree's index in gNameTrees
    std::uint64_t keysStamp = 0;
    const KeySet* keys = nullptr;          // the keys of the tree's scope that first was read from
    std::array<std::uint64_t, 2> first{};  // bit c: a key that begins with the ASCII character c
  };
  MiniMacView mini_;

  // The layout settings read per statement, and where each stood in its
  // list when last read (see Setting in source_parser_compile.cpp).
  enum LayoutSetting : std::uint8_t {
    ssUse,
    ssValidate,
    ssColumn1,
    ssIdentifierPrefix,
    ssOperationPrefix,
    ssParameterPrefix,
    ssAuto,
    ssScopeColumn1,
    ssAfterOp,
    ssCount
  };
  std::array<std::size_t, ssCount> settingAt_{};

  // Whether the look-up of a name in the operation field can only come out
  // empty, told from the first two characters of the keys that the trees of
  // the operation search order hold in their current scopes.
  class OperationFilter {
   public:
    // True when the operation field's look-up (CheckName over the operation
    // search order, then FindName) can only come out empty for a name at tNdx:
    // no tree of the order takes a name beginning there, or no key of a tree's
    // current scope (its items and its children) begins as that name's key
    // would. False means "maybe".
    bool NoOperationAt(const Text& txt, std::int32_t tNdx);

    // Forgets what was read. Idempotent.
    void Release();

   private:
    // The first two characters of the keys of a key set (a key of one
    // character counts with 0 as its second), read again when its stamp
    // changes: the stamp changes with every change of the keys, and no two key
    // sets share one.
    class KeyPairs {
     public:
      // Whether a key of `keys` may be the key of a name that begins with k0 k1
      // (k1 = 0: the name may be k0 alone; else it may also be longer).
      bool MayHold(const KeySet& keys, char16_t k0, char16_t k1);

     private:
      static unsigned Bit(char16_t k0, char16_t k1) { return k0 * 128u + k1; }
      void Set(char16_t k0, char16_t k1) { bits_[Bit(k0, k1) >> 6] |= std::uint64_t{1} << (Bit(k0, k1) & 63); }
      bool Has(char16_t k0, char16_t k1) const { return (bits_[Bit(k0, k1) >> 6] >> (Bit(k0, k1) & 63) & 1) != 0; }

      const KeySet* keys_ = nullptr;
      std::uint64_t stamp_ = 0;
      std::array<std::uint64_t, 128 * 128 / 64> bits_{};
    };

    // One tree of the operation search order.
    struct OrderTree {
      KeyPairs items;  // of its current scope's items
      KeyPairs kids;   // of its current scope's children
    };

    static bool MayHold(const UserList* list, KeyPairs& pairs, char16_t k0, char16_t k1);
    // Whether the look-up of a name beginning with c0 c1 (c1 = 0: nothing
    // follows c0) may find something in tree k of the operation search order.
    bool MayBeIn(const UserList& trees, const std::array<std::uint8_t, 32>& order, std::int32_t k, char16_t c0,
                 char16_t c1);

    std::vector<OrderTree> trees_;  // by place in the order (1-based)
    // For each ASCII character, the tree of the order that last answered
    // "maybe" for a name beginning with it: asked first, it mostly ends the search.
    std::array<std::uint8_t, 128> maybe_{};
  };
  OperationFilter opFilter_;
  TreePlaces trees_;
  EncoderMemos encoder_;

  // The mini-macro expansions of the statement: the places of the texts
  // they put in that the cursor has not left, outermost first (1-based,
  // end excluded); the characters they added in all; whether the bound was met.
  struct ExpandedText {
    std::int64_t begin;
    std::int64_t end;
  };
  std::vector<ExpandedText> expanded_;
  std::int64_t expandGrowth_ = 0;
  bool expandStopped_ = false;
};

using SourceParserRef = std::shared_ptr<SourceParser>;

}  // namespace kl
