#include "core/name_rule.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/platform.h"

namespace kl {

namespace {

// This runs for every character of every name measured, and a name mostly
// ends at a character that is in no set: eight characters compared at once
// (the last block overlapping the one before), a plain loop for short sets.
[[gnu::always_inline]] inline bool Contains(const Text& set, char16_t c) {
  const char16_t* p = set.data();
  const size_t n = set.size();
  // Sets mostly begin with the digits in order: a digit is then at its own place.
  if (const auto d = static_cast<size_t>(static_cast<unsigned>(c - u'0')); d < n && p[d] == c) return true;
#if defined(__SSE2__)
  if (n >= 8) {
    const __m128i want = _mm_set1_epi16(static_cast<short>(c));
    const auto hit = [&](size_t at) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      return _mm_movemask_epi8(_mm_cmpeq_epi16(block, want)) != 0;
    };
    // Up to sixteen (the usual sets): two blocks, the second overlapping the first.
    if (n <= 16) {
      const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 8));
      return _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(head, want), _mm_cmpeq_epi16(tail, want))) != 0;
    }
    size_t at = 0;
    for (; at + 8 <= n; at += 8)
      if (hit(at)) return true;
    return at < n && hit(n - 8);
  }
#endif
  for (size_t i = 0; i < n; ++i)
    if (p[i] == c) return true;
  return false;
}

std::int32_t Len(size_t n) {
  return static_cast<std::int32_t>(n);
}

// Sets smaller than this are searched by halves only: a few comparisons cost
// less than a hash.
constexpr std::int32_t kTableMin = 8;

}  // namespace

const NameRule& RuleOrDefault(const NameRuleRef& rule) {
  static const NameRule fallback;
  return rule ? *rule : fallback;
}

// ---- NameRule ----

Text NameRule::keyName(TextView theName) const {
  Text key;
  keyNameInto(theName, key);
  return key;
}

void NameRule::KeyNameDropping(TextView theName, Text& out) const {
  const int fold = FoldMode();
  out.clear();
  for (char16_t c : theName) {
    if (Contains(DropChars, c)) continue;
    if (fold == 1) {
      c = UpperAscii(c);
    } else if (fold == 0) {
      c = LowerAscii(c);
    }
    out.push_back(c);
  }
  if (nUsedChars > 0 && out.size() > static_cast<size_t>(nUsedChars))
    out.resize(static_cast<size_t>(nUsedChars));
}

Truth NameRule::IsNameValid(TextView theName, Truth Meta) const {
  if (Meta != False) return True;
  if (theName.empty() || theName.size() > static_cast<size_t>(std::max(MaxChars, 0))) return False;
  const bool alpha = AllAlpha != False;
  const bool strict = StrictCase != False;
  for (size_t pos = 0; pos < theName.size(); ++pos) {
    const char16_t c = theName[pos];
    if (alpha && IsAsciiLetter(c)) {
      const bool lower = c >= u'a';
      if (strict && ((lower && labelCase == 1) || (!lower && labelCase == 0))) return False;
      continue;
    }
    if (!Contains(pos == 0 ? FirstExtra : ExtraChars, c)) return False;
  }
  return True;
}

// Characters of DropChars inside a name are counted, so that the scanner steps
// over them with the name; dropped characters before the first or after the
// last real character of the name are not part of it.
std::int32_t NameRule::ValidLen(TextView theName) const {
  const size_t n = std::min(theName.size(), static_cast<size_t>(std::max(MaxChars, 0)));
  const bool alpha = AllAlpha != False;
  const bool strict = StrictCase != False;
  const bool drop = !DropChars.empty();
  if (alpha && !strict && !drop) {
    // The usual rule: every letter is taken, anything else by the sets.
    size_t pos = 0;
    for (; pos < n; ++pos) {
      const char16_t c = theName[pos];
      if (!IsAsciiLetter(c) && !Contains(pos == 0 ? FirstExtra : ExtraChars, c)) break;
    }
    return Len(pos);
  }
  size_t end = 0;  // just past the last character accepted
  for (size_t pos = 0; pos < n; ++pos) {
    char16_t c = theName[pos];
    if (drop && Contains(DropChars, c)) continue;
    if (alpha && c >= u'a' && c <= u'z') {
      if (strict && labelCase == 1) break;
    } else if (alpha && c >= u'A' && c <= u'Z') {
      if (strict && labelCase == 0) break;
    } else {
      if (!alpha && !strict) c = labelCase != 0 ? UpperAscii(c) : LowerAscii(c);
      if (!Contains(end == 0 ? FirstExtra : ExtraChars, c)) break;
    }
    end = pos + 1;
  }
  return Len(end);
}

