#include "engine/meta_scanner.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "core/kl_utility.h"
#include "core/platform.h"
#include "core/source_data.h"
#include "defs/meta_flavor.h"
#include "engine/globals.h"
#include "engine/parser_seams.h"

namespace kl {

namespace {


// A settings entry as the wanted class; a box is looked through.
template <class T>
std::shared_ptr<T> Setting(const std::shared_ptr<MetaList>& list, TextView name) {
  if (!list) return nullptr;
  ObjRef entry = list->Find(name);
  if (auto direct = As<T>(entry)) return direct;
  if (auto box = As<MetaData>(entry)) return As<T>(box->GetValue());
  return nullptr;
}

// Operand position (prefix, value) 1, operator position (suffix, binary, trinary) 2.
std::int32_t PositionClass(std::int32_t opType) {
  if (opType == otPrefix || opType == otValue) return 1;
  if (opType >= otSuffix && opType <= otTrinary) return 2;
  return 0;
}

bool Conflicts(std::int32_t newType, std::int32_t oldType) {
  if (oldType < otVoid || oldType > otTrinary) return false;
  if (newType == otVoid || oldType == otVoid || newType == oldType) return true;
  const std::int32_t cls = PositionClass(newType);
  return cls != 0 && cls == PositionClass(oldType);
}

Int16 ToInt16(const Datum& v) {
  if (v.IsInt16()) return v.int16();
  double d = 0;
  if (!NumericReading(v, d)) return 0;
  d = std::clamp(d, -32768.0, 32767.0);
  return static_cast<Int16>(d < 0 ? d - 0.5 : d + 0.5);
}

// AsPtr<ScopeRoot> without a call: the trees are ScopeRoots themselves, and
// the check runs for every tree a name is measured in or looked up through.
[[gnu::always_inline]] inline ScopeRoot* AsTree(Object* o) {
  if (o && IsExactly<ScopeRoot>(*o)) return static_cast<ScopeRoot*>(o);
  return AsPtr<ScopeRoot>(o);
}

// The same for the candidate records, which are UserDatums themselves.
[[gnu::always_inline]] inline UserDatum* AsRecord(Object* o) {
  if (o && IsExactly<UserDatum>(*o)) return static_cast<UserDatum*>(o);
  return AsPtr<UserDatum>(o);
}

TextView Mid(TextView txt, std::int32_t tNdx, std::int32_t len) {
  return txt.substr(static_cast<size_t>(tNdx - 1), static_cast<size_t>(len));
}

}  // namespace

MetaScanner::MetaScanner() : meta_(std::make_shared<MetaList>()), nameSpaces(std::make_shared<FastStack>()) {
  meta_->Add(Datum::Nothing(), u"Source");
}

void MetaScanner::SetItem(TextView name, const ScopeRootRef& obj) {
  if (meta_) meta_->SetMetaPtr(name, std::static_pointer_cast<Object>(obj));
}

ScopeRootRef MetaScanner::Item(TextView name) const {
  return meta_ ? As<ScopeRoot>(meta_->Item(name)) : nullptr;
}

void MetaScanner::Release() {
  lastDatumLoc.reset();
  lastDatumVal.reset();
  source.reset();
  if (opers) {
    if (opers->mkeys) opers->RemoveAll();
    opers.reset();
  }
  if (nameSpaces) {
    nameSpaces->PopAll();
    nameSpaces->Release();
    nameSpaces.reset();
  }
  if (meta_) {
    meta_->Release();
    meta_.reset();
  }
  frozen_.Clear();
  pool_.clear();
  treeSlots_.clear();
  pendingCount_ = 0;
  placed_ = true;
  treeHolds_.clear();
  nameText_.clear();
  for (Text& t : foldedName_) t.clear();
  foldedCall_ = {};
  for (Text& key : dropKeys_) key.clear();
  lastTrees_ = {};
  nextTree_ = 0;
  keyBuf_.clear();
  for (Text& key : viewKeys_) key.clear();
}

// ---------------------------------------------------------------------------
// The operator table

UserOperatorRef MetaScanner::CopyOf(const Object* row) const {
  const auto* src = dynamic_cast<const UserOperator*>(row);
  if (!src) return nullptr;
  auto copy = std::make_shared<UserOperator>();
  copy->LetValue(*src);
  return copy;
}

// An operator with an empty text would match without consuming anything, so
// every caller that advances past it would loop: it is refused like a duplicate.
bool MetaScanner::AddOper(const UserOperatorRef& op) {
  if (op->Name().empty()) {
    MsgBox(Text(u"Can't add duplicate operator ") + op->Name());
    return false;
  }
  return opers->Add(op, True) >= 0;
}

void MetaScanner::AddFamilyList(const UserListRef& list, bool raisePrio) {
  if (!list) return;
  for (std::int32_t i = list->count() - 1; i >= 0; --i) {
    auto copy = CopyOf(list->ItemPtr(i));
    if (!copy) continue;
    if (AddOper(copy) && raisePrio)
      PrioCommentMulti = std::max<std::int32_t>(PrioCommentMulti, copy->Priority);
  }
}

void MetaScanner::AddExpressionFamilies() {
  auto tree = gFlavor ? Setting<ScopeRoot>(gFlavor->Parameter, u"Operators") : nullptr;
  if (!tree || !tree->root) return;
  const KeySet& keys = *opers->mkeys;
  static constexpr TextView kFamilies[] = {u"void", u"prefix", u"value", u"suffix", u"binary", u"trinary"};
  for (TextView word : kFamilies) {
    auto family = tree->root->Child(word);
    const UserListRef list = family ? family->List() : nullptr;
    if (!list) continue;
    for (std::int32_t i = list->count() - 1; i >= 0; --i) {
      auto copy = CopyOf(list->ItemPtr(i));
      if (!copy) continue;
      keys.mRule->keyNameInto(copy->Name(), keyBuf_);
      bool refused = false;
      for (std::int32_t loc = keys.FindKey(keyBuf_); loc >= 0 && keys.KeyAt(loc) == keyBuf_; --loc) {
        const UserOperator* old = OpAt(loc);
        if (old && Conflicts(copy->mType, old->mType)) {
          refused = true;
          break;
        }
      }
      if (refused) {
        MsgBox(Text(u"Can't add duplicate operator ") + copy->Name());
        continue;
      }
      AddOper(copy);
    }
  }
}

void MetaScanner::AddBlockComments(const UserListRef& blocks) {
  if (!blocks) return;
  for (std::int32_t i = blocks->count() - 1; i >= 0; --i) {
    auto opener = CopyOf(blocks->ItemPtr(i));
    if (!opener) continue;
    const UserListRef ends = opener->Ends;
    if (!ends || ends->count() == 0) {
      MsgBox(Text(u"Ignoring block comment ") + kQuote + opener->Name() + kQuote +
             u" because no terminators");
      continue;
    }
    AddOper(opener);
    for (std::int32_t e = ends->count() - 1; e >= 0; --e) {
      Object* end = ends->ItemPtr(e);
      if (!end) continue;
      const Int16 prio = ToInt16(end->GetValue());
      auto term = std::make_shared<UserOperator>();
      term->Define(end->Name(), u"Comment_End", u"pop(mode)", u"MetaScanner", prio, prio, otVoid, ModeSkip, 0,
                   0, Text());
      AddOper(term);
    }
  }
}

void MetaScanner::AddLineEnds() {
  const UserListRef& lines = gFlavor->NewLines;
  const UserListRef& extends = gFlavor->ExtendLines;
  if (!lines) return;
  for (std::int32_t i = lines->count() - 1; i >= 0; --i) {
    auto line = CopyOf(lines->ItemPtr(i));
    if (!line) continue;
    AddOper(line);
    if (!extends) continue;
    // A continuation is only ever a continuation followed by a line end.
    for (std::int32_t x = extends->count() - 1; x >= 0; --x) {
      auto joined = CopyOf(extends->ItemPtr(x));
      if (!joined) continue;
      joined->ReName(joined->Name() + line->Name());
      AddOper(joined);
    }
  }
}

void MetaScanner::BuildOrder(const std::shared_ptr<MetaList>& setting, const UserListRef& idList,
                             Order& order) {
  order.fill(0);
  auto entry = Setting<UserDatum>(setting, u"SearchOrder");
  if (!entry || !entry->DefValue.IsText() || !idList || !idList->mkeys) return;
  const TextView names = entry->DefValue.text();
  std::int32_t n = 0;
  size_t start = 0;
  while (start <= names.size()) {
    size_t comma = names.find(u',', start);
    if (comma == TextView::npos) comma = names.size();
    const std::int32_t index = idList->FindName(names.substr(start, comma - start));
    // The array holds 31 byte-sized entries; further names are ignored.
    if (index >= 0 && index < 256 && n < kOrderMax)
      order[static_cast<size_t>(++n)] = static_cast<std::uint8_t>(index);
    start = comma + 1;
  }
  order[0] = static_cast<std::uint8_t>(n);
}

void MetaScanner::InitOperators(const ScopeRootRef& opRoot, const UserListRef& idList) {
  frozen_.Clear();
  if (opers) {
    MsgBox(u"Have opers(flat)... doing remove and destroy");
    if (opers->mkeys) opers->RemoveAll();
    opers->Release();
    opers.reset();
  }
  UserListRef flat = opRoot ? opRoot->flat : nullptr;
  if (!flat) {
    flat = std::make_shared<UserList>();
    if (opRoot) opRoot->flat = flat;
  } else {
    MsgBox(u"ReInit operators... verify source not destroyed!!");
    if (flat->mkeys) flat->RemoveAll();
  }
  opers = flat;
  if (!opers->mkeys) {
    opers->Init(std::make_shared<NameRule>(), nullptr, False);
  } else if (!opers->mkeys->mRule) {
    MsgBox(u"Fix ME");
    // Nothing can be keyed without a rule: go on with the default one.
    opers->mkeys->mRule = std::make_shared<NameRule>();
  }

  PrioCommentMulti = 0;
  maxBlankLen = maxScopeLen = maxEOLlen = maxBlkCmtLen = maxMopLen = 0;
  if (gFlavor) {
    AddExpressionFamilies();

    AddFamilyList(gFlavor->Blanks, false);
    if (gFlavor->Blanks) maxBlankLen = gFlavor->Blanks->maxLen;

    for (TextView name : {u"ListBegins", u"ListItems", u"ArgOps"})
      AddFamilyList(Setting<UserList>(gFlavor->Parameter, name), false);

    if (auto symbols = Setting<UserList>(gFlavor->scope, u"Symbols")) {
      AddFamilyList(symbols, false);
      maxScopeLen = symbols->maxLen;
    }
    if (auto eols = Setting<UserList>(gFlavor->Comment, u"EOLs")) {
      AddFamilyList(eols, true);
      maxEOLlen = eols->maxLen;
    }
    if (auto blocks = Setting<UserList>(gFlavor->Comment, u"Blocks")) {
      AddBlockComments(blocks);
      maxBlkCmtLen = blocks->maxLen;
    }
    AddFamilyList(gFlavor->MultiOps, true);
    if (gFlavor->MultiOps) maxMopLen = gFlavor->MultiOps->maxLen;

    AddLineEnds();
    AddFamilyList(gFlavor->EOFs, false);
  }
  // The table stays as it is now for the whole compile.
  frozen_.Freeze(*opers);

  BuildOrder(gFlavor ? gFlavor->Identifier : nullptr, idList, identifierOrder_);
  BuildOrder(gFlavor ? gFlavor->Operation : nullptr, idList, operationOrder_);
  BuildOrder(gFlavor ? gFlavor->Parameter : nullptr, idList, parameterOrder_);
  const bool keyed = idList && idList->mkeys;
  labelsTree_ = keyed ? idList->FindName(u"Labels") : -1;
  macrosTree_ = keyed ? idList->FindName(u"Macros") : -1;
  treeOrder_.fill(0);
  treeOrder_[0] = 1;
}

// ---------------------------------------------------------------------------
// Operator scanning

UserOperatorRef MetaScanner::RefAt(std::int32_t loc) const {
  const std::int32_t index = opers->mkeys->IndexAt(loc);
  if (!opers->ItemPtr(index)) return nullptr;
  return As<UserOperator>(opers->ItemRef(index));
}

std::int32_t MetaScanner::OperatorIndex(const UserOperator* op) const {
  for (std::int32_t i = 0; op && opers && i < opers->count(); ++i)
    if (opers->ItemPtr(i) == op) return i;
  return -1;
}

UserOperatorRef MetaScanner::OperatorAt(std::int32_t index) const {
  if (!opers || index < 0 || index >= opers->count() || !opers->ItemPtr(index)) return nullptr;
  return As<UserOperator>(opers->ItemRef(index));
}

// scan.char_ = the key form of the scan.orgLen characters at tNdx.
void MetaScanner::FoldKey(ScanIterator& scan, TextView txt, std::int32_t tNdx) const {
  const std::int32_t room = static_cast<std::int32_t>(txt.size()) - (tNdx - 1);
  if (room <= 0) {
    scan.orgLen = 0;
    scan.char_.clear();
    return;
  }
  scan.orgLen = std::min(scan.orgLen, room);
  opers->mkeys->mRule->keyNameInto(Mid(txt, tNdx, scan.orgLen), scan.char_);
}

namespace {
ScanIterator* EndOfScan(ScanIterator& scan) {
  scan.op = nullptr;
  scan.loc = -1;
  scan.orgLen = 0;
  return nullptr;
}
}  // namespace

ScanIterator* MetaScanner::ScanFirst(ScanIterator& scan, TextView txt, std::int32_t tNdx, std::int32_t tMax,
                                     std::int32_t opMax) const {
  EndOfScan(scan);
  std::int32_t maxLen = 0, minLen = 0;
  if (!ScanBounds(txt, tNdx, tMax, opMax, maxLen, minLen)) return nullptr;
  scan.orgLen = maxLen;
  return ScanNext(scan, txt, tNdx);
}

// The keys the searches of each length would find, read off the tree.
// Inline: ScanNext is its one caller.
[[gnu::always_inline]] inline ScanIterator* MetaScanner::ScanNextFrozen(ScanIterator& scan, TextView txt,
                                                                        std::int32_t tNdx) const {
  const std::int32_t minLen = std::max(opers->minLen, 1);
  if (scan.loc >= 0) {
    // Further definitions of the same text come first, the one added last first.
    const std::int32_t at = frozen_.CandidateAt(scan.loc);
    if (const std::int32_t next = at < 0 ? -1 : frozen_.NextOfKey(at); next >= 0) {
      scan.loc = frozen_.At(next).loc;
      scan.op = frozen_.At(next).op;
      return &scan;
    }
    scan.op = nullptr;
    --scan.orgLen;
  }
  const std::int32_t room = static_cast<std::int32_t>(txt.size()) - (tNdx - 1);
  const std::int32_t maxLen = std::min(scan.orgLen, room);
  std::int32_t len = 0;
  const std::int32_t first =
      maxLen < minLen ? -1 : frozen_.LongestAt(txt.data() + (tNdx - 1), maxLen, minLen, len);
  if (first < 0) return EndOfScan(scan);
  const FrozenOperators::Candidate& c = frozen_.At(first);
  scan.orgLen = len;
  scan.loc = c.loc;
  scan.op = c.op;
  scan.char_.assign(opers->mkeys->KeyAt(c.loc));
  return &scan;
}

ScanIterator* MetaScanner::ScanNext(ScanIterator& scan, TextView txt, std::int32_t tNdx) const {
  if (!opers || !opers->mkeys || tNdx < 1) return EndOfScan(scan);
  return frozen_.Holds(*opers) ? ScanNextFrozen(scan, txt, tNdx) : ScanNextBySearch(scan, txt, tNdx);
}

// The candidates as they are written: a binary search for each length.
ScanIterator* MetaScanner::ScanNextBySearch(ScanIterator& scan, TextView txt, std::int32_t tNdx) const {
  const KeySet& keys = *opers->mkeys;
  const std::int32_t minLen = std::max(opers->minLen, 1);
  if (scan.loc >= 0) {
    // Further definitions of the same text come first, the one added last first.
    --scan.loc;
    if (scan.loc >= 0 && keys.KeyAt(scan.loc) == scan.char_) {
      scan.op = OpAt(scan.loc);
      return &scan;
    }
    scan.op = nullptr;
    --scan.orgLen;
  }
  while (scan.orgLen >= minLen) {
    FoldKey(scan, txt, tNdx);
    if (scan.orgLen < minLen || scan.char_.empty()) break;
    const std::int32_t loc = keys.FindKey(scan.char_);
    if (loc >= 0) {
      scan.loc = loc;
      scan.op = OpAt(loc);
      return &scan;
    }
    // No operator begins with this character: one search settles it.
    const std::int32_t p = KeySet::MangleIndex(loc);
    const char16_t first = scan.char_[0];
    const bool near = (p < keys.m_used && !keys.KeyAt(p).empty() && keys.KeyAt(p)[0] == first) ||
                      (p > 0 && !keys.KeyAt(p - 1).empty() && keys.KeyAt(p - 1)[0] == first);
    if (!near) break;
    --scan.orgLen;
  }
  return EndOfScan(scan);
}

namespace {
// Whether op's RoleTag is want, without regard to case. A known code stands
// for its text exactly, so the codes compare; wantRole, OpRoleOfNoCase(want),
// is worked out at the first entry whose token is as long as want (most
// differ in length). Another token is compared as text.
struct RoleTest {
  TextView want;
  OpRole wantRole = OpRole::Other;
  bool known = false;

