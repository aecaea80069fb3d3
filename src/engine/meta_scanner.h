// MetaScanner: the operator and name scanner of a compile (gScanner).
//
// InitOperators folds every terminal of the current flavor into one sorted,
// non-unique operator table (`opers`, the flat list of the "Operators" tree)
// and turns the flavor's three name search orders into index arrays.
// ScanFirst/ScanNext enumerate the table entries whose text stands at a
// position, longest first; MatchOperator and CheckOperator pick one of them.
// At its end InitOperators freezes the table (FrozenOperators): every one of
// them answers from the frozen tables while the table stays as it was built,
// and by the binary searches of each length where it has been changed since.
// CheckName measures the name at the cursor under the rule of every name
// space of a search order; FindName and FindOrMake resolve those candidates
// through the scope trees.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <memory>
#include <typeinfo>
#include <vector>

#include "core/fast_stack.h"
#include "core/meta_data.h"
#include "core/object.h"
#include "core/scope_tree.h"
#include "core/user_datum.h"
#include "core/user_list.h"
#include "defs/user_operator.h"
#include "engine/expr_piece.h"
#include "engine/frozen_operators.h"

namespace kl {

class SourceNode;

// A candidate of a name look-up: its name space, and the name in the space's
// key form and as written.
// A view of a text that is left uninitialized where it is declared (the
// arrays of views that a look-up fills are not cleared first).
struct RawText {
  const char16_t* ptr;
  std::size_t len;
  RawText() = default;
  RawText(TextView t) : ptr(t.data()), len(t.size()) {}  // NOLINT: a view of the text
  operator TextView() const { return TextView(ptr, len); }  // NOLINT
  std::size_t size() const { return len; }
  Text ToText() const { return Text(ptr, len); }
};

// (No member initializers: see RawText.)
struct NameView {
  ScopeRoot* tree;
  RawText key;
  RawText text;
  // What holds the tree: a candidate record's value, or the tree's index in gNameTrees.
  const Datum* treeValue;
  std::int32_t treeIndex;
};

// Where the look-up of a name's candidates stops, found without changing
// anything: the candidate, and what it found in which scope.
struct NameHit {
  enum Kind : std::uint8_t { None, Item, Cheap, Child };
  Kind kind = None;
  std::int32_t cand = -1;
  const ScopeNode* node = nullptr;  // the scope of the item or child; Cheap: the scope whose cheap scope holds it
  std::int32_t index = -1;          // the item's index in its list, or the child's in the scope's children
};

// What a look-up found or made: the entry (nullptr: nothing), and the name
// space and scope of the candidate that stands for it (none where the look-up
// made an entry in no list, or found nothing). isNew: the entry is in no list.
struct NameOutcome {
  ObjRef entry;
  NameView tree{};
  ScopeNodeRef scope;
  bool candidate = false;
  bool isNew = true;
  NameHit hit;  // where the probe stopped
};

// The state of one operator scan. `char` of the design is `char_` here.
struct ScanIterator {
  Text char_;             // the candidate text in key form
  std::int32_t loc = -1;  // the candidate's location in opers' key set; -1 before the first look-up
  UserOperator* op =
      nullptr;  // the candidate (an entry of opers, which outlives every scan), null between candidates
  std::int32_t orgLen = 0;  // the candidate's length in characters of the source text
};

// How one name space of a search order reads the name at the cursor.
// (No member initializers: the array of readings is filled as far as read.)
struct Reading {
  ScopeRoot* tree;
  const NameRule* rule;
  std::int32_t treeIndex;
  std::int32_t len;  // the candidate's value: the name's length under the rule
};

class MetaScanner : public Object {
 public:
  // Name spaces in one search order, at most.
  static constexpr std::int32_t kOrderMax = 31;

  MetaScanner();
  TextView ClassName() const override { return u"MetaScanner"; }

  // The candidates of the last CheckName as records on a stack (nullptr
  // after Release). CheckName keeps them in a compact form and writes the
  // records only when they are asked for here, or, one at a time, where a
  // look-up names one (lastDatumLoc).
  const std::shared_ptr<FastStack>& NameSpaces();
  UserListRef opers;                      // the flat operator table
  Text token;                             // declared; unused
  std::shared_ptr<SourceNode> source;     // the source being read
  std::int32_t NowIndex = 0;              // declared; unused
  std::int32_t Mode = 0;                  // ScanMode bits; FindOrMake reads ModeSkip
  ObjRef lastDatumVal;                    // the entry found or made by the last look-up
  UserDatumRef lastDatumLoc;              // the candidate of the last look-up
  std::int32_t PrioCommentMulti = 0;
  std::int32_t maxBlankLen = 0;
  std::int32_t maxScopeLen = 0;
  std::int32_t maxEOLlen = 0;
  std::int32_t maxBlkCmtLen = 0;
  std::int32_t maxMopLen = 0;