std::int32_t NameRule::ValidLenFrom(TextView theName, std::int32_t from) const {
  const size_t n = std::min(theName.size(), static_cast<size_t>(std::max(MaxChars, 0)));
  size_t pos = static_cast<size_t>(from);
  for (; pos < n; ++pos) {
    const char16_t c = theName[pos];
    if (!IsAsciiLetter(c) && !Contains(ExtraChars, c)) break;
  }
  return Len(pos);
}

// ---- KeySet ----

std::uint64_t KeySet::NextStamp() {
  static std::uint64_t last = 0;
  return ++last;
}

TextView KeySet::keyName(std::int32_t loc) const {
  if (loc < 0 || loc >= m_used) {
    MsgBox(u"Bad loc for keyName");
    return TextView();
  }
  return KeyAt(loc);
}

std::int32_t KeySet::keyIndex(std::int32_t loc) const {
  if (loc < 0 || loc >= m_used) {
    MsgBox(u"Bad loc for keyIndex");
    return -1;
  }
  return IndexAt(loc);
}

// ---- KeySet::Block ----

KeySet::Block::Block(const Block& from, size_t first, size_t last) {
  Reserve(last - first);
  size_ = static_cast<std::uint32_t>(last - first);
  std::copy(from.words_.get() + first, from.words_.get() + last, words_.get());
  std::copy(from.words_.get() + from.room_ + first, from.words_.get() + from.room_ + last, words_.get() + room_);
}

KeySet::Block::Block(Entry* e, std::uint64_t prefix) {
  insert(0, e, prefix);
}

void KeySet::Block::Reserve(size_t n) {
  if (n <= room_) return;
  auto words = std::make_unique_for_overwrite<std::uint64_t[]>(2 * n);
  std::copy(words_.get(), words_.get() + size_, words.get());
  std::copy(words_.get() + room_, words_.get() + room_ + size_, words.get() + n);
  words_ = std::move(words);
  room_ = static_cast<std::uint32_t>(n);
}

void KeySet::Block::Grow() {
  Reserve(std::min<size_t>(std::max<size_t>(2 * room_, 1), std::max<size_t>(kBlockMax, size_ + 1)));
}

void KeySet::Block::erase(size_t at) {
  std::uint64_t* entries = words_.get();
  std::uint64_t* prefixes = entries + room_;
  std::copy(entries + at + 1, entries + size_, entries + at);
  std::copy(prefixes + at + 1, prefixes + size_, prefixes + at);
  --size_;
}

void KeySet::Block::append(const Block& other) {
  Reserve(size_ + other.size_);
  std::copy(other.words_.get(), other.words_.get() + other.size_, words_.get() + size_);
  std::copy(other.words_.get() + other.room_, other.words_.get() + other.room_ + other.size_,
            words_.get() + room_ + size_);
  size_ += other.size_;
}

// ---- KeySet: the blocks of the sorted order ----

KeySet::Place KeySet::Locate(std::int32_t loc) const {
  if (!spread_) return {0, static_cast<size_t>(loc)};
  // Down the Fenwick tree: the most blocks whose keys all stand before loc.
  const std::vector<std::int32_t>& counts = spread_->counts;
  size_t pos = 0;
  std::int32_t rest = loc;
  for (size_t step = std::bit_floor(counts.size() - 1); step; step >>= 1) {
    const size_t next = pos + step;
    if (next < counts.size() && counts[next] <= rest) {
      pos = next;
      rest -= counts[next];
    }
  }
  return {pos, static_cast<size_t>(rest)};
}

const KeySet::Entry* KeySet::EntryPast(std::int32_t loc) const {
  const Place at = Locate(loc);
  return BlockAt(at.block).entry(at.offset);
}

std::int32_t KeySet::BlockStart(size_t b) const {
  if (!spread_) return b == 0 ? 0 : m_used;
  std::int32_t start = 0;
  for (size_t i = b; i > 0; i &= i - 1) start += spread_->counts[i];
  return start;
}

void KeySet::CountChange(size_t b, std::int32_t delta) {
  if (!spread_) return;
  std::vector<std::int32_t>& counts = spread_->counts;
  for (size_t i = b + 1; i < counts.size(); i += i & (~i + 1)) counts[i] += delta;
}

void KeySet::RebuildCounts() {
  const size_t n = BlockCount();
  std::vector<std::int32_t>& counts = spread_->counts;
  counts.assign(n + 1, 0);
  for (size_t i = 1; i <= n; ++i) {
    counts[i] += static_cast<std::int32_t>(BlockAt(i - 1).size());
    const size_t up = i + (i & (~i + 1));
    if (up <= n) counts[up] += counts[i];
  }
}

void KeySet::FirstChanged(size_t b) {
  if (spread_) spread_->firsts[b] = BlockAt(b).prefix(0);
}