  bool operator()(const UserOperator* op) {
    if (!op || op->location.size() != want.size()) return false;
    if (op->role == OpRole::Other) return EqualsNoCase(op->location, want);
    if (!known) {
      wantRole = OpRoleOfNoCase(want);
      known = true;
    }
    return op->role == wantRole;
  }
};
}  // namespace

UserOperatorRef MetaScanner::MatchOperator(TextView want, TextView txt, std::int32_t& tNdx, std::int32_t tMax,
                                           std::int32_t opMax) {
  UserOperatorRef hit;
  RoleTest isWanted{want};
  VisitCandidates(txt, tNdx, tMax, opMax, [&](const UserOperator* op, std::int32_t loc, std::int32_t len) {
    if (!isWanted(op)) return false;
    hit = RefAt(loc);
    tNdx += len;
    return true;
  });
  return hit;
}

UserOperatorRef MetaScanner::MatchOperator(TextView want, TextView orElse, bool& gotElse, TextView txt,
                                           std::int32_t& tNdx, std::int32_t tMax, std::int32_t opMax) {
  std::int32_t hitLoc = -1, hitLen = 0, elseLoc = -1, elseLen = 0;
  RoleTest isWanted{want};
  RoleTest isElse{orElse};
  VisitCandidates(txt, tNdx, tMax, opMax, [&](const UserOperator* op, std::int32_t loc, std::int32_t len) {
    if (isWanted(op)) {
      hitLoc = loc;
      hitLen = len;
      return true;
    }
    if (elseLoc < 0 && isElse(op)) {
      elseLoc = loc;
      elseLen = len;
    }
    return false;
  });
  gotElse = hitLoc < 0 && elseLoc >= 0;
  if (gotElse) {
    hitLoc = elseLoc;
    hitLen = elseLen;
  }
  if (hitLoc < 0) return nullptr;
  tNdx += hitLen;
  return RefAt(hitLoc);
}

UserOperatorRef MetaScanner::MatchOperator(Text& want, TextView txt, std::int32_t& tNdx, std::int32_t tMax,
                                           std::int32_t opMax) {
  UpperAsciiInPlace(want);
  return MatchOperator(TextView(want), txt, tNdx, tMax, opMax);
}

namespace {
// CheckOperator's loop: of the candidates, which come longest first, the
// first one that fits is chosen, as no later one is longer. Without a phase
// nothing further can report anything (Take answers true: stop); with one,
// the rest are still looked at for their type.
struct OperatorChoice {
  std::int32_t valPhase;
  std::int32_t modes;
  std::int32_t loc = -1;
  UserOperator* op = nullptr;

