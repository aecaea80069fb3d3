// MetaScanner: the operator and name scanner of a compile (gScanner).
//
// InitOperators folds every terminal of the current flavor into one sorted,
// non-unique operator table (`opers`, the flat list of the "Operators" tree)
// and turns the flavor's three name search orders into index arrays.
// ScanFirst/ScanNext enumerate the table entries whose text stands at a
// position, longest first; MatchOperator and CheckOperator pick one of them.
// All of them read a prefix tree of the table's keys (rebuilt when the keys
// change), so that one walk along the text finds every candidate.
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
#include "engine/key_memo.h"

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

class MetaScanner : public Object {
 public:
  // Name spaces in one search order, at most.
  static constexpr std::int32_t kOrderMax = 31;

  MetaScanner();
  TextView ClassName() const override { return u"MetaScanner"; }

  std::shared_ptr<FastStack> nameSpaces;  // the candidates of the last CheckName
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
  // "Operators" tree) and drops the candidates. Idempotent.
  void Release() override;

  // Builds the operator table from the current flavor (gFlavor) into
  // opRoot's flat list and the search orders over idList.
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
  // operator). Walks the key tree once instead of stepping an iterator.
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
  // Inline: the evaluator asks at every token, and mostly where the choice is kept.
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

  // CheckOperatorAt where the kept choice does not answer.
  UserOperator* CheckOperatorAtSlow(std::int32_t valPhase, std::int32_t modes, TextView txt,
                                    std::int32_t tNdx, std::int32_t tMax, std::int32_t opMax,
                                    std::int32_t& index);
  UserOperator* OpAt(std::int32_t loc) const;
  // OpAt for a location the key tree gave, while it answers.
  UserOperator* TreeOpAt(std::int32_t loc) const;
  // The item index of CheckOperator's choice, or -1; bestOp its entry (left as it was when none).
  std::int32_t CheckOperatorLoc(std::int32_t valPhase, std::int32_t modes, TextView txt, std::int32_t tNdx,
                                std::int32_t tMax, std::int32_t opMax, UserOperator*& bestOp);
  UserOperatorRef RefAt(std::int32_t loc) const;
  void FoldKey(ScanIterator& scan, TextView txt, std::int32_t tNdx) const;
  // The operator keys as a prefix tree, rebuilt when the keys change
  // (keyStamp_): one walk along the text gives every key that stands there.
  struct KeyNode {
    char16_t ch = 0;
    std::int32_t child = -1;    // first node one character longer
    std::int32_t sibling = -1;  // next node of the same parent
    std::int32_t first = -1;    // the locations of the key ending here: first .. last; -1: none ends here
    std::int32_t last = -1;
  };
  struct KeyHit {
    std::int32_t first;
    std::int32_t last;
    std::int32_t len;
  };
  static constexpr std::int32_t kMaxHits = 64;
  // False where the tree cannot answer: characters dropped or names cut
  // short (a key's length is not its text's length), or keys out of order.
  // Else indexes the keys when they changed and reads the rule's folding.
  bool PrepareKeys(const KeySet& keys) const;
  char16_t KeyChar(char16_t c) const { return fold_ > 0 ? UpperAscii(c) : fold_ < 0 ? LowerAscii(c) : c; }
  void IndexKeys(const KeySet& keys) const;
  // The keys that the text at tNdx begins with, of opers' least length up to
  // maxLen (at most kMaxHits), shortest first; -1 where the tree cannot answer.
  std::int32_t KeysAt(TextView txt, std::int32_t tNdx, std::int32_t maxLen, KeyHit* hits) const;
  // KeysAt's part before the walk: whether the tree answers for opers' keys as they are.
  bool KeysReady() const;
  bool StillPrepared(const KeySet& keys, const NameRule& rule) const;
  // KeysAt's walk, once KeysReady has answered yes and while nothing has changed since.
  std::int32_t WalkKeys(TextView txt, std::int32_t tNdx, std::int32_t maxLen, KeyHit* hits) const;
  // Calls visit(loc, len) for the locations of WalkKeys' hits, longest first
  // and the one added last first within one text, until it returns true.
  // -1 (nothing visited) where WalkKeys gives -1, 1 when visit said stop, else 0.
  // As WalkKeys, once KeysReady has answered yes.
  template <class Visit>
  int WalkLocations(TextView txt, std::int32_t tNdx, std::int32_t maxLen, Visit&& visit) const;
  // ScanFirst's bounds: false when no candidate can stand at tNdx, else the longest length to try.
  bool ScanBounds(TextView txt, std::int32_t tNdx, std::int32_t tMax, std::int32_t opMax,
                  std::int32_t& maxLen) const {
    if (tMax < tNdx || tNdx < 1 || !opers || !opers->mkeys) return false;
    const std::int32_t last = std::min(tMax, static_cast<std::int32_t>(txt.size()));
    maxLen = std::min(opers->maxLen, last - tNdx + 1);
    if (opMax > 0) maxLen = std::min(maxLen, opMax);
    return maxLen >= std::max(opers->minLen, 1);
  }