std::uint64_t KeySet::PrefixOf(TextView key) {
  const char16_t* p = key.data();
  const size_t n = key.size();
#if defined(__SSE2__)
  if (n >= 4) {
    // Eight characters: from 8 on the first eight; else the first four and
    // the rest from a load that ends with the key, shifted down, 0 past it.
    __m128i chars;
    if (n >= 8) {
      chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else {
      std::uint64_t head, tail;
      std::memcpy(&head, p, sizeof head);
      std::memcpy(&tail, p + n - 4, sizeof tail);
      tail = n == 4 ? 0 : tail >> (16 * (8 - n));
      chars = _mm_set_epi64x(static_cast<long long>(tail), static_cast<long long>(head));
    }
    const __m128i top = _mm_set1_epi16(255);
    const __m128i capped = _mm_sub_epi16(chars, _mm_subs_epu16(chars, top));  // each at most 255
    std::uint64_t bytes;  // the first character in the lowest byte
    const __m128i packed = _mm_packus_epi16(capped, capped);
    std::memcpy(&bytes, &packed, sizeof bytes);
    const auto capped_at = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(capped, top)));
    if (capped_at) {
      // Nothing counts past the first character from 255 up.
      const unsigned keep = (static_cast<unsigned>(__builtin_ctz(capped_at)) / 2 + 1) * 8;
      if (keep < 64) bytes &= (std::uint64_t{1} << keep) - 1;
    }
    return __builtin_bswap64(bytes);
  }
#endif
  const size_t m = std::min<size_t>(n, 8);
  std::uint64_t prefix = 0;
  for (size_t i = 0; i < m; ++i) {
    const char16_t c = p[i];
    if (c >= 255) return ((prefix << 8) | 255u) << (8 * (7 - i));
    prefix = (prefix << 8) | c;
  }
  return m == 0 ? 0 : prefix << (8 * (8 - m));
}

void KeySet::InsertBlock(size_t b, Block block) {
  if (head_.empty()) {
    head_ = std::move(block);
    return;
  }
  const bool made = !spread_;
  if (made) {
    spread_ = std::make_unique<Spread>();
    spread_->firsts.push_back(head_.prefix(0));
  }
  std::vector<Block>& rest = spread_->rest;
  if (b == 0) {
    rest.insert(rest.begin(), std::move(head_));
    head_ = std::move(block);
  } else {
    rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(b - 1), std::move(block));
  }
  spread_->firsts.insert(spread_->firsts.begin() + static_cast<std::ptrdiff_t>(b), BlockAt(b).prefix(0));
  RebuildCounts();
  if (made) CountAllLengths();
}

void KeySet::EraseBlock(size_t b) {
  if (!spread_) {
    head_.clear();  // keeps its room for the next keys
    return;
  }
  std::vector<Block>& rest = spread_->rest;
  if (b == 0) {
    head_ = std::move(rest.front());
    rest.erase(rest.begin());
  } else {
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(b - 1));
  }
  if (rest.empty()) {
    spread_.reset();
    return;
  }
  spread_->firsts.erase(spread_->firsts.begin() + static_cast<std::ptrdiff_t>(b));
  RebuildCounts();
}

KeySet::Place KeySet::InsertAt(std::int32_t p, Entry* e, std::uint64_t prefix) {
  const size_t blocks = BlockCount();
  Place at{blocks - 1, BlockAt(blocks - 1).size()};
  if (p < m_used) {
    at = Locate(p);
    // Where two blocks meet, the earlier one takes the key while it has room.
    if (at.offset == 0 && at.block > 0 && BlockAt(at.block - 1).size() < static_cast<size_t>(kBlockMax)) {
      --at.block;
      at.offset = BlockAt(at.block).size();
    }
  }
  Block& block = BlockAt(at.block);
  if (block.size() < static_cast<std::uint32_t>(kBlockMax)) {
    block.insert(at.offset, e, prefix);
    CountChange(at.block, 1);
    if (at.offset == 0) FirstChanged(at.block);
    return at;
  }
  // A full block. A key after all others or before all others starts a block
  // of its own, so that keys added in order leave full blocks behind them.
  if (at.block == blocks - 1 && at.offset == block.size()) {
    InsertBlock(blocks, Block(e, prefix));
    return {blocks, 0};
  }
  if (at.block == 0 && at.offset == 0) {
    InsertBlock(0, Block(e, prefix));
    return {0, 0};
  }
  const size_t half = block.size() / 2;
  Block tail(block, half, block.size());
  block.truncate(half);
  Place went = at;
  if (at.offset <= half) {
    block.insert(at.offset, e, prefix);
  } else {
    went = {at.block + 1, at.offset - half};
    tail.insert(went.offset, e, prefix);
  }
  InsertBlock(at.block + 1, std::move(tail));
  if (went.offset == 0) FirstChanged(went.block);
  return went;
}