  bool Take(std::int32_t at, UserOperator* cand) {
    if (!cand || (cand->ModeMask & modes) == 0) return false;
    if (valPhase != 0) {
      const std::int32_t type = cand->mType;
      if (type < otVoid || type > otTrinary) {
        MsgBox(u"Unknown operator type!");
        return false;
      }
      if (loc >= 0) return false;
      if ((type == otPrefix || type == otValue) && valPhase < 0) return false;
      if (type >= otSuffix && valPhase > 0) return false;
    }
    loc = at;
    op = cand;
    return valPhase == 0;
  }
};
}  // namespace

UserOperator* MetaScanner::ChooseBySearch(std::int32_t valPhase, std::int32_t modes, TextView txt,
                                          std::int32_t tNdx, std::int32_t tMax, std::int32_t opMax,
                                          std::int32_t& index) {
  OperatorChoice choice{valPhase, modes};
  ScanIterator scan;
  for (ScanIterator* it = ScanFirst(scan, txt, tNdx, tMax, opMax); it; it = ScanNext(*it, txt, tNdx))
    if (choice.Take(it->loc, it->op)) break;
  index = choice.loc < 0 ? -1 : opers->mkeys->IndexAt(choice.loc);
  return choice.op;
}

UserOperator* MetaScanner::ChooseReporting(std::int32_t valPhase, std::int32_t modes, TextView txt,
                                           std::int32_t tNdx, std::int32_t maxLen, std::int32_t minLen,
                                           std::int32_t& index) {
  OperatorChoice choice{valPhase, modes};
  frozen_.VisitAt(
      txt.data() + (tNdx - 1), maxLen, minLen,
      [&](const FrozenOperators::Candidate& c, std::int32_t) { return choice.Take(c.loc, c.op); });
  index = choice.loc < 0 ? -1 : opers->mkeys->IndexAt(choice.loc);
  return choice.op;
}

UserOperatorRef MetaScanner::CheckOperator(std::int32_t valPhase, std::int32_t modes, TextView txt,
                                           std::int32_t tNdx, std::int32_t tMax, std::int32_t opMax) {
  std::int32_t index = -1;
  UserOperator* op = Choose(valPhase, modes, txt, tNdx, tMax, opMax, index);
  if (!op) return nullptr;
  // The entry's own reference, pointing at the operator already found in it.
  return UserOperatorRef(opers->ItemRef(index), op);
}

const UserOperator* MetaScanner::CheckOperatorEntry(std::int32_t valPhase, std::int32_t modes, TextView txt,
                                                    std::int32_t tNdx, std::int32_t tMax,
                                                    std::int32_t opMax) {
  std::int32_t index = -1;
  return Choose(valPhase, modes, txt, tNdx, tMax, opMax, index);
}

const UserOperator* MetaScanner::NextOperatorEntry(std::int32_t modes, TextView txt, std::int32_t& tNdx,
                                                   std::int32_t tMax, std::int32_t last, std::int32_t below) {
  if (tNdx < 1 || tNdx > last || !opers || !frozen_.Holds(*opers)) {
    for (; tNdx <= last; ++tNdx) {
      const UserOperator* op = CheckOperatorEntry(0, modes, txt, tNdx, tMax, -1);
      if (op && op->Priority < below) return op;
    }
    return nullptr;
  }
  // ScanBounds' limits, read once: nothing on the way changes the table.
  const std::int32_t textEnd = std::min(tMax, static_cast<std::int32_t>(txt.size()));
  const std::int32_t longest = opers->maxLen;
  const std::int32_t shortest = std::max(opers->minLen, 1);
  // Past stop no key fits in what is left of the text.
  const std::int32_t stop = longest < shortest ? 0 : std::min(last, textEnd - shortest + 1);
  const FrozenOperators::Least& least = frozen_.LeastPriorities(modes);
  const bool wide = frozen_.WideKeys();
  for (std::int32_t at = tNdx; at <= stop; ++at) {
    // No operator that would be an answer begins here.
    if (const char16_t c = txt[static_cast<size_t>(at - 1)]; c < least.size() ? least[c] >= below : !wide)
      continue;
    const std::int32_t maxLen = std::min(longest, textEnd - at + 1);
    const std::int32_t chosen = frozen_.Choose(0, modes, txt.data() + (at - 1), maxLen, shortest);
    if (chosen < 0) continue;
    const UserOperator* op = frozen_.At(chosen).op;
    if (op->Priority < below) {
      tNdx = at;
      return op;
    }
  }
  tNdx = last + 1;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Name recognition and look-up

std::int32_t MetaScanner::TreeIndex(TextView name) const {
  return gNameTrees && gNameTrees->mkeys ? gNameTrees->FindName(name) : -1;
}

// TreeIndex of the few tree names that CheckName is called with, remembered:
// the answer holds while the trees' keys and the folding of their rule do.
std::int32_t MetaScanner::CachedTreeIndex(TextView name) {
  if (!gNameTrees || !gNameTrees->mkeys) return -1;
  const KeySet& keys = *gNameTrees->mkeys;
  const NameRule* rule = keys.mRule.get();
  // A rule that drops characters folds by a text of its own: the list answers.
  if (!rule || !rule->DropChars.empty()) return TreeIndex(name);
  const std::uint64_t stamp = keys.Stamp();
  for (const TreeName& t : lastTrees_) {
    if (t.stamp == stamp && t.rule == rule && t.labelCase == rule->labelCase &&
        t.strict == rule->StrictCase && t.used == rule->nUsedChars && SameText(t.name, name))
      return t.index;
  }
  TreeName& t = lastTrees_[nextTree_];
  nextTree_ = (nextTree_ + 1) % lastTrees_.size();
  t.index = TreeIndex(name);
  t.name.assign(name);
  t.stamp = stamp;
  t.rule = rule;
  t.labelCase = rule->labelCase;
  t.strict = rule->StrictCase;
  t.used = rule->nUsedChars;
  return t.index;
}

ScopeRoot* MetaScanner::TreeNamed(TextView name, std::int32_t& cacheIndex) {
  if (!gNameTrees) return nullptr;
  if (auto* cached = AsPtr<ScopeRoot>(gNameTrees->ItemPtr(cacheIndex)); cached && cached->Name() == name)
    return cached;
  cacheIndex = TreeIndex(name);
  return AsPtr<ScopeRoot>(gNameTrees->ItemPtr(cacheIndex));
}

void MetaScanner::NewStack() {
  nameSpaces = std::make_shared<FastStack>();
}

// The last call's candidates stay on the stack until the new ones are placed:
// most calls put the same records at the same places, which then stay as they are.
[[gnu::always_inline]] inline void MetaScanner::ClearCandidates() {
  if (!nameSpaces) [[unlikely]]
    NewStack();
  ++callStamp_;
}

// Whether the record of `slot` is held by nothing but the pool and, at most,
// its own place on the candidate stack (which CheckName writes over or pops).
// Inline, as TakeCandidateRecord: they run for every name space a name is measured in.
[[gnu::always_inline]] inline bool MetaScanner::CandidateFree(std::size_t slot) const {
  const PooledRecord& rec = pool_[slot];
  const long uses = rec.ref.use_count();
  if (uses == 1) return true;
  if (uses != 2) return false;
  const Datum* onStack = nameSpaces->ItemPtr(rec.at);
  return onStack && onStack->kind() == DatumKind::Object && onStack->objectPtr() == rec.ref.get();
}

// A record that nobody but the pool refers to and that this call has not
// taken yet: its slot in pool_. Each tree keeps records of its own, which
// mostly hold what is written again; the one it took last comes first.
[[gnu::always_inline]] inline std::size_t MetaScanner::TakeCandidateRecord(std::int32_t treeIndex) {
  const auto tree = static_cast<std::size_t>(treeIndex);
  if (tree < treeSlots_.size()) {
    const std::size_t slot = treeSlots_[tree][0];
    if (CandidateUsable(slot)) {
      pool_[slot].call = callStamp_;
      return slot;
    }
  }
  return TakeOtherRecord(tree);
}

// TakeCandidateRecord when the tree's first record is not to be had. The
// record taken comes first for the next call.
std::size_t MetaScanner::TakeOtherRecord(std::size_t tree) {
  if (tree >= treeSlots_.size()) treeSlots_.resize(tree + 1, TreeSlots{kNoSlot, kNoSlot, kNoSlot, kNoSlot});
  TreeSlots& mine = treeSlots_[tree];
  const auto fresh = [this] { return PooledRecord{std::make_shared<UserDatum>(), -1, callStamp_}; };
  for (std::size_t k = 0; k < mine.size(); ++k) {
    std::size_t& slot = mine[k];
    if (slot == kNoSlot) {
      slot = pool_.size();
      pool_.push_back(fresh());
    } else if (!CandidateUsable(slot)) {
      continue;
    } else {
      // The first is mostly held by the caller of the last look-up, which
      // lets go of it before the next: it stays first.
      pool_[slot].call = callStamp_;
      return slot;
    }
    pool_[slot].call = callStamp_;
    std::swap(mine[0], slot);
    return mine[0];
  }
  // Every record of the tree is held elsewhere or taken by this call: the pool
  // lets go of one that this call has not taken, and makes it anew.
  for (std::size_t& slot : mine) {
    if (pool_[slot].call == callStamp_) continue;
    pool_[slot] = fresh();
    std::swap(mine[0], slot);
    return mine[0];
  }
  // The tree stands in the search order more often than it keeps records:
  // any record that is free, or a new one.
  for (std::size_t slot = 0; slot < pool_.size(); ++slot) {
    if (CandidateUsable(slot)) {
      pool_[slot].call = callStamp_;
      return slot;
    }
  }
  pool_.push_back(fresh());
  return pool_.size() - 1;
}

namespace {
// to = from, writing over the characters in place where the length stays.
// Names are short: a plain loop costs less than a call of memmove.
void SetText(Text& to, TextView from) {
  const std::size_t kept = std::min(to.size(), from.size());
  char16_t* out = to.data();
  for (std::size_t i = 0; i < kept; ++i) out[i] = from[i];
  if (from.size() < to.size()) {
    to.resize(from.size());
  } else if (from.size() > kept) {
    to.append(from.substr(kept));
  }
}

// The number of ASCII letters that rest begins with.
[[gnu::always_inline]] inline std::int32_t LetterRun(TextView rest) {
  size_t n = 0;
  while (n < rest.size() && IsAsciiLetter(rest[n])) ++n;
  return static_cast<std::int32_t>(n);
}
}  // namespace

// The name is measured once for the letters it begins with, which every rule
// that takes every letter reads alike; each class of such rules (one set of
// further characters, one longest name) reads on from there once, by its
// own characters (mostly one test: the character after the name is in no
// set). Other rules measure the name as they state it. count: the readings
// of this name so far, in reads_.
[[gnu::always_inline]] inline std::int32_t MetaScanner::ReadName(const NameRule& rule, TextView rest,
                                                                 std::int32_t& run, std::size_t count) {
  const auto room = static_cast<std::int32_t>(rest.size());
  if (!rule.DropChars.empty()) {
    rule.keyNameInto(rest.substr(0, 1), keyBuf_);
    if (rule.IsNameValid(keyBuf_, False) != True) return 0;
    return std::min(rule.ValidLen(rest), room);
  }
  if (!rule.TakesEveryLetter()) return rule.CanBegin(rest[0]) ? std::min(rule.ValidLen(rest), room) : 0;
  // CanBegin of such a rule: a letter, or one of FirstExtra.
  if (rule.MaxChars < 1) return 0;
  if (!IsAsciiLetter(rest[0])) {
    bool first = false;
    for (const char16_t x : rule.FirstExtra) first = first || x == rest[0];
    if (!first) return 0;
  }
  // Past the first character the rules of a class read alike.
  for (std::size_t j = 0; j < count; ++j) {
    const NameRule& other = *reads_[j].rule;
    if (&other == &rule ||
        (other.TakesEveryLetter() && other.MaxChars == rule.MaxChars && SameText(other.ExtraChars, rule.ExtraChars)))
      return reads_[j].len;
  }
  // CanBegin: the first character is a letter, or one of FirstExtra.
  std::int32_t from = 1;
  if (IsAsciiLetter(rest[0])) {
    if (run < 0) run = LetterRun(rest);
    from = std::min(run, rule.MaxChars);
  }
  return rule.ValidLenFrom(rest, from);
}

// A record that nothing but the pool holds is written over; what already
// holds stays.
std::size_t MetaScanner::RecordOf(std::int32_t i) {
  std::size_t& slot = pendingSlot_[static_cast<size_t>(i)];
  if (slot != kNoSlot) return slot;
  const NameView& p = pending_[static_cast<size_t>(i)];
  slot = TakeCandidateRecord(p.treeIndex);
  UserDatum& rec = *pool_[slot].ref;
  SetText(rec.location, p.key);
  SetText(rec.DefLocation, p.text);
  rec.value.SetNumber(static_cast<double>(p.text.len));
  if (rec.DefValue.kind() != DatumKind::Object || rec.DefValue.objectPtr() != p.tree)
    rec.DefValue = *p.treeValue;
  return slot;
}

std::int32_t MetaScanner::PlaceCandidates() {
  std::int32_t longest = 0;
  std::int32_t greatest = 0;
  std::int32_t place = 0;
  for (std::int32_t i = 0; i < pendingCount_; ++i) {
    PooledRecord& rec = pool_[RecordOf(i)];
    if (Datum* held = nameSpaces->ItemPtr(place)) {
      if (held->kind() != DatumKind::Object || held->objectPtr() != rec.ref.get()) held->SetObj(rec.ref);
    } else if (nameSpaces->Push(Datum::Obj(rec.ref)) < 0) {
      MsgBox(u"Fail add during Scanner.CheckName");
      continue;
    }
    rec.at = place++;
    const auto len = static_cast<std::int32_t>(pending_[static_cast<size_t>(i)].text.len);
    if (longest == 0 || len == greatest) {
      greatest = len;
      ++longest;
    }
  }
  while (nameSpaces->count() > place) nameSpaces->FastPop();
  placed_ = true;
  return longest;
}

const std::shared_ptr<FastStack>& MetaScanner::NameSpaces() {
  if (!placed_ && nameSpaces) PlaceCandidates();
  return nameSpaces;
}

std::int32_t MetaScanner::CheckName(TextView txt, std::int32_t tNdx, TextView tree, std::int32_t tMax) {
  static_assert(std::tuple_size_v<decltype(reads_)> > kOrderMax, "a reading for every place of an order");
  const Order* order = nullptr;
  std::int32_t single = -1;
  if (!tree.empty()) {
    single = CachedTreeIndex(tree);
    if (single < 0) {
      MsgBox(u"Bad tree for check name");
      return 0;
    }
    treeOrder_[1] = static_cast<std::uint8_t>(single & 0xFF);
  } else {
    switch (ParserField()) {
      case FieldLabel:
        order = &identifierOrder_;
        break;
      case FieldOperation:
        order = &operationOrder_;
        break;
      case FieldParameter:
        order = &parameterOrder_;
        break;
      default:
        MsgBox(u"Bad field for scanner.checkName");
        return 0;
    }
  }
  ClearCandidates();

  const std::int32_t textLen = static_cast<std::int32_t>(txt.size());
  const std::int32_t tEnd = (tMax < 0 || tMax > textLen) ? textLen : tMax;
  // CheckName keeps 1 <= tNdx <= tEnd <= the text's length: the rest of the
  // text is taken as it stands, without substr's checks.
  const TextView rest = gNameTrees && tNdx >= 1 && tNdx <= tEnd
                            ? TextView(txt.data() + (tNdx - 1), static_cast<size_t>(tEnd - tNdx + 1))
                            : TextView();
  // The name as the "Labels" rule reads it (in the operation field, the
  // "Macros" rule): no candidate shorter than that is kept. 0: that rule
  // takes no name here, and only the longest are kept.
  const std::int32_t measure = !order ? -1 : order == &operationOrder_ ? macrosTree_ : labelsTree_;
  std::int32_t nameLen = 0;
  std::size_t count = 0;
  if (!rest.empty()) {
    std::int32_t run = -1;
    const std::int32_t trees = order ? (*order)[0] : 1;
    for (std::int32_t k = 1; k <= trees; ++k) {
      const std::int32_t treeIndex = order ? (*order)[static_cast<size_t>(k)] : single;
      auto* t = AsTree(gNameTrees->ItemPtr(treeIndex));
      if (!t || !t->rule) continue;
      const NameRule* rule = t->rule.get();
      const std::int32_t len = ReadName(*rule, rest, run, count);
      // A name of no characters is no name (and would let a caller advance by nothing).
      if (len <= 0) continue;
      if (treeIndex == measure) nameLen = len;
      reads_[count++] = Reading{t, rule, treeIndex, len};
    }
  }

  // Longest first, search order kept within one length. Only a wider rule
  // reads on past the end of a label ("Functions" takes "(", "<" ... in a
  // name: lbl<<2, tbl(1)), and the label must still be found; a rule that
  // stops short of it (the register X in x1, the mnemonic LSR in lsr4) is
  // no reading of the name.
  // (An insertion sort: at most 31 readings, and no scratch buffer.)
  const std::span<Reading> found(reads_.data(), count);
  for (size_t i = 1; i < found.size(); ++i) {
    for (size_t j = i; j > 0 && found[j - 1].len < found[j].len; --j) std::swap(found[j - 1], found[j]);
  }
  const std::int32_t shortest = nameLen > 0 ? nameLen : found.empty() ? 0 : found[0].len;
  // The candidates kept, with the name and its keys in the scanner's buffers:
  // read once for all of them. Their records are written when asked for.
  std::int32_t n = 0;
  std::int32_t longest = 0;
  if (!found.empty()) SetText(nameText_, rest.substr(0, static_cast<size_t>(found[0].len)));
  // Sized before any candidate points into it: every tree read has its place in the list.
  if (const auto trees = static_cast<size_t>(gNameTrees ? gNameTrees->count() : 0); treeHolds_.size() < trees)
    treeHolds_.resize(trees);
  for (const Reading& f : found) {
    if (f.len < shortest) break;
    const NameRule& rule = *f.rule;
    const auto len = static_cast<size_t>(f.len);
    RawText key;
    if (!rule.DropChars.empty()) {
      Text& own = dropKeys_[static_cast<size_t>(n)];
      rule.keyNameInto(TextView(nameText_).substr(0, len), own);
      key = TextView(own);
    } else {
      // Nothing dropped: the key of a shorter name is the start of a longer one's.
      const size_t keyLen = rule.nUsedChars > 0 ? std::min(len, static_cast<size_t>(rule.nUsedChars)) : len;
      const int fold = rule.FoldMode();
      const char16_t* base = nameText_.data();
      if (fold != 2) {
        Text& folded = foldedName_[static_cast<size_t>(fold)];
        if (foldedCall_[static_cast<size_t>(fold)] != callStamp_) {
          foldedCall_[static_cast<size_t>(fold)] = callStamp_;
          folded.resize(nameText_.size());
          for (size_t i = 0; i < nameText_.size(); ++i)
            folded[i] = fold == 1 ? UpperAscii(nameText_[i]) : LowerAscii(nameText_[i]);
        }
        base = folded.data();
      }
      key = TextView(base, keyLen);
    }
    pendingSlot_[static_cast<size_t>(n)] = kNoSlot;
    // Each candidate holds its tree, as its record would: one reference a
    // place of the list of trees, mostly the one it held last time.
    Datum& holds = treeHolds_[static_cast<size_t>(f.treeIndex)];
    if (holds.kind() != DatumKind::Object || holds.objectPtr() != f.tree)
      holds = Datum::Obj(gNameTrees->ItemRef(f.treeIndex));
    pending_[static_cast<size_t>(n)] = NameView{f.tree, key, TextView(nameText_.data(), len), &holds, f.treeIndex};
    ++n;
    if (f.len == found[0].len) ++longest;
  }
  pendingCount_ = n;
  placed_ = false;
  // A stack that no longer takes a push tells each candidate left out now.
  if (nameSpaces->count() < 0) return PlaceCandidates();
  return longest;
}

void MetaScanner::RecordImport(const NameView& cand) {
  ScopeRoot& tree = *cand.tree;
  // The trees hold their scopes: plain pointers while nothing changes them.
  ScopeNode* importScope = tree.scope().get();
  // Variables found outside are recorded with the labels' scope, where the
  // label definitions check them.
  if (tree.Name() == u"Variables") {
    ScopeRoot* labels = TreeNamed(u"Labels", labelsIndex_);
    if (labels && labels->scope()) importScope = labels->scope().get();
  }
  if (!importScope) return;
  if (!importScope->Imports) {
    auto imports = std::make_shared<UserList>();
    imports->Init(tree.rule, nullptr, True);
    importScope->Imports = imports;
  }
  if (importScope->Imports->FindKeyIndex(cand.key) >= 0) return;
  auto entry = std::make_shared<SourceData>();
  entry->value = Datum::Weak(cand.treeValue ? cand.treeValue->object() : gNameTrees->ItemRef(cand.treeIndex));
  entry->location = cand.key.ToText();
  importScope->Imports->Add(entry);
}

namespace {
// The scope as a shared reference (every scope of a tree is held by one).
[[gnu::always_inline]] inline ScopeNodeRef Held(const ScopeNode* node) {
  return std::const_pointer_cast<ScopeNode>(node->shared_from_this());
}

[[gnu::always_inline]] inline std::int32_t KeyIn(const UserList* list, TextView key, LookupHash& hash) {
  return list && list->mkeys ? list->mkeys->FindIndex(key, hash) : -1;
}

// Whether two candidates' keys are one text (mostly of one length and one
// place, or differing in length).
[[gnu::always_inline]] inline bool SameKey(TextView a, TextView b) {
  return a.size() == b.size() && (a.data() == b.data() || SameText(a, b));
}
}  // namespace

NameHit MetaScanner::ProbeName(const ScopeRoot& tree, TextView key) {
  LookupHash hash;
  return ProbeName(tree, key, hash);
}

NameHit MetaScanner::ProbeName(const ScopeRoot& tree, TextView key, LookupHash& hash) {
  // The walk goes by plain pointers: nothing on the way changes the tree.
  const ScopeNode* current = tree.scope().get();
  for (const ScopeNode* node = current; node; node = node->ParentPtr()) {
    if (const std::int32_t i = KeyIn(node->Items(), key, hash); i >= 0) return NameHit{NameHit::Item, 0, node, i};
    if (node == current && node->cheapScope) {
      if (const std::int32_t i = KeyIn(node->cheapScope->Items(), key, hash); i >= 0)
        return NameHit{NameHit::Cheap, 0, node, i};
    }
    if (const UserList* kids = node->Kids().get(); kids && kids->mkeys) {
      const std::int32_t k = kids->mkeys->FindIndex(key, hash);
      if (k >= 0 && k < kids->count() && AsPtr<ScopeNode>(kids->ItemPtr(k)))
        return NameHit{NameHit::Child, 0, node, k};
    }
  }
  return NameHit{};
}

// Candidates of one key (the trees of one rule, mostly) hash it once.
NameHit MetaScanner::ProbeNames(std::span<const NameView> cands) {
  LookupHash hash;
  TextView hashed;
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(cands.size()); ++i) {
    const NameView& c = cands[static_cast<size_t>(i)];
    if (!c.tree) continue;
    if (!SameKey(hashed, c.key)) {
      hash = LookupHash{};
      hashed = c.key;
    }
    NameHit hit = ProbeName(*c.tree, c.key, hash);
    if (hit.kind != NameHit::None) {
      hit.cand = i;
      return hit;
    }
  }
  return NameHit{};
}

ObjRef MetaScanner::ResolveHit(const NameView& cand, const NameHit& hit, ScopeNodeRef& where) {
  switch (hit.kind) {
    case NameHit::Item: {
      const UserList* list = hit.node->Items();
      where = Held(hit.node);
      if (hit.node != cand.tree->scope().get()) RecordImport(cand);
      return hit.index < list->count() ? list->ItemRef(hit.index) : nullptr;
    }
    case NameHit::Cheap: {
      where = hit.node->cheapScope;
      const UserList* list = where->Items();
      return hit.index < list->count() ? list->ItemRef(hit.index) : nullptr;
    }
    case NameHit::Child: {
      where = Held(hit.node);
      auto named = std::make_shared<UserDatum>();
      named->Define(cand.text.ToText(), Datum::Obj(hit.node->Kids()->ItemRef(hit.index)), u"???");
      return named;
    }
    case NameHit::None:
      break;
  }
  return nullptr;
}

std::int32_t MetaScanner::CandidateViews(std::array<NameView, kOrderMax + 1>& views,
                                         std::array<const Datum*, kOrderMax + 1>& recs) const {
  std::int32_t n = 0;
  if (!nameSpaces) return 0;
  if (!placed_) {
    // Read off the candidates as CheckName left them: no record is needed.
    for (; n < pendingCount_; ++n) {
      views[static_cast<size_t>(n)] = pending_[static_cast<size_t>(n)];
      recs[static_cast<size_t>(n)] = nullptr;
    }
    return n;
  }
  for (std::int32_t i = 0; i < nameSpaces->count() && n < static_cast<std::int32_t>(views.size()); ++i) {
    const Datum* d = nameSpaces->ItemPtr(i);
    auto* cand = d ? AsRecord(d->objectPtr()) : nullptr;
    if (!cand) continue;
    views[static_cast<size_t>(n)] =
        NameView{AsTree(cand->DefValue.objectPtr()), TextView(cand->location), TextView(cand->DefLocation), &cand->DefValue, -1};
    recs[static_cast<size_t>(n)] = d;
    ++n;
  }
  return n;
}

ObjRef MetaScanner::TreeRef(const NameView& cand) {
  if (cand.treeValue) return cand.treeValue->object();
  return gNameTrees && cand.treeIndex >= 0 ? gNameTrees->ItemRef(cand.treeIndex) : nullptr;
}

namespace {
std::uint64_t Mix(std::uint64_t h, std::uint64_t v) {
  return (h ^ v) * 0x100000001B3ull;
}

std::uint64_t KeyStamp(const UserList* list) {
  return list && list->mkeys ? list->mkeys->Stamp() : 0;
}
}  // namespace

std::uint64_t MetaScanner::ReadState(std::span<const NameView> cands, std::int32_t last) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  const ScopeRoot* seen = nullptr;  // the last tree read (a tree mostly stands once)
  const std::int32_t n = last < 0 ? static_cast<std::int32_t>(cands.size()) : last + 1;
  for (std::int32_t i = 0; i < n; ++i) {
    const ScopeRoot* tree = cands[static_cast<size_t>(i)].tree;
    // The tables read the same throughout the compile.
    if (!tree || tree->fixedTable || tree == seen) continue;
    seen = tree;
    const ScopeNode* current = tree->scope().get();
    h = Mix(h, reinterpret_cast<std::uintptr_t>(current));
    if (!current) continue;
    if (const ScopeNode* cheap = current->cheapScope.get())
      h = Mix(Mix(h, reinterpret_cast<std::uintptr_t>(cheap)), KeyStamp(cheap->Items()));
    for (const ScopeNode* node = current; node; node = node->ParentPtr())
      h = Mix(Mix(h, KeyStamp(node->Items())), KeyStamp(node->Kids().get()));
  }
  return h;
}