  // `Item` set and get on the private list (entry "Source"); nothing calls them.
  void SetItem(TextView name, const ScopeRootRef& obj);
  ScopeRootRef Item(TextView name) const;

  // Clears the references, empties the operator table (owned by the
  // "Operators" tree), drops its frozen tables and the candidates. Idempotent.
  void Release() override;

  // Builds the operator table from the current flavor (gFlavor) into
  // opRoot's flat list, freezes it, and builds the search orders over idList.
  void InitOperators(const ScopeRootRef& opRoot, const UserListRef& idList);

  // Operator scanning. Positions are 1-based; tMax is the last index of the
  // text being read. opMax > 0 limits the candidate length.
  // The first candidate at tNdx, held in `scan`; nullptr when there is none.
  ScanIterator* ScanFirst(ScanIterator& scan, TextView txt, std::int32_t tNdx, std::int32_t tMax,
                          std::int32_t opMax = -1) const;
  // The next candidate after the one held in `scan` (updated in place); nullptr at the end.
  ScanIterator* ScanNext(ScanIterator& scan, TextView txt, std::int32_t tNdx) const;
  // Calls visit(op, loc, orgLen) for the candidates of ScanFirst/ScanNext, in
  // their order, until it returns true; op may be null (an entry that is no
  // operator).
  template <class Visit>
  void VisitCandidates(TextView txt, std::int32_t tNdx, std::int32_t tMax, std::int32_t opMax,
                       Visit&& visit) const;
  // The first candidate whose RoleTag equals want, ignoring case; tNdx moves past it.
  // The Text form leaves the caller's want in upper case.
  UserOperatorRef MatchOperator(TextView want, TextView txt, std::int32_t& tNdx, std::int32_t tMax,
                                std::int32_t opMax = -1);
  UserOperatorRef MatchOperator(Text& want, TextView txt, std::int32_t& tNdx, std::int32_t tMax,
                                std::int32_t opMax = -1);
  // MatchOperator(want) and, when that finds nothing, MatchOperator(orElse),
  // in one scan; gotElse tells which one answered.
  UserOperatorRef MatchOperator(TextView want, TextView orElse, bool& gotElse, TextView txt,
                                std::int32_t& tNdx, std::int32_t tMax, std::int32_t opMax = -1);
  // The longest candidate active in `modes` that fits valPhase (> 0 an operand
  // is expected, < 0 an operator, 0 anything). tNdx is not moved.
  UserOperatorRef CheckOperator(std::int32_t valPhase, std::int32_t modes, TextView txt, std::int32_t tNdx,
                                std::int32_t tMax, std::int32_t opMax = -1);
  // CheckOperator's choice as the table's own entry, for a caller that only
  // reads it before the table changes.
  const UserOperator* CheckOperatorEntry(std::int32_t valPhase, std::int32_t modes, TextView txt,
                                         std::int32_t tNdx, std::int32_t tMax, std::int32_t opMax = -1);
  // CheckOperatorEntry that also gives the entry's item index (-1 when none),
  // so that a caller can take OperatorRef(index, op) only where it keeps it.
  // Inline: the evaluator asks at every token.
  UserOperator* CheckOperatorAt(std::int32_t valPhase, std::int32_t modes, TextView txt, std::int32_t tNdx,
                                std::int32_t tMax, std::int32_t opMax, std::int32_t& index);
  // The table's own reference to the entry CheckOperatorAt gave, while the table is unchanged.
  UserOperatorRef OperatorRef(std::int32_t index, UserOperator* op) const {
    return UserOperatorRef(opers->ItemRef(index), op);
  }
  // An entry's item index in the table (-1: none; a search, for what is kept
  // once), and the entry at an item index (nullptr: none).
  std::int32_t OperatorIndex(const UserOperator* op) const;
  UserOperatorRef OperatorAt(std::int32_t index) const;
  // CheckOperatorEntry(0, modes, txt, tNdx, tMax) at tNdx, tNdx + 1, ... up
  // to last, until it finds an operator of a Priority below `below`: that
  // one, tNdx at its place; else nullptr, tNdx past last. For the readers
  // that step through text one character at a time.
  const UserOperator* NextOperatorEntry(std::int32_t modes, TextView txt, std::int32_t& tNdx,
                                        std::int32_t tMax, std::int32_t last,
                                        std::int32_t below = std::numeric_limits<std::int32_t>::max());
  // False when no blank and no comment opener of the table begins at tNdx
  // (at or before tMax), so that a visit of the candidates there would find
  // none. oneLoc: the key location where the one candidate is a blank of one
  // character (the visit would find just that), else -1.
  bool BlankMayBegin(TextView txt, std::int32_t tNdx, std::int32_t tMax, std::int32_t& oneLoc) const;
  // Whether the frozen tables answer for the table as it stands.
  bool OperatorsFrozen() const { return opers && frozen_.Holds(*opers); }
  // Whether txt[from, to) (0-based) reads alike whether skipping or not: no
  // operator key that begins there has an entry that skipping turns on or
  // off, or that switches skipping. False where the tables are not frozen.
  bool ReadsAlikeSkipping(TextView txt, size_t from, size_t to) const {
    if (!OperatorsFrozen()) return false;
    for (size_t i = from; i < to && i < txt.size(); ++i)
      if (frozen_.SkipMayMatterAt(txt.data() + i, txt.size() - i)) return false;
    return true;
  }