bool KeySet::EqualBeside(Place at) const {
  const Block& block = BlockAt(at.block);
  const std::uint64_t prefix = block.prefix(at.offset);
  const TextView key = block.entry(at.offset)->key();
  if (at.offset > 0 ? block.Holds(at.offset - 1, prefix, key)
                    : at.block > 0 && BlockAt(at.block - 1).Holds(BlockAt(at.block - 1).size() - 1, prefix, key))
    return true;
  if (at.offset + 1 < block.size()) return block.Holds(at.offset + 1, prefix, key);
  return at.block + 1 < BlockCount() && BlockAt(at.block + 1).Holds(0, prefix, key);
}

KeySet::Entry* KeySet::RemoveAt(std::int32_t loc) {
  const Place at = Locate(loc);
  Block& block = BlockAt(at.block);
  Entry* e = block.entry(at.offset);
  block.erase(at.offset);
  if (block.empty()) {
    EraseBlock(at.block);
    return e;
  }
  CountChange(at.block, -1);
  if (at.offset == 0) FirstChanged(at.block);
  // A block left small joins a neighbour, so that removals do not leave many
  // small blocks behind: the merged block still has room for half a block.
  constexpr size_t kSmall = kBlockMax / 4;
  constexpr size_t kJoined = kBlockMax / 2;
  if (block.size() >= kSmall) return e;
  size_t left = at.block;
  if (at.block > 0 && BlockAt(at.block - 1).size() + block.size() <= kJoined) {
    left = at.block - 1;
  } else if (at.block + 1 >= BlockCount() || BlockAt(at.block + 1).size() + block.size() > kJoined) {
    return e;
  }
  Block& into = BlockAt(left);
  const Block& from = BlockAt(left + 1);
  into.append(from);
  EraseBlock(left + 1);
  return e;
}

template <class F>
void KeySet::ForEach(F f) const {
  std::int32_t loc = 0;
  for (size_t b = 0, blocks = BlockCount(); b < blocks; ++b) {
    const Block& block = BlockAt(b);
    for (size_t k = 0; k < block.size(); ++k)
      if (f(block.entry(k), loc++)) return;
  }
}

template <class F>
bool KeySet::ForEachBackward(F f) const {
  std::int32_t loc = m_used;
  for (size_t b = BlockCount(); b-- > 0;) {
    const Block& block = BlockAt(b);
    for (size_t k = block.size(); k-- > 0;)
      if (f(block.entry(k), --loc)) return true;
  }
  return false;
}

// ---- KeySet: searches ----