KeptHit MetaScanner::Keep(const NameHit& hit) {
  return KeptHit{static_cast<std::uint8_t>(hit.kind), static_cast<std::int8_t>(hit.cand), hit.index, hit.node};
}

NameHit MetaScanner::Hit(const KeptHit& kept) {
  return NameHit{static_cast<NameHit::Kind>(kept.kind), kept.cand, static_cast<const ScopeNode*>(kept.node),
                 kept.index};
}

NameOutcome MetaScanner::Lookup(std::span<const NameView> cands, const Datum* const* recs, bool make,
                                const NameHit* known) {
  NameOutcome out;
  const NameHit hit = known ? *known : ProbeNames(cands);
  out.hit = hit;
  if (hit.kind != NameHit::None) {
    const NameView& c = cands[static_cast<size_t>(hit.cand)];
    out.entry = ResolveHit(c, hit, out.scope);
    out.tree = c;
    out.candidate = true;
    out.isNew = !out.entry;
    if (recs) {
      lastDatumVal = out.entry;
      lastDatumLoc = CandidateRecord(recs, hit.cand);
      lastDatumLoc->value.SetObj(out.scope);
    }
    if (out.entry || !make) return out;
  } else if (!make) {
    return out;
  }
  // Nothing resolved: a new undefined label of the Labels candidate's own length.
  const std::int32_t k = LabelsCandidate(cands);
  if (k < 0) {
    out.entry.reset();
    return out;
  }
  const NameView& c = cands[static_cast<size_t>(k)];
  const bool attach = ParserField() != FieldLabel && (Mode & ModeSkip) == 0;
  ScopeNodeRef scope;
  bool added = false;
  out.entry = MakeLabel(c, attach, scope, added);
  if (!attach) return out;  // what a resolved candidate left stands
  out.tree = c;
  out.scope = std::move(scope);
  out.candidate = true;
  out.isNew = !added;
  if (recs) {
    auto loc = std::make_shared<UserDatum>();
    loc->LetMe(CandidateRecord(recs, k).get());
    loc->value = Datum::Obj(out.scope);
    lastDatumLoc = loc;
    if (added) lastDatumVal = out.entry;
  }
  return out;
}