  // Name recognition. CheckName leaves one candidate per accepting name space
  // in nameSpaces, longest first (search order within one length), and
  // returns how many share the greatest length. With a search order it
  // leaves out every candidate shorter than the name as the "Labels" rule
  // reads it (operation field: the "Macros" rule); where that rule takes no
  // name, every one shorter than the longest. tree names a single name
  // space; empty: the search order of the parser's field. A name ends at tMax
  // (-1: the end of txt).
  std::int32_t CheckName(TextView txt, std::int32_t tNdx, TextView tree = {}, std::int32_t tMax = -1);
  // The entry of the first candidate that resolves, or nullptr. Works on the
  // candidates of the last CheckName; txt and tNdx are not read.
  ObjRef FindName(TextView txt = {}, std::int32_t tNdx = 0);
  // As FindName; an unresolved name that "Labels" accepts becomes a new
  // undefined label of the Labels candidate's own length. None of the three
  // moves the cursor: the caller advances by the length of the name used (the
  // entry's Name, which is the candidate's DefLocation as written).
  ObjRef FindOrMake(TextView txt = {}, std::int32_t tNdx = 0);

  // The look-up in two parts: ProbeNames finds where FindName's resolution of
  // the candidates stops, changing nothing; ResolveHit does what that
  // resolution changes (the import of a name found in an outer scope, the
  // entry made for a child scope) and gives the entry and the scope
  // (`where`) that the candidate's value names.
  static NameHit ProbeName(const ScopeRoot& tree, TextView key);
  // ProbeName with the key's hash, shared by the look-ups of one key.
  static NameHit ProbeName(const ScopeRoot& tree, TextView key, LookupHash& hash);
  static NameHit ProbeNames(std::span<const NameView> cands);
  ObjRef ResolveHit(const NameView& cand, const NameHit& hit, ScopeNodeRef& where);
  // FindOrMake's new undefined label of the Labels candidate: attached to
  // the current scope of "Labels" (scope; added: the add succeeded), or in no
  // list (in the label field and while skipping).
  ObjRef MakeLabel(const NameView& cand, bool attach, ScopeNodeRef& scope, bool& added);
  // The last candidate of the "Labels" tree, or -1.
  static std::int32_t LabelsCandidate(std::span<const NameView> cands);
  // FindName (make false) or FindOrMake (make true) of the candidates given;
  // recs: their candidate records (lastDatumVal and lastDatumLoc are set as
  // the look-up of records sets them), or nullptr.
  // known: where the probe is known to stop (it is not made again).
  // A record of recs that is null is that of the last CheckName's candidate
  // of its place, written when the look-up needs it.
  NameOutcome Lookup(std::span<const NameView> cands, const Datum* const* recs, bool make,
                     const NameHit* known = nullptr);
  // What a look-up of the candidates reads of their name spaces, as one
  // number: each tree's current scope and cheap scope, and the keys of every
  // scope on the way from the current one to the root (a key set's stamp
  // changes with each change of its keys and is never given twice). Two
  // states that read alike give the same number; two that differ give the
  // same only by a meeting of 64-bit mixings of their stamps.
  // Only the candidates up to `last` are read (-1: all), and the tables not at all.
  static std::uint64_t ReadState(std::span<const NameView> cands, std::int32_t last);
  // A hit kept with a name read, and back.
  static KeptHit Keep(const NameHit& hit);
  static NameHit Hit(const KeptHit& kept);
  // The look-up of the last CheckName's candidates; state: what it read (ReadState).
  NameOutcome LookUpCandidates(bool make, std::uint64_t* state = nullptr);
  // What holds a candidate's tree.
  static ObjRef TreeRef(const NameView& cand);
  // The candidates of the last CheckName as views (valid while they stand).
  std::int32_t CandidateViews(std::array<NameView, kOrderMax + 1>& views) const {
    std::array<const Datum*, kOrderMax + 1> recs;  // NOLINT: filled as far as read
    return CandidateViews(views, recs);
  }
  // ... kept: each one's tree, by its index in gNameTrees, and its length.
  void KeepCandidates(std::vector<NameCand>& out) const;
  // Views of kept candidates of the name that begins at `name` (the text it
  // was read from, unchanged). Their keys are folded anew into the scanner's
  // buffers (valid until the next call), unless keys is false: a look-up
  // known to stop where it stopped reads no key (FoldKeys, when it does).
  std::int32_t ViewsOf(const std::vector<NameCand>& cands, const char16_t* name,
                       std::array<NameView, kOrderMax + 1>& views, bool keys = true);
  void FoldKeys(std::span<NameView> views);