namespace {
// sKey.compare(key), by 16-bit code, a shorter key first where one begins the other.
int CompareKeys(TextView a, TextView b) {
  const size_t n = std::min(a.size(), b.size());
  const char16_t* pa = a.data();
  const char16_t* pb = b.data();
  for (size_t i = 0; i < n; ++i)
    if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Where the halving search of first .. last - 1 in a unique set stops, when
// the keys equal to the one sought stand at a .. b - 1 of keys in order: the
// first probe among them, or else the miss code. The probes depend on
// nothing but these bounds, so no key is read.
std::int32_t HalvingStop(std::int32_t first, std::int32_t last, std::int32_t a, std::int32_t b) {
  std::int32_t lo = first;
  std::int32_t n = last - first;
  while (n > 0) {
    const std::int32_t half = n / 2;
    const std::int32_t mid = lo + half;
    if (mid >= a && mid < b) return mid;
    if (mid >= b) {
      n = half;
    } else {
      lo = mid + 1;
      n = n - half - 1;
    }
  }
  return -1 - lo;
}
}  // namespace

int KeySet::CompareAt(TextView sKey, std::uint64_t prefix, const Block& block, size_t i) {
  const std::uint64_t have = block.prefix(i);
  if (prefix != have) return prefix < have ? -1 : 1;
  return CompareKeys(sKey, block.entry(i)->key());
}

size_t KeySet::BlockOf(TextView sKey, std::uint64_t prefix, bool upper) const {
  // Among the blocks after the first: the first whose first key no longer passes.
  size_t lo = 1;
  size_t n = BlockCount();
  if (n <= 1) return 0;
  --n;
  while (n > 0) {
    const size_t half = n / 2;
    const size_t mid = lo + half;
    const std::uint64_t first = spread_->firsts[mid];
    const int c = prefix != first ? (prefix < first ? -1 : 1) : CompareKeys(sKey, BlockAt(mid).entry(0)->key());
    if (upper ? c >= 0 : c > 0) {
      lo = mid + 1;
      n = n - half - 1;
    } else {
      n = half;
    }
  }
  return lo - 1;
}

size_t KeySet::BoundIn(const Block& block, TextView sKey, std::uint64_t prefix, bool upper) {
  size_t lo = 0;
  size_t n = block.size();
  while (n > 0) {
    const size_t half = n / 2;
    const size_t mid = lo + half;
    const int c = CompareAt(sKey, prefix, block, mid);
    if (upper ? c >= 0 : c > 0) {
      lo = mid + 1;
      n = n - half - 1;
    } else {
      n = half;
    }
  }
  return lo;
}

std::int32_t KeySet::Bound(TextView sKey, bool upper) const {
  if (m_used == 0) return 0;
  const std::uint64_t prefix = PrefixOf(sKey);
  const size_t b = BlockOf(sKey, prefix, upper);
  return BlockStart(b) + static_cast<std::int32_t>(BoundIn(BlockAt(b), sKey, prefix, upper));
}

std::int32_t KeySet::FindKey(TextView sKey) const {
  if (unique == False || equalSeen_) return FindKeyIn(sKey, 0, m_used);
  // Distinct keys: a hit is the one key equal to sKey, found by halving the
  // one block where it can stand.
  const std::uint64_t prefix = PrefixOf(sKey);
  const size_t b = spread_ ? BlockOf(sKey, prefix, true) : 0;
  const Block& block = BlockAt(b);
  std::uint32_t lo = 0;
  std::uint32_t n = block.size();
  while (n > 0) {
    const std::uint32_t half = n / 2;
    const std::uint32_t mid = lo + half;
    const int c = CompareAt(sKey, prefix, block, mid);
    if (c == 0) return BlockStart(b) + static_cast<std::int32_t>(mid);
    if (c < 0) {
      n = half;
    } else {
      lo = mid + 1;
      n = n - half - 1;
    }
  }
  return -1 - (BlockStart(b) + static_cast<std::int32_t>(lo));
}

// As the halving search of the locations first .. last - 1 answers: in a
// unique set the first probe that meets an equal key, else the insertion
// point; otherwise the last equal key. The searches run on the blocks, so
// they need the keys in order, as every owner keeps them (AddKey at FindKey's
// insertion point, MoveKey).
std::int32_t KeySet::FindKeyIn(TextView sKey, std::int32_t first, std::int32_t last) const {
  first = std::clamp(first, 0, m_used);
  last = std::clamp(last, first, m_used);
  const std::int32_t after = std::clamp(Bound(sKey, true), first, last);
  if (unique == False) {
    // Equal keys send the search to the right: after - 1 is the last of them.
    if (after >= 1 && SameText(sKey, EntryAt(after - 1)->key())) return after - 1;
    return -1 - after;
  }
  // The keys equal to sKey stand at from .. after - 1: without equal keys in
  // the set, one key or none.
  std::int32_t from = after;
  if (equalSeen_) {
    from = std::clamp(Bound(sKey, false), first, last);
  } else if (after > first && SameText(sKey, EntryAt(after - 1)->key())) {
    from = after - 1;
  }
  return HalvingStop(first, last, from, after);
}

std::int32_t KeySet::FindLoc(std::int32_t index) const {
  std::int32_t found = -1;
  ForEachBackward([&](const Entry* e, std::int32_t loc) {
    if (e->index != index) return false;
    found = loc;
    return true;
  });
  return found;
}

std::int32_t KeySet::FastIndex(std::int32_t loc) const {
  if (loc < 0 || loc >= m_used) {
    MsgBox(u"Bad loc for keyset");
    return -1;
  }
  return IndexAt(loc);
}

// A look-up folds its name on the stack; a long name, or one whose rule
// drops characters, in a text of its own.
TextView KeySet::KeyFormOf(TextView sKey, char16_t* room, std::size_t roomSize, Text& spill) const {
  const NameRule& rule = RuleOrDefault(mRule);
  if (rule.DropChars.empty() && sKey.size() <= roomSize) return TextView(room, rule.KeyNameTo(sKey, room));
  rule.keyNameInto(sKey, spill);
  return spill;
}

namespace {
// Room on the stack for the key of a name looked up by its written form.
constexpr std::size_t kKeyRoom = 64;
}  // namespace

std::int32_t KeySet::GetLoc(TextView sKey, Truth fixName) const {
  if (fixName == False) return FindKey(sKey);
  char16_t room[kKeyRoom];
  Text spill;
  return FindKey(KeyFormOf(sKey, room, kKeyRoom, spill));
}

std::int32_t KeySet::GetIndex(TextView sKey, Truth fixName) const {
  char16_t room[kKeyRoom];
  Text spill;
  const TextView key = fixName != False ? KeyFormOf(sKey, room, kKeyRoom, spill) : sKey;
  if (m_used >= kTableMin) {
    bool answered = false;
    LookupHash hash;
    if (const Entry* e = Lookup(key, answered, hash)) return e->index;
  }
  // A miss answers with its insertion point, which only the sorted keys give.
  const std::int32_t loc = FindKey(key);
  return loc >= 0 ? IndexAt(loc) : loc;
}

std::int32_t KeySet::FindIndex(TextView sKey) const {
  LookupHash hash;
  return FindIndex(sKey, hash);
}

std::int32_t KeySet::FindIndex(TextView sKey, LookupHash& hash) const {
  if (!(lengths_ & LengthBit(sKey.size()))) return -1;
  // A built table answers at once; this path calls nothing, so that it
  // saves no registers.
  if (tableSize_ && unique != False && m_used >= kTableMin) {
    const Entry* e = Probe(sKey, HashFor(sKey, hash));
    return e ? e->index : -1;
  }
  return FindIndexOtherwise(sKey, hash);
}

std::int32_t KeySet::FindIndexOtherwise(TextView sKey, LookupHash& hash) const {
  if (m_used >= kTableMin) {
    bool answered = false;
    const Entry* e = Lookup(sKey, answered, hash);
    if (answered) return e ? e->index : -1;
    const std::int32_t loc = FindKey(sKey);
    return loc >= 0 ? IndexAt(loc) : -1;
  }
  // A few keys: their lengths tell most of them apart. From the last, so
  // that of equal keys the last answers, as the binary search of a set that
  // is not unique gives it; in a unique set, where equal keys may still
  // stand, the search tells which of them.
  for (std::int32_t loc = m_used - 1; loc >= 0; --loc) {
    const Entry* e = EntryAt(loc);
    if (e->len != sKey.size() || !SameText(e->key(), sKey)) continue;
    if (unique != False && loc > 0 && SameText(EntryAt(loc - 1)->key(), sKey)) return IndexAt(FindKey(sKey));
    return e->index;
  }
  return -1;
}

[[gnu::always_inline]] inline std::uint32_t KeySet::HashOf(TextView key) {
  // Four characters at a time, each block mixed by a multiply and a shift:
  // every look-up of a large set hashes its key.
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  size_t n = key.size() * sizeof(char16_t);
  std::uint64_t h = 0x9E3779B97F4A7C15ull * (n + 1);
  const auto mix = [&h](std::uint64_t w) {
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  };
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    mix(w);
  }
  if (n) {  // 2, 4 or 6 bytes left
    std::uint64_t w = 0;
    if (n & 4) {
      std::uint32_t four;
      std::memcpy(&four, p, 4);
      w = four;
      p += 4;
    }
    if (n & 2) {
      std::uint16_t two;
      std::memcpy(&two, p, 2);
      w = (w << 16) | two;
    }
    mix(w);
  }
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// The entry of sKey by the table; answered tells whether the table could be
// asked (a null result then is a sure miss).
[[gnu::always_inline]] inline const KeySet::Entry* KeySet::Lookup(TextView sKey, bool& answered,
                                                                  LookupHash& hash) const {
  answered = false;
  if (unique == False || tableOff_) return nullptr;
  if (!tableSize_) {
    if (m_used < kTableMin) return nullptr;
    BuildTable();
    if (tableOff_) return nullptr;
  }
  answered = true;
  return Probe(sKey, HashFor(sKey, hash));
}

[[gnu::always_inline]] inline const KeySet::Entry* KeySet::Probe(TextView sKey, std::uint32_t h) const {
  const std::uint32_t tag = TagOf(h);
  const size_t mask = tableSize_ - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = table_[i];
    if (!slot) return nullptr;
    if (OtherTag(slot, tag)) continue;
    const Entry* e = EntryOf(NumberOf(slot));
    if (SameText(e->key(), sKey)) return e;
  }
}

