// MetaScanner: the operator and name scanner of a compile (gScanner).
//
// InitOperators folds every terminal of the current flavor into one sorted,
// non-unique operator table (`opers`, the flat list of the "Operators" tree)
// and turns the flavor's three name search orders into index arrays.
// ScanFirst/ScanNext enumerate the table entries whose text stands at a
// position, longest first; MatchOperator and CheckOperator pick one of them.
// CheckName measures the name at the cursor under the rule of every name
// space of a search order; FindName and FindOrMake resolve those candidates
// through the scope trees.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/fast_stack.h"
#include "core/meta_data.h"
#include "core/object.h"
#include "core/scope_tree.h"
#include "core/user_datum.h"
#include "core/user_list.h"
#include "defs/user_operator.h"

namespace kl {

class SourceNode;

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
  // The first candidate whose RoleTag equals want, ignoring case; tNdx moves past it.
  // The Text form leaves the caller's want in upper case.
  UserOperatorRef MatchOperator(TextView want, TextView txt, std::int32_t& tNdx, std::int32_t tMax,
                                std::int32_t opMax = -1);
  UserOperatorRef MatchOperator(Text& want, TextView txt, std::int32_t& tNdx, std::int32_t tMax,
                                std::int32_t opMax = -1);
  // The longest candidate active in `modes` that fits valPhase (> 0 an operand
  // is expected, < 0 an operator, 0 anything). tNdx is not moved.
  UserOperatorRef CheckOperator(std::int32_t valPhase, std::int32_t modes, TextView txt, std::int32_t tNdx,
                                std::int32_t tMax, std::int32_t opMax = -1);

  // Name recognition. CheckName leaves one candidate per accepting name space
  // in nameSpaces, longest first (search order within one length), and
  // returns how many share the greatest length. tree names a single name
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
  struct KeyBlock {
    std::uint64_t lengths = 0;  // bit n: a key of n characters (n < 63); bit 63: of 63 or more
    std::int32_t first = 0;     // the keys' locations: first .. last - 1
    std::int32_t last = 0;
  };
  const KeyBlock* BlockOf(const KeySet& keys, TextView txt, std::int32_t tNdx) const;

  void ClearCandidates();
  std::size_t TakeCandidateRecord();
  void ConsiderTree(std::int32_t treeIndex, TextView txt, std::int32_t tNdx, std::int32_t tEnd);
  std::int32_t TreeIndex(TextView name) const;
  std::int32_t CachedTreeIndex(TextView name);
  ScopeRoot* TreeNamed(TextView name, std::int32_t& cacheIndex);
  bool Resolve(UserDatum* cand, ObjRef& entry);
  void RecordImport(const UserDatum& cand);

  Order identifierOrder_{};
  Order operationOrder_{};
  Order parameterOrder_{};
  Order treeOrder_{};
  std::shared_ptr<MetaList> meta_;

  // Working state reused across calls so the hot paths do not allocate.
  ScanIterator scan_;
  Text keyBuf_;
  std::vector<UserDatumRef> pool_;  // candidate records, reused when no one else holds them
  std::size_t poolNext_ = 0;
  struct Found {
    std::int32_t len;  // the candidate's value
    std::size_t slot;  // its record in pool_
  };
  std::vector<Found> found_;       // this CheckName's candidates, before ordering
  std::int32_t labelsIndex_ = -1;  // cached index of the "Labels" tree in gNameTrees

  // Tree names that CheckName was given, with their indexes in gNameTrees,
  // kept while its keys (stamp) and the folding of its rule stay as they were.
  struct TreeName {
    Text name;
    std::int32_t index = 0;
  };
  std::array<TreeName, 4> treeNames_{};
  std::size_t treeNameCount_ = 0;
  std::size_t treeNameNext_ = 0;
  std::uint64_t treeNamesStamp_ = 0;
  NameRule treeNamesFold_;  // the folding they were looked up with
  // The operator keys that begin with each ASCII character, kept until the keys change.
  mutable std::array<KeyBlock, 128> keyTable_{};
  mutable std::uint64_t keyTableStamp_ = 0;
  mutable bool keyTableOk_ = false;
};

using MetaScannerRef = std::shared_ptr<MetaScanner>;

}  // namespace kl