UserDatumRef MetaScanner::CandidateRecord(const Datum* const* recs, std::int32_t i) {
  if (const Datum* d = recs[i]) return std::static_pointer_cast<UserDatum>(d->object());
  return pool_[RecordOf(i)].ref;
}

NameOutcome MetaScanner::LookUpCandidates(bool make, std::uint64_t* state) {
  // The candidates as CheckName left them have no records yet to read.
  static constexpr std::array<const Datum*, kOrderMax + 1> kNoRecords{};
  std::array<NameView, kOrderMax + 1> views;
  std::array<const Datum*, kOrderMax + 1> held;  // filled as far as read
  std::span<const NameView> cands;
  const Datum* const* recs = kNoRecords.data();
  if (!placed_ && nameSpaces) {
    cands = std::span<const NameView>(pending_.data(), static_cast<size_t>(pendingCount_));
  } else {
    cands = std::span<const NameView>(views.data(), static_cast<size_t>(CandidateViews(views, held)));
    recs = held.data();
  }
  if (!state) return Lookup(cands, recs, make);
  // What the look-up reads, before it changes anything.
  const NameHit hit = ProbeNames(cands);
  *state = ReadState(cands, hit.cand);
  return Lookup(cands, recs, make, &hit);
}

void MetaScanner::KeepCandidates(std::vector<NameCand>& out) const {
  std::array<NameView, kOrderMax + 1> views;
  const std::int32_t n = CandidateViews(views);
  out.resize(static_cast<size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    const NameView& v = views[static_cast<size_t>(i)];
    NameCand& c = out[static_cast<size_t>(i)];
    c.tree = -1;
    const std::int32_t known = v.tree ? v.tree->treeIndex : -1;
    if (gNameTrees && known >= 0 && known < gNameTrees->count() && gNameTrees->ItemPtr(known) == v.tree) {
      c.tree = known;
    } else {
      for (std::int32_t t = 0; gNameTrees && t < gNameTrees->count(); ++t) {
        if (gNameTrees->ItemPtr(t) == v.tree) {
          c.tree = t;
          break;
        }
      }
    }
    c.len = static_cast<std::int32_t>(v.text.len);
  }
}