void KeySet::BuildTable() const {
  size_t size = 16;
  while (size < static_cast<size_t>(m_used) * 2) size *= 2;
  table_.reset(new std::uint32_t[size]());
  tableSize_ = static_cast<std::uint32_t>(size);
  ForEach([this](Entry* e, std::int32_t) {
    TableInsert(e);
    return tableSize_ == 0;  // switched off
  });
}

void KeySet::TableInsert(Entry* e) const {
  if (!tableSize_) return;
  // Kept at most half full; m_used already counts e.
  if (static_cast<size_t>(m_used) * 2 > tableSize_) {
    BuildTable();  // twice the size, e among the entries
    return;
  }
  const std::uint32_t number = alloc::SlabNumber(e);
  // An entry outside the slabs has no number (nor one with the top bit, which
  // SlabNumber never gives): the binary search answers.
  if (!number || (number & kTagged)) {
    tableOff_ = true;
    DropTable();
    return;
  }
  const size_t mask = tableSize_ - 1;
  const TextView key = e->key();
  const std::uint32_t h = HashOf(key);
  const std::uint32_t tag = TagOf(h);
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = table_[i];
    if (!slot) {
      table_[i] = SlotOf(number, tag);
      return;
    }
    if (!OtherTag(slot, tag) && EntryOf(NumberOf(slot))->key() == key) {
      tableOff_ = true;
      DropTable();
      return;
    }
  }
}