  // The search orders: element 0 the count n, elements 1..n indexes into the name-space list.
  using Order = std::array<std::uint8_t, 32>;
  const Order& IdentifierOrder() const { return identifierOrder_; }
  const Order& OperationOrder() const { return operationOrder_; }
  const Order& ParameterOrder() const { return parameterOrder_; }
  const Order& TreeOrder() const { return treeOrder_; }

 private:
  bool AddOper(const UserOperatorRef& op);
  UserOperatorRef CopyOf(const Object* row) const;
  void AddFamilyList(const UserListRef& list, bool raisePrio);
  void AddExpressionFamilies();
  void AddBlockComments(const UserListRef& blocks);
  void AddLineEnds();
  void BuildOrder(const std::shared_ptr<MetaList>& setting, const UserListRef& idList, Order& order);

  UserOperator* OpAt(std::int32_t loc) const;
  UserOperatorRef RefAt(std::int32_t loc) const;
  void FoldKey(ScanIterator& scan, TextView txt, std::int32_t tNdx) const;
  // The lengths a scan at tNdx tries: false when no candidate can stand there.
  [[gnu::always_inline]] bool ScanBounds(TextView txt, std::int32_t tNdx, std::int32_t tMax,
                                         std::int32_t opMax, std::int32_t& maxLen,
                                         std::int32_t& minLen) const {
    if (tMax < tNdx || tNdx < 1 || !opers || !opers->mkeys) return false;
    const std::int32_t last = std::min(tMax, static_cast<std::int32_t>(txt.size()));
    maxLen = std::min(opers->maxLen, last - tNdx + 1);
    if (opMax > 0) maxLen = std::min(maxLen, opMax);
    minLen = std::max(opers->minLen, 1);
    return maxLen >= minLen;
  }
  // The one chooser behind CheckOperator, CheckOperatorEntry, CheckOperatorAt
  // and NextOperatorEntry: the entry chosen (index its item index, -1 and
  // nullptr when none). From the frozen tables while they hold, else
  // ChooseBySearch.
  [[gnu::always_inline]] UserOperator* Choose(std::int32_t valPhase, std::int32_t modes, TextView txt,
                                              std::int32_t tNdx, std::int32_t tMax, std::int32_t opMax,
                                              std::int32_t& index);
  // The choice as it is written: every candidate of ScanFirst/ScanNext
  // visited in turn, reporting each of an unknown type.
  UserOperator* ChooseBySearch(std::int32_t valPhase, std::int32_t modes, TextView txt, std::int32_t tNdx,
                               std::int32_t tMax, std::int32_t opMax, std::int32_t& index);
  // The same over the frozen candidates, where one of them reports.
  UserOperator* ChooseReporting(std::int32_t valPhase, std::int32_t modes, TextView txt, std::int32_t tNdx,
                                std::int32_t maxLen, std::int32_t minLen, std::int32_t& index);
  ScanIterator* ScanNextFrozen(ScanIterator& scan, TextView txt, std::int32_t tNdx) const;
  ScanIterator* ScanNextBySearch(ScanIterator& scan, TextView txt, std::int32_t tNdx) const;

