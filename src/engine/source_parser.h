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
#include "engine/parse_field.h"

namespace kl {

class MetaScanner;

class SourceParser : public Object {
 public:
  SourceParser();
  TextView ClassName() const override { return u"SourceParser"; }

  // Bounds of the mini-macro expansion of one statement: a mini-macro that
  // expands into itself would otherwise grow the line for ever.
  static constexpr std::int32_t kMaxExpansions = 1000;
  static constexpr std::int32_t kMaxExpandedLen = 65536;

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
  // Mini-macro expansions in the current statement; the statement compiler
  // sets it to 0 at the start of every statement (InitPass too).
  std::int32_t ExpandCount = 0;

  void Release() override;
  void InitPass();
  void CompileLine(Text& txt);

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

  UserOperatorRef commentRec_;  // OpenBlockComment's record, used again when free
  // The draining comment whose stack entry is not pushed yet, else nullptr.
  const UserOperator* pendingComment_ = nullptr;

  // NoMiniMacAt's view of the "MiniMacs" tree, kept until the keys it was read from change.
  std::uint64_t miniTreesStamp_ = 0;  // of gNameTrees' keys, when miniTree_ was looked up
  const KeySet* miniTreeKeys_ = nullptr;
  std::int32_t miniTree_ = -1;  // the tree's index in gNameTrees
  std::uint64_t miniKeysStamp_ = 0;
  const KeySet* miniKeys_ = nullptr;          // the keys of the tree's scope that miniFirst_ was read from
  std::array<std::uint64_t, 2> miniFirst_{};  // bit c: a key that begins with the ASCII character c
};

using SourceParserRef = std::shared_ptr<SourceParser>;

}  // namespace kl