void KeySet::TableErase(const Entry* e) const {
  if (!tableSize_) return;
  const std::uint32_t number = alloc::SlabNumber(e);
  const size_t mask = tableSize_ - 1;
  size_t i = HashOf(e->key()) & mask;
  while (NumberOf(table_[i]) != number) {
    if (!table_[i]) return;
    i = (i + 1) & mask;
  }
  // Backward shift: every later entry of the run that may stand in the gap moves into it.
  for (size_t j = (i + 1) & mask; table_[j]; j = (j + 1) & mask) {
    const size_t home = HashOf(EntryOf(NumberOf(table_[j]))->key()) & mask;
    // j's entry may fill slot i when its home is not within (i, j] (cyclically).
    const bool fits = i <= j ? (home <= i || home > j) : (home <= i && home > j);
    if (fits) {
      table_[i] = table_[j];
      i = j;
    }
  }
  table_[i] = 0;
}

void KeySet::DropTable() const {
  table_.reset();
  tableSize_ = 0;
}

KeySet::~KeySet() {
  FreeKeys();
}

void KeySet::FreeKeys() {
  DropTable();
  ForEach([](const Entry* e, std::int32_t) {
    Entry::Free(e);
    return false;
  });
  head_ = Block();
  spread_.reset();
  lengths_ = 0;
  equalSeen_ = false;
}

KeySet::Entry* KeySet::Entry::Make(TextView key, std::int32_t index) {
  void* block = alloc::ProgramAllocate(sizeof(Entry) + key.size() * sizeof(char16_t));
  if (!block) throw std::bad_alloc();
  auto* e = new (block) Entry{index, static_cast<std::uint32_t>(key.size())};
  if (!key.empty()) std::memcpy(e + 1, key.data(), key.size() * sizeof(char16_t));
  return e;
}

void KeySet::Entry::Free(const Entry* e) {
  alloc::ProgramDeallocate(const_cast<Entry*>(e));
}

// ---- KeySet: the lengths present ----

std::int32_t KeySet::KeysOfLength(std::int64_t len) const {
  const auto& lengths = spread_->lengths;
  const auto at = std::lower_bound(lengths.begin(), lengths.end(), len,
                                   [](const auto& pair, std::int64_t l) { return pair.first < l; });
  return at != lengths.end() && at->first == len ? at->second : 0;
}

void KeySet::CountLength(std::uint32_t len, std::int32_t delta) {
  auto& lengths = spread_->lengths;
  auto at = std::lower_bound(lengths.begin(), lengths.end(), len,
                             [](const auto& pair, std::uint32_t l) { return pair.first < l; });
  if (at == lengths.end() || at->first != len) at = lengths.insert(at, {len, 0});
  at->second += delta;
  const bool present = at->second > 0;
  if (!present) lengths.erase(at);
  // Every length from 15 on shares the last bit: it stays while the longest does.
  const bool marked = len < 15 ? present : !lengths.empty() && lengths.back().first >= 15;
  const std::uint16_t bit = LengthBit(len);
  lengths_ = static_cast<std::uint16_t>(marked ? lengths_ | bit : lengths_ & ~bit);
}

void KeySet::CountAllLengths() {
  spread_->lengths.clear();
  ForEach([this](const Entry* e, std::int32_t) {
    CountLength(e->len, 1);
    return false;
  });
}

void KeySet::ReadLengthMark() {
  lengths_ = 0;
  for (size_t k = 0; k < head_.size(); ++k)
    lengths_ = static_cast<std::uint16_t>(lengths_ | LengthBit(head_.entry(k)->len));
}