  void ClearCandidates();
  void NewStack();  // after Release: nameSpaces anew
  bool CandidateFree(std::size_t slot) const;
  // A record of the pool that this call has not taken yet and that is free.
  [[gnu::always_inline]] bool CandidateUsable(std::size_t slot) const {
    return slot < pool_.size() && pool_[slot].call != callStamp_ && CandidateFree(slot);
  }
  std::size_t TakeCandidateRecord(std::int32_t treeIndex);
  std::size_t TakeOtherRecord(std::size_t tree);
  // How one name space reads the name that begins rest (1 <= length): its
  // length, 0 where the space takes no name there. run: the number of ASCII
  // letters rest begins with, counted by the first reading that needs it (-1
  // before); count: the readings of the name so far, in reads_ (a reading of
  // a rule that reads alike is taken over).
  std::int32_t ReadName(const NameRule& rule, TextView rest, std::int32_t& run, std::size_t count);
  // The record of candidate i of the last CheckName, written when it is
  // first asked for: its slot in pool_.
  std::size_t RecordOf(std::int32_t i);
  // The records of the last CheckName's candidates placed on nameSpaces, in
  // their order: how many share the greatest length.
  std::int32_t PlaceCandidates();
  // The record behind candidate i of a look-up: recs[i]'s, or where that is
  // null the last CheckName's.
  UserDatumRef CandidateRecord(const Datum* const* recs, std::int32_t i);
  std::int32_t TreeIndex(TextView name) const;
  std::int32_t CachedTreeIndex(TextView name);
  ScopeRoot* TreeNamed(TextView name, std::int32_t& cacheIndex);
  void RecordImport(const NameView& cand);
  // The candidates of the last CheckName as views, with their stack slots.
  std::int32_t CandidateViews(std::array<NameView, kOrderMax + 1>& views,
                              std::array<const Datum*, kOrderMax + 1>& recs) const;

  Order identifierOrder_{};
  Order operationOrder_{};
  Order parameterOrder_{};
  Order treeOrder_{};
  std::shared_ptr<MetaList> meta_;

  std::shared_ptr<FastStack> nameSpaces;  // see NameSpaces()
  // Working state reused across calls so the hot paths do not allocate.
  Text keyBuf_;  // a first character's key, under a rule that drops characters
  // ViewsOf's keys, one per candidate.
  std::array<Text, kOrderMax + 1> viewKeys_;
  struct PooledRecord {
    UserDatumRef ref;
    std::int32_t at;     // its place on nameSpaces when last pushed (checked before use)
    std::uint64_t call;  // the CheckName that last took it
  };
  static constexpr std::size_t kNoSlot = ~std::size_t{0};
  // By tree index: the records it keeps, the one taken last first.
  using TreeSlots = std::array<std::size_t, 4>;
  std::vector<TreeSlots> treeSlots_;
  std::uint64_t callStamp_ = 0;
  std::vector<PooledRecord> pool_;  // candidate records, reused when no one else holds them
  // This CheckName's readings, before ordering: at most one a place of a search order.
  std::array<Reading, 32> reads_;
  // The candidates of the last CheckName, in their order, as the views a
  // look-up reads (the key and the name in the buffers below), and the slot
  // of each one's record in pool_ once it is written (kNoSlot before).
  std::array<NameView, kOrderMax + 1> pending_;
  std::array<std::size_t, kOrderMax + 1> pendingSlot_;
  std::vector<Datum> treeHolds_;  // by index in the list of trees: the trees pending_ names (treeValue)
  std::int32_t pendingCount_ = 0;
  // Whether nameSpaces holds the last CheckName's records (then it is read, as
  // whoever asked for it may have changed it).
  bool placed_ = true;
  Text nameText_;                     // the longest candidate's name as written
  std::array<Text, 2> foldedName_;    // nameText_ folded to lower and to upper case
  std::array<std::uint64_t, 2> foldedCall_{};  // the CheckName each was folded for
  std::array<Text, kOrderMax + 1> dropKeys_;  // the keys under rules that drop characters
  std::int32_t labelsIndex_ = -1;  // cached index of the "Labels" tree in gNameTrees
  // Indexes in the name-space list of InitOperators, as the orders are: the
  // trees whose reading of a name bounds the candidates CheckName keeps.
  std::int32_t labelsTree_ = -1;
  std::int32_t macrosTree_ = -1;