std::int32_t MetaScanner::ViewsOf(const std::vector<NameCand>& cands, const char16_t* name,
                                  std::array<NameView, kOrderMax + 1>& views, bool keys) {
  std::int32_t n = 0;
  const std::int32_t trees = gNameTrees ? gNameTrees->count() : 0;
  for (const NameCand& c : cands) {
    if (n >= static_cast<std::int32_t>(views.size())) break;
    auto* tree = c.tree >= 0 && c.tree < trees ? AsTree(gNameTrees->ItemPtr(c.tree)) : nullptr;
    views[static_cast<size_t>(n++)] =
        NameView{tree, RawText(), RawText(TextView(name, static_cast<size_t>(c.len))), nullptr, c.tree};
  }
  if (keys) FoldKeys(std::span<NameView>(views.data(), static_cast<size_t>(n)));
  return n;
}

// A name is folded once for each folding of its trees' rules: the key of a
// shorter candidate that folds alike is the start of a longer one's (the
// candidates are longest first, all from the same place of the text).
void MetaScanner::FoldKeys(std::span<NameView> views) {
  const auto foldsAlike = [](const NameRule& a, const NameRule& b) {
    return a.FoldMode() == b.FoldMode() && a.nUsedChars == b.nUsedChars;
  };
  for (size_t i = 0; i < views.size() && i < viewKeys_.size(); ++i) {
    NameView& v = views[i];
    const NameRule* rule = v.tree ? v.tree->rule.get() : nullptr;
    bool shared = false;
    if (rule && rule->DropChars.empty()) {
      for (size_t j = 0; j < i && !shared; ++j) {
        const NameView& w = views[j];
        const NameRule* other = w.tree ? w.tree->rule.get() : nullptr;
        if (!other || !other->DropChars.empty() || !foldsAlike(*rule, *other) || w.text.ptr != v.text.ptr ||
            w.text.len < v.text.len)
          continue;
        std::size_t len = v.text.len;
        if (rule->nUsedChars > 0) len = std::min(len, static_cast<std::size_t>(rule->nUsedChars));
        v.key = RawText(TextView(w.key.ptr, len));
        shared = true;
      }
    }
    if (shared) continue;
    Text& key = viewKeys_[i];
    if (rule)
      rule->keyNameInto(TextView(v.text), key);
    else
      key.assign(TextView(v.text));
    v.key = RawText(TextView(key));
  }
}