void KeySet::FixLengths(std::int32_t keyLen, std::int32_t loc) {
  if (!spread_) {
    RecomputeLengths(
        keyLen, m_used, loc, [this](std::int32_t k) { return Len(head_.entry(static_cast<size_t>(k))->len); },
        minLen, maxLen);
    return;
  }
  if (m_used < 2) {
    minLen = maxLen = 0;
    return;
  }
  if (keyLen != minLen && keyLen != maxLen) return;
  // The keys other than the one at loc, by length.
  const std::int64_t skip = InUse(loc) ? static_cast<std::int64_t>(EntryAt(loc)->len) : -1;
  const auto others = [&](std::int64_t len) { return KeysOfLength(len) - (len == skip ? 1 : 0); };
  const bool minFound = others(minLen) > 0;
  const bool maxFound = others(maxLen) > 0;
  const auto& lengths = spread_->lengths;
  std::int32_t shortest = 0, longest = 0;
  for (const auto& [len, n] : lengths) {
    if (n - (len == skip ? 1 : 0) > 0) {
      shortest = Len(len);
      break;
    }
  }
  for (auto at = lengths.rbegin(); at != lengths.rend(); ++at) {
    if (at->second - (at->first == skip ? 1 : 0) > 0) {
      longest = Len(at->first);
      break;
    }
  }
  if (keyLen == minLen && !minFound) minLen = shortest;
  if (keyLen == maxLen && !maxFound) maxLen = longest;
}

// ---- KeySet: changes ----

std::int32_t KeySet::AddKey(TextView sKey, std::int32_t loc, std::int32_t index) {
  const std::int32_t p = -1 - loc;
  if (loc >= 0 || p > m_used) {
    MsgBox(u"Bad location to insert name");
    return 0;
  }
  if (index < 0 || index > m_used) {
    MsgBox(u"Bad index for m_array/k_index");
    return 0;
  }
  // m_alloc counts the room in steps of 32; the blocks themselves grow only
  // with the entries, as most sets hold a few keys.
  if (m_alloc < m_used + 1) m_alloc += 32;
  const std::int32_t len = Len(sKey.size());
  if (minLen == 0 || len < minLen) minLen = len;
  if (len > maxLen) maxLen = len;
  Entry* e = Entry::Make(sKey, index);
  const std::uint64_t prefix = PrefixOf(sKey);
  // A Spread that this insertion makes counts the lengths of all its keys.
  const bool counted = spread_ != nullptr;
  if (!counted && head_.size() < static_cast<std::uint32_t>(kBlockMax)) {
    // One block with room: nearly every set.
    const auto at = static_cast<size_t>(p);
    head_.insert(at, e, prefix);
    if (!equalSeen_)
      equalSeen_ = (at > 0 && head_.Holds(at - 1, prefix, sKey)) ||
                   (at + 1 < head_.size() && head_.Holds(at + 1, prefix, sKey));
  } else {
    const Place at = InsertAt(p, e, prefix);
    if (!equalSeen_) equalSeen_ = EqualBeside(at);
  }
  ++m_used;
  if (counted) CountLength(e->len, 1);
  lengths_ = static_cast<std::uint16_t>(lengths_ | LengthBit(e->len));
  TableInsert(e);
  Touch();
  return m_used;
}

std::int32_t KeySet::TakeOut(std::int32_t loc) {
  if (loc < 0 || loc >= m_used) return -1;
  const std::int32_t idx = IndexAt(loc);
  if (idx < 0 || idx >= m_used) return -1;
  FixLengths(Len(KeyAt(loc).size()), loc);
  const Entry* gone = RemoveAt(loc);
  --m_used;
  TableErase(gone);
  if (spread_) {
    CountLength(gone->len, -1);
  } else {
    ReadLengthMark();
  }
  Entry::Free(gone);
  if (m_used == 0) equalSeen_ = false;
  Touch();
  return idx;
}

std::int32_t KeySet::DeleteKey(std::int32_t loc) {
  const std::int32_t idx = TakeOut(loc);
  if (idx < 0) return -1;
  // The owner closes the gap in its items: every later item moves down one.
  ForEach([idx](Entry* e, std::int32_t) {
    if (e->index > idx) --e->index;
    return false;
  });
  return m_used;
}

void KeySet::DeleteAll() {
  DropTable();
  tableOff_ = false;
  ForEach([](const Entry* e, std::int32_t) {
    Entry::Free(e);
    return false;
  });
  head_.clear();  // keeps its room, as the capacity stays
  spread_.reset();
  lengths_ = 0;
  equalSeen_ = false;
  m_used = 0;
  minLen = maxLen = 0;
  Touch();
}

std::int32_t KeySet::MoveKey(std::int32_t loc, Text newKey) {
  // Taken out without renumbering: the owner's items stay where they are.
  const std::int32_t index = TakeOut(loc);
  if (index < 0) return -1;
  std::int32_t to = FindKey(newKey);
  if (to >= 0) to = -1 - (to + 1);  // after the last equal key
  AddKey(newKey, to, index);
  return -1 - to;
}

void KeySet::Release() {
  m_used = 0;
  m_alloc = 0;
  minLen = maxLen = 0;
  FreeKeys();
  tableOff_ = false;
  mRule.reset();
  Touch();
}

}  // namespace kl