  // Indexes in gNameTrees of the last few tree names that CheckName was
  // given: an answer holds while the trees' keys (their stamp) and the
  // folding of their rule stay.
  struct TreeName {
    Text name;
    std::uint64_t stamp = 0;  // no key set has stamp 0
    const NameRule* rule = nullptr;
    std::int32_t labelCase = 0;
    Truth strict = False;
    std::int32_t used = 0;
    std::int32_t index = -1;
  };
  std::array<TreeName, 4> lastTrees_{};
  std::size_t nextTree_ = 0;
  // The operator table as InitOperators built it; emptied by Release.
  FrozenOperators frozen_;
};

inline UserOperator* MetaScanner::OpAt(std::int32_t loc) const {
  return AsPtr<UserOperator>(opers->ItemPtr(opers->mkeys->IndexAt(loc)));
}

// An entry of the operator table as the operator it is. The entries are
// UserOperators themselves: AsPtr without its call (the same type_info object
// is the same type; AsPtr answers the rest).
[[gnu::always_inline]] inline UserOperator* OperatorEntry(Object* item) {
  if (item && &typeid(*item) == &typeid(UserOperator)) return static_cast<UserOperator*>(item);
  return AsPtr<UserOperator>(item);
}

template <class Visit>
[[gnu::always_inline]] inline void MetaScanner::VisitCandidates(TextView txt, std::int32_t tNdx,
                                                                std::int32_t tMax, std::int32_t opMax,
                                                                Visit&& visit) const {
  std::int32_t maxLen = 0, minLen = 0;
  if (!ScanBounds(txt, tNdx, tMax, opMax, maxLen, minLen)) return;
  if (frozen_.Holds(*opers)) {
    frozen_.VisitAt(txt.data() + (tNdx - 1), maxLen, minLen,
                    [&](const FrozenOperators::Candidate& c, std::int32_t len) {
                      return static_cast<bool>(visit(c.op, c.loc, len));
                    });
    return;
  }
  ScanIterator scan;
  for (ScanIterator* s = ScanFirst(scan, txt, tNdx, tMax, opMax); s; s = ScanNext(*s, txt, tNdx))
    if (visit(s->op, s->loc, s->orgLen)) return;
}

[[gnu::always_inline]] inline UserOperator* MetaScanner::Choose(std::int32_t valPhase, std::int32_t modes,
                                                                TextView txt, std::int32_t tNdx,
                                                                std::int32_t tMax, std::int32_t opMax,
                                                                std::int32_t& index) {
  index = -1;
  std::int32_t maxLen = 0, minLen = 0;
  if (!ScanBounds(txt, tNdx, tMax, opMax, maxLen, minLen)) return nullptr;
  if (!frozen_.Holds(*opers)) [[unlikely]]
    return ChooseBySearch(valPhase, modes, txt, tNdx, tMax, opMax, index);
  if (valPhase != 0 && frozen_.Reports()) [[unlikely]]
    return ChooseReporting(valPhase, modes, txt, tNdx, maxLen, minLen, index);
  const std::int32_t c = frozen_.Choose(valPhase, modes, txt.data() + (tNdx - 1), maxLen, minLen);
  if (c < 0) return nullptr;
  const FrozenOperators::Candidate& cand = frozen_.At(c);
  index = cand.index;
  return cand.op;
}

// Inline: SkipWhite asks at every stop.
[[gnu::always_inline]] inline bool MetaScanner::BlankMayBegin(TextView txt, std::int32_t tNdx,
                                                              std::int32_t tMax, std::int32_t& oneLoc) const {
  oneLoc = -1;
  // No candidate at all stands outside the text or without a table.
  if (!opers || !opers->mkeys || tNdx < 1 || tNdx > tMax || static_cast<size_t>(tNdx) > txt.size())
    return false;
  // A changed table: the visit decides.
  if (!frozen_.Holds(*opers)) return true;
  if (!frozen_.BlankMayBegin(txt[static_cast<size_t>(tNdx - 1)], oneLoc)) return false;
  // The visit finds the one key only where keys of one character are scanned.
  if (opers->minLen > 1 || opers->maxLen < 1) oneLoc = -1;
  return true;
}

[[gnu::always_inline]] inline UserOperator* MetaScanner::CheckOperatorAt(std::int32_t valPhase,
                                                                         std::int32_t modes, TextView txt,
                                                                         std::int32_t tNdx, std::int32_t tMax,
                                                                         std::int32_t opMax,
                                                                         std::int32_t& index) {
  return Choose(valPhase, modes, txt, tNdx, tMax, opMax, index);
}

using MetaScannerRef = std::shared_ptr<MetaScanner>;

}  // namespace kl