  void ClearCandidates();
  void NewStack();  // after Release: nameSpaces anew
  bool CandidateFree(std::size_t slot) const;
  // A record of the pool that this call has not taken yet and that is free.
  [[gnu::always_inline]] bool CandidateUsable(std::size_t slot) const {
    return slot < pool_.size() && pool_[slot].call != callStamp_ && CandidateFree(slot);
  }
  std::size_t TakeCandidateRecord(std::int32_t treeIndex);
  std::size_t TakeOtherRecord(std::size_t tree);
  void ConsiderTree(std::int32_t treeIndex, TextView txt, std::int32_t tNdx, std::int32_t tEnd);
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

  // Working state reused across calls so the hot paths do not allocate.
  Text keyBuf_;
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
  struct Found {
    std::int32_t len;  // the candidate's value
    std::size_t slot;  // its record in pool_
  };
  // This CheckName's candidates, before ordering: at most one a place of a search order.
  std::array<Found, 32> found_{};
  std::size_t foundCount_ = 0;
  std::int32_t labelsIndex_ = -1;  // cached index of the "Labels" tree in gNameTrees
  // Indexes in the name-space list of InitOperators, as the orders are: the
  // trees whose reading of a name bounds the candidates CheckName keeps.
  std::int32_t labelsTree_ = -1;
  std::int32_t macrosTree_ = -1;

