#include "engine/frozen_operators.h"

#include <algorithm>
#include <limits>

namespace kl {

namespace {

// Whether CheckOperator takes an operator of this type with the phase sign
// of a choice slot (0 operator expected, 1 anything, 2 operand expected).
bool FitsPhase(std::int32_t type, std::size_t phase) {
  if (phase == 1 || type == otVoid) return true;
  if (phase == 2) return type == otPrefix || type == otValue;
  return type >= otSuffix && type <= otTrinary;
}

bool KnownType(std::int32_t type) {
  return type >= otVoid && type <= otTrinary;
}

}  // namespace

void FrozenOperators::Clear() {
  nodes_.clear();
  cands_.clear();
  choices_.clear();
  candOfLoc_.clear();
  keyOf_.clear();
  wideRoots_.clear();
  roots_.fill(-1);
  blankFirst_.fill(0);
  blankOne_.fill(-1);
  skipKeys_.clear();
  skipFirst_.fill(0);
  skipWide_ = false;
  reports_ = false;
  stamp_ = 0;
}

std::int32_t FrozenOperators::WideRoot(char16_t c) const {
  const auto it = std::lower_bound(wideRoots_.begin(), wideRoots_.end(), std::make_pair(c, std::int32_t{-1}));
  return it != wideRoots_.end() && it->first == c ? it->second : -1;
}

// The node where key ends, made where it is missing; root: the link to the
// node of key's first character.
std::int32_t FrozenOperators::AddPath(TextView key, std::int32_t* root) {
  std::int32_t node = *root;
  if (node < 0) {
    node = *root = static_cast<std::int32_t>(nodes_.size());
    nodes_.push_back(Node{key[0]});
  }
  for (size_t i = 1; i < key.size(); ++i) {
    std::int32_t next = nodes_[static_cast<size_t>(node)].child;
    while (next >= 0 && nodes_[static_cast<size_t>(next)].ch != key[i])
      next = nodes_[static_cast<size_t>(next)].sibling;
    if (next < 0) {
      next = static_cast<std::int32_t>(nodes_.size());
      Node fresh{key[i]};
      fresh.sibling = nodes_[static_cast<size_t>(node)].child;
      nodes_.push_back(fresh);
      nodes_[static_cast<size_t>(node)].child = next;
    }
    node = next;
  }
  return node;
}

// CheckOperator's loop over one key's candidates, for every phase sign and
// mode mask: the first that is active and fits.
void FrozenOperators::ReadChoices(Node& n) {
  n.choices = static_cast<std::int32_t>(choices_.size());
  choices_.resize(choices_.size() + kChoicesPerKey, -1);
  for (std::size_t phase = 0; phase < 3; ++phase) {
    for (std::int32_t modes = 0; modes < 32; ++modes) {
      std::int16_t& chosen =
          choices_[static_cast<size_t>(n.choices) + phase * 32 + static_cast<size_t>(modes)];
      for (std::int32_t c = n.first; c < n.end; ++c) {
        const UserOperator* op = cands_[static_cast<size_t>(c)].op;
        if (!op || (op->ModeMask & modes) == 0) continue;
        if (phase != 1 && !KnownType(op->mType)) {
          reports_ = true;
          continue;
        }
        if (!FitsPhase(op->mType, phase)) continue;
        chosen = static_cast<std::int16_t>(c);
        break;
      }
    }
  }
}

// The least priorities by mode mask and first character; false where a mask
// lies outside 0..31 (the table by mask would not tell).
bool FrozenOperators::ReadLeast(const KeySet& keys) {
  std::array<Least, 32> byKey;
  for (Least& l : byKey) l.fill(std::numeric_limits<std::int32_t>::max());
  for (const Candidate& cand : cands_) {
    const UserOperator* op = cand.op;
    if (!op) continue;
    if ((op->ModeMask & ~31) != 0) return false;
    const TextView key = keys.KeyAt(cand.loc);
    if (key.empty() || key[0] >= 128) continue;
    const char16_t first = key[0];
    for (std::int32_t modes = 0; modes < 32; ++modes) {
      std::int32_t& least = byKey[static_cast<size_t>(modes)][first];
      if ((op->ModeMask & modes) != 0) least = std::min<std::int32_t>(least, op->Priority);
    }
  }
  for (std::size_t modes = 0; modes < 32; ++modes)
    for (char16_t c = 0; c < 128; ++c) least_[modes][c] = byKey[modes][fold_[c]];
  return true;
}

void FrozenOperators::ReadBlanks(const KeySet& keys) {
  std::array<std::int32_t, 128> begins{};  // how many keys begin with each character
  std::array<bool, 128> may{};
  std::array<std::int32_t, 128> one;
  one.fill(-1);
  for (const Candidate& cand : cands_) {
    const TextView key = keys.KeyAt(cand.loc);
    if (key.empty() || key[0] >= 128) continue;
    ++begins[key[0]];
    if (!cand.op) continue;
    const OpRole role = OpRoleOfNoCase(cand.op->location);
    if (role != OpRole::Blank && role != OpRole::CommentBegin) continue;
    may[key[0]] = true;
    if (role == OpRole::Blank && key.size() == 1) one[key[0]] = cand.loc;
  }
  for (char16_t c = 0; c < 128; ++c) {
    const char16_t k = fold_[c];
    if (may[k]) blankFirst_[c >> 6] |= std::uint64_t{1} << (c & 63);
    blankOne_[c] = begins[k] == 1 ? one[k] : -1;
  }
}

void FrozenOperators::ReadSkipKeys(const KeySet& keys) {
  std::array<bool, 128> may{};
  for (const Candidate& cand : cands_) {
    if (!cand.op || ((cand.op->ModeMask | cand.op->NewMode) & ModeSkip) == 0) continue;
    const TextView key = keys.KeyAt(cand.loc);
    if (key.empty()) continue;
    if (std::find(skipKeys_.begin(), skipKeys_.end(), key) == skipKeys_.end()) skipKeys_.emplace_back(key);
    if (key[0] >= 128)
      skipWide_ = true;
    else
      may[key[0]] = true;
  }
  for (char16_t c = 0; c < 128; ++c)
    if (may[fold_[c]]) skipFirst_[c >> 6] |= std::uint64_t{1} << (c & 63);
}

void FrozenOperators::Freeze(const UserList& opers) {
  Clear();
  const KeySet* keys = opers.mkeys.get();
  if (!keys || !keys->mRule) return;
  const NameRule& rule = *keys->mRule;
  // The walk reads one key character for each character of the text.
  if (!rule.DropChars.empty() || rule.nUsedChars > 0) return;
  // The choices name candidates in 16 bits.
  if (keys->m_used > std::numeric_limits<std::int16_t>::max()) return;
  for (char16_t c = 0; c < 128; ++c) fold_[c] = rule.KeyChar(c);
  std::array<std::int32_t, 128> rootOf;  // by key character
  rootOf.fill(-1);
  std::vector<std::pair<char16_t, std::int32_t>> wide;
  std::vector<std::int32_t> nodeOfLoc(static_cast<size_t>(keys->m_used), -1);
  for (std::int32_t loc = 0; loc < keys->m_used; ++loc) {
    const TextView key = keys->KeyAt(loc);
    // The walk stands for the binary searches, which need the keys in order.
    if (loc > 0 && keys->KeyAt(loc - 1).compare(key) > 0) return Clear();
    if (key.empty()) continue;  // no text of one character or more has it
    if (key.size() > static_cast<size_t>(kMaxKeyLen)) return Clear();
    std::int32_t* root = nullptr;
    if (key[0] < 128) {
      root = &rootOf[key[0]];
    } else {
      if (wide.empty() || wide.back().first != key[0]) wide.emplace_back(key[0], -1);
      root = &wide.back().second;
    }
    nodeOfLoc[static_cast<size_t>(loc)] = AddPath(key, root);
  }
  // The candidates, the key added last first: equal keys stand side by side.
  candOfLoc_.assign(static_cast<size_t>(keys->m_used), -1);
  for (std::int32_t loc = keys->m_used - 1; loc >= 0; --loc) {
    const std::int32_t node = nodeOfLoc[static_cast<size_t>(loc)];
    if (node < 0) continue;
    const auto at = static_cast<std::int32_t>(cands_.size());
    Node& n = nodes_[static_cast<size_t>(node)];
    if (n.first == n.end) n.first = at;
    n.end = at + 1;
    const std::int32_t index = keys->IndexAt(loc);
    cands_.push_back(Candidate{AsPtr<UserOperator>(opers.ItemPtr(index)), index, loc});
    keyOf_.push_back(node);
    candOfLoc_[static_cast<size_t>(loc)] = at;
  }
  for (Node& n : nodes_)
    if (n.first < n.end) ReadChoices(n);
  if (!ReadLeast(*keys)) return Clear();
  for (char16_t c = 0; c < 128; ++c) roots_[c] = rootOf[fold_[c]];
  wideRoots_ = std::move(wide);
  ReadBlanks(*keys);
  ReadSkipKeys(*keys);
  stamp_ = keys->Stamp();
  labelCase_ = rule.labelCase;
  strictCase_ = rule.StrictCase;
}

}  // namespace kl