ObjRef MetaScanner::FindName(TextView /*txt*/, std::int32_t /*tNdx*/) {
  return LookUpCandidates(false).entry;
}

std::int32_t MetaScanner::LabelsCandidate(std::span<const NameView> cands) {
  for (std::int32_t i = static_cast<std::int32_t>(cands.size()) - 1; i >= 0; --i) {
    const ScopeRoot* tree = cands[static_cast<size_t>(i)].tree;
    if (tree && tree->Name() == u"Labels") return i;
  }
  return -1;
}

ObjRef MetaScanner::MakeLabel(const NameView& cand, bool attach, ScopeNodeRef& scope, bool& added) {
  added = false;
  auto made = std::make_shared<UserDatum>();
  made->Define(cand.text.ToText(), Datum::Null(), Text());
  if (!attach) {
    made->DefValue = Datum::Empty();
    return made;
  }
  scope = cand.tree->scope();
  ParserCheckPorts(scope, cand.key, False);
  if (!scope || !scope->List() || scope->List()->Add(made) < 0) {
    MsgBox(Text(u"Duplicate/invalid name for ambiguous item: ") + made->Name());
    return made;
  }
  added = true;
  return made;
}

ObjRef MetaScanner::FindOrMake(TextView /*txt*/, std::int32_t /*tNdx*/) {
  lastDatumLoc.reset();
  lastDatumVal.reset();
  return LookUpCandidates(true).entry;
}

}  // namespace kl