  // Indexes in gNameTrees of the tree names that CheckName was given.
  KeyMemo treeNames_;
  // The last few of them, checked before the memo: an answer holds while the
  // trees' keys (their stamp) and the folding of their rule stay.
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
  mutable std::vector<KeyNode> keyNodes_;
  mutable std::array<std::int32_t, 128> keyRoots_{};  // the node of each ASCII first character, or -1
  mutable std::uint64_t keyStamp_ = 0;
  mutable bool keysOk_ = false;
  // How the operator rule folds letters, read from its KeyChar while its case fields stay.
  mutable const NameRule* foldRule_ = nullptr;
  mutable std::int32_t foldCase_ = -1;
  mutable Truth foldStrict_ = False;
  mutable int fold_ = 0;  // 1 upper, -1 lower, 0 as written
  // The stamp of the keys PrepareKeys last answered yes for; 0 (no stamp) when
  // it answered no. Stamps are never reused.
  mutable std::uint64_t readyStamp_ = 0;
  mutable std::array<std::int32_t, 128> rawRoots_{};  // keyRoots_ of each ASCII character folded
  // The item index of each location, read with the keys (an index stays with its key).
  mutable std::vector<std::int32_t> keyItems_;
  // Counts PrepareKeys' answers: what is read from rawRoots_ holds while it
  // stays. Past its end it starts at 1 again, with everything kept dropped.
  mutable std::uint32_t prepareCount_ = 0;
  // NextOperatorEntry's filter for one mode mask: by each ASCII character, the
  // least Priority of the entries active in the mask whose keys begin with the
  // character folded (INT32_MAX: none). A place whose character's least is not
  // below the priority asked for holds no answer, so it is passed without the
  // walk. Read from the entries with the keys: an entry's fields stay while it
  // stands in the table, and entries change only with their keys.
  struct LeastPriorities {
    std::uint32_t prepared = 0;  // prepareCount_ when read; 0: never
    std::int32_t modes = 0;
    std::array<std::int32_t, 128> least{};
  };
  mutable std::array<LeastPriorities, 4> leastPrio_{};
  mutable std::size_t nextLeast_ = 0;
  // The filter of `modes` for the keys as KeysReady has found them.
  const std::array<std::int32_t, 128>& LeastPrioritiesFor(std::int32_t modes) const;
  // CheckOperatorLoc's last choice among the keys of one character, where no
  // longer key stands at the cursor, by the character, the phase's sign and the
  // modes (see KeptChoice). The choice depends on nothing else but the
  // entries' modes and types, which stay while the keys do. Kept only where
  // no candidate reports its type.
  struct OneCharChoice {
    std::uint32_t prepared = 0;  // prepareCount_ when chosen; 0: nothing kept
    std::int16_t modes = 0;      // kept only where the modes and the location fit
    std::int16_t loc = -1;       // -1: none fits
  };
  mutable std::array<OneCharChoice, 8 * 3 * 128> oneChar_{};
  // The kept choice's answer where it holds (op null and index -1: no key fits).
  bool KeptAnswer(const OneCharChoice& kept, std::int32_t modes, std::int32_t& index,
                  UserOperator*& op) const;
  // Whether the keys that begin at tNdx, under the tree's node k of the first
  // character, are those of one character only: no longer one begins there,
  // or the text has no room for one, or its next character continues none.
  [[gnu::always_inline]] bool OneCharKeysAt(const KeyNode& k, TextView txt, std::int32_t tNdx,
                                            std::int32_t maxLen) const {
    if (k.child < 0 || maxLen <= 1) return true;
    const char16_t c = KeyChar(txt[static_cast<size_t>(tNdx)]);
    for (std::int32_t node = k.child; node >= 0; node = keyNodes_[static_cast<size_t>(node)].sibling)
      if (keyNodes_[static_cast<size_t>(node)].ch == c) return false;
    return true;
  }
  // The place of the choice kept for an ASCII character: by the phase's sign
  // and the three mode bits the evaluator switches.
  OneCharChoice& KeptChoice(char16_t first, std::int32_t valPhase, std::int32_t modes) const {
    const std::int32_t phase = valPhase > 0 ? 2 : valPhase < 0 ? 0 : 1;
    return oneChar_[static_cast<size_t>((first * 3 + phase) * 8 + (modes & 7))];
  }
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

[[gnu::always_inline]] inline UserOperator* MetaScanner::TreeOpAt(std::int32_t loc) const {
  return OperatorEntry(opers->ItemPtr(keyItems_[static_cast<size_t>(loc)]));
}

// What PrepareKeys read still stands: the same keys, folded the same way, nothing dropped.
[[gnu::always_inline]] inline bool MetaScanner::StillPrepared(const KeySet& keys,
                                                              const NameRule& rule) const {
  return readyStamp_ == keys.Stamp() && foldRule_ == &rule && foldCase_ == rule.labelCase &&
         foldStrict_ == rule.StrictCase && rule.DropChars.empty() && rule.nUsedChars <= 0;
}

// Inline: it runs at nearly every character of the source.
[[gnu::always_inline]] inline bool MetaScanner::KeysReady() const {
  const KeySet& keys = *opers->mkeys;
  if (!keys.mRule) return false;
  return StillPrepared(keys, *keys.mRule) || PrepareKeys(keys);
}

[[gnu::always_inline]] inline bool MetaScanner::KeptAnswer(const OneCharChoice& kept, std::int32_t modes,
                                                           std::int32_t& index, UserOperator*& op) const {
  if (kept.prepared != prepareCount_ || kept.modes != modes) return false;
  if (kept.loc < 0) {
    index = -1;
    op = nullptr;
    return true;
  }
  index = keyItems_[static_cast<size_t>(kept.loc)];
  op = OperatorEntry(opers->ItemPtr(index));
  return op != nullptr;
}

[[gnu::always_inline]] inline std::int32_t MetaScanner::WalkKeys(TextView txt, std::int32_t tNdx,
                                                                 std::int32_t maxLen, KeyHit* hits) const {
  const char16_t* at = txt.data() + (tNdx - 1);
  // Folding leaves other characters as they are: no key of the tree begins with one.
  if (at[0] >= rawRoots_.size()) return -1;
  std::int32_t node = rawRoots_[at[0]];
  if (node < 0) return 0;
  const std::int32_t minLen = std::max(opers->minLen, 1);
  const KeyNode* nodes = keyNodes_.data();
  const int fold = fold_;
  std::int32_t n = 0;
  for (std::int32_t depth = 1;; ++depth) {
    const KeyNode& k = nodes[node];
    if (k.first >= 0 && depth >= minLen) hits[n++] = KeyHit{k.first, k.last, depth};
    // Most keys are one character long: no longer one, no character read.
    node = k.child;
    if (node < 0 || depth >= maxLen) break;
    const char16_t raw = at[depth];
    const char16_t c = fold > 0 ? UpperAscii(raw) : fold < 0 ? LowerAscii(raw) : raw;
    while (node >= 0 && nodes[node].ch != c) node = nodes[node].sibling;
    if (node < 0) break;
  }
  return n;
}

template <class Visit>
[[gnu::always_inline]] inline int MetaScanner::WalkLocations(TextView txt, std::int32_t tNdx,
                                                             std::int32_t maxLen, Visit&& visit) const {
  const char16_t first = txt[static_cast<size_t>(tNdx - 1)];
  if (first >= rawRoots_.size()) return -1;
  const std::int32_t node = rawRoots_[first];
  if (node < 0) return 0;
  const KeyNode& k = keyNodes_[static_cast<size_t>(node)];
  if (k.child < 0 || maxLen <= 1) {
    // Most characters begin keys of one character only: the walk's one hit,
    // without the walk.
    if (k.first < 0 || opers->minLen > 1) return 0;
    for (std::int32_t loc = k.last; loc >= k.first; --loc)
      if (visit(loc, 1)) return 1;
    return 0;
  }
  KeyHit hits[kMaxHits];
  const std::int32_t n = WalkKeys(txt, tNdx, maxLen, hits);
  for (std::int32_t h = n - 1; h >= 0; --h) {
    for (std::int32_t loc = hits[h].last; loc >= hits[h].first; --loc)
      if (visit(loc, hits[h].len)) return 1;
  }
  return 0;
}

[[gnu::always_inline]] inline std::int32_t MetaScanner::KeysAt(TextView txt, std::int32_t tNdx,
                                                               std::int32_t maxLen, KeyHit* hits) const {
  if (maxLen > kMaxHits || !KeysReady()) return -1;
  return WalkKeys(txt, tNdx, maxLen, hits);
}

template <class Visit>
[[gnu::always_inline]] inline void MetaScanner::VisitCandidates(TextView txt, std::int32_t tNdx,
                                                                std::int32_t tMax, std::int32_t opMax,
                                                                Visit&& visit) const {
  std::int32_t maxLen = 0;
  if (!ScanBounds(txt, tNdx, tMax, opMax, maxLen)) return;
  KeyHit hits[kMaxHits];
  const std::int32_t n = KeysAt(txt, tNdx, maxLen, hits);
  if (n < 0) {
    ScanIterator scan;
    for (ScanIterator* s = ScanFirst(scan, txt, tNdx, tMax, opMax); s; s = ScanNext(*s, txt, tNdx))
      if (visit(s->op, s->loc, s->orgLen)) return;
    return;
  }
  // Longest first; further definitions of one text, the one added last first.
  for (std::int32_t h = n - 1; h >= 0; --h) {
    for (std::int32_t loc = hits[h].last; loc >= hits[h].first; --loc)
      if (visit(TreeOpAt(loc), loc, hits[h].len)) return;
  }
}

// CheckOperatorLoc's answer where the bounds hold and the tree answers, and
// either no key begins with the character or only keys of one character do
// (the kept choice among them).
[[gnu::always_inline]] inline UserOperator* MetaScanner::CheckOperatorAt(std::int32_t valPhase,
                                                                         std::int32_t modes, TextView txt,
                                                                         std::int32_t tNdx, std::int32_t tMax,
                                                                         std::int32_t opMax,
                                                                         std::int32_t& index) {
  const UserList* list = opers.get();
  if (tNdx >= 1 && tNdx <= tMax && static_cast<size_t>(tNdx) <= txt.size() && list && list->mkeys &&
      list->minLen <= 1 && list->maxLen >= 1 && list->maxLen <= kMaxHits) {
    const KeySet& keys = *list->mkeys;
    const NameRule* rule = keys.mRule.get();
    const char16_t first = txt[static_cast<size_t>(tNdx - 1)];
    if (rule && StillPrepared(keys, *rule) && first < rawRoots_.size()) {
      const std::int32_t node = rawRoots_[first];
      if (node < 0) {
        // No key begins with the character.
        index = -1;
        return nullptr;
      }
      const KeyNode& k = keyNodes_[static_cast<size_t>(node)];
      UserOperator* op = nullptr;
      std::int32_t at = -1;
      if (k.child < 0 && k.first >= 0 && KeptAnswer(KeptChoice(first, valPhase, modes), modes, at, op)) {
        index = at;
        return op;
      }
    }
  }
  return CheckOperatorAtSlow(valPhase, modes, txt, tNdx, tMax, opMax, index);
}

using MetaScannerRef = std::shared_ptr<MetaScanner>;

}  // namespace kl
