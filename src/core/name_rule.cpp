#include "core/name_rule.h"

#include <algorithm>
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

namespace {
// MeasureAndKey's end where the name reaches past the texts' room: the key
// (folded, len long) and the name (end long) from pos on.
template <bool kName>
[[gnu::noinline]] void WriteRest(TextView theName, Text& key, Text* name, size_t pos, size_t len, size_t end,
                                 char16_t keep) {
  const char16_t* from = theName.data();
  if (key.size() != len) key.resize(len);
  char16_t* out = key.data();
  for (size_t i = pos; i < len; ++i) {
    const char16_t c = from[i];
    out[i] = static_cast<unsigned>(static_cast<char16_t>(c | 0x20) - u'a') < 26u
                 ? static_cast<char16_t>((c | 0x20) & keep)
                 : c;
  }
  if constexpr (kName) {
    if (name->size() != end) name->resize(end);
    char16_t* nameOut = name->data();
    for (size_t i = pos; i < end; ++i) nameOut[i] = from[i];
  }
}

// NameRule::ValidLenAndKey; kName: the name's own characters go to *name too.
template <bool kName>
[[gnu::always_inline]] inline std::int32_t MeasureAndKey(const NameRule& rule, TextView theName, Text& key,
                                                         Text* name) {
  const size_t n = std::min(theName.size(), static_cast<size_t>(std::max(rule.MaxChars, 0)));
  const size_t cut = rule.nUsedChars > 0 ? static_cast<size_t>(rule.nUsedChars) : n;
  // The fold of a rule without strict case, applied to a letter in lower
  // case: keep bit 5 (lower) or clear it (upper).
  const char16_t keep = rule.labelCase == 0 ? char16_t(0xFFFF) : char16_t(0xFFDF);
  const auto isLetter = [](char16_t c) {
    return static_cast<unsigned>(static_cast<char16_t>(c | 0x20) - u'a') < 26u;
  };
  const char16_t* from = theName.data();
  // The first character by the set of first characters, the rest by the
  // other: the first is tested on its own, so that the loop reads one set.
  if (n == 0 || (!isLetter(from[0]) && !Contains(rule.FirstExtra, from[0]))) {
    key.clear();
    if constexpr (kName) name->clear();
    return 0;
  }
  const Text& set = rule.ExtraChars;
  // The texts' characters are written over the old ones while both have them.
  char16_t* out = key.data();
  char16_t* nameOut = kName ? name->data() : nullptr;
  const size_t room = std::min(key.size(), cut);
  const size_t inPlace = std::min(n, kName ? std::min(room, name->size()) : room);
  size_t pos = 0;
  if (inPlace > 0) {
    const char16_t raw = from[0];
    out[0] = isLetter(raw) ? static_cast<char16_t>((raw | 0x20) & keep) : raw;
    if constexpr (kName) nameOut[0] = raw;
    for (pos = 1; pos < inPlace; ++pos) {
      const char16_t raw1 = from[pos];
      char16_t c = raw1;
      if (isLetter(c)) {
        c = (c | 0x20) & keep;
      } else if (!Contains(set, c)) {
        break;
      }
      out[pos] = c;
      if constexpr (kName) nameOut[pos] = raw1;
    }
  }
  // Past their room (or at the end of the name): the rest is measured first,
  // so that each text is sized once.
  size_t end = pos;
  if (pos == inPlace) {
    for (end = std::max<size_t>(pos, 1); end < n; ++end) {
      const char16_t c = from[end];
      if (!isLetter(c) && !Contains(set, c)) break;
    }
  }
  const size_t len = std::min(end, cut);
  // Characters past the texts' room: written out of line, where the texts grow.
  if (end != pos) {
    WriteRest<kName>(theName, key, name, pos, len, end, keep);
    return Len(end);
  }
  if (key.size() != len) key.resize(len);
  if constexpr (kName) {
    if (name->size() != end) name->resize(end);
  }
  return Len(end);
}
}  // namespace

std::int32_t NameRule::ValidLenAndKey(TextView theName, Text& key) const {
  return MeasureAndKey<false>(*this, theName, key, nullptr);
}

std::int32_t NameRule::ValidLenAndKey(TextView theName, Text& key, Text& name) const {
  return MeasureAndKey<true>(*this, theName, key, &name);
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

std::int32_t KeySet::FindKey(TextView sKey) const {
  return FindKeyIn(sKey, 0, m_used);
}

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
}  // namespace

std::int32_t KeySet::FindKeyIn(TextView sKey, std::int32_t first, std::int32_t last) const {
  std::int32_t lo = first;
  std::int32_t n = last - first;
  const bool uniq = unique != False;
  while (n > 0) {
    const std::int32_t half = n / 2;
    const std::int32_t mid = lo + half;
    const int c = CompareKeys(sKey, UsedKey(mid));
    if (c == 0 && uniq) return mid;
    if (c < 0) {
      n = half;
    } else {
      lo = mid + 1;
      n = n - half - 1;
    }
  }
  // Equal keys send the search to the right: lo - 1 is the last of them.
  if (!uniq && lo >= 1 && SameText(sKey, UsedKey(lo - 1))) return lo - 1;
  return -1 - lo;
}

std::int32_t KeySet::FindLoc(std::int32_t index) const {
  for (std::int32_t loc = m_used - 1; loc >= 0; --loc)
    if (keys_[static_cast<size_t>(loc)]->index == index) return loc;
  return -1;
}

std::int32_t KeySet::FastIndex(std::int32_t loc) const {
  if (loc < 0 || loc >= m_used) {
    MsgBox(u"Bad loc for keyset");
    return -1;
  }
  return IndexAt(loc);
}

std::int32_t KeySet::GetLoc(TextView sKey, Truth fixName) const {
  if (fixName == False) return FindKey(sKey);
  thread_local Text key;  // reused so that a look-up does not allocate
  RuleOrDefault(mRule).keyNameInto(sKey, key);
  return FindKey(key);
}

std::int32_t KeySet::GetIndex(TextView sKey, Truth fixName) const {
  TextView key = sKey;
  if (fixName != False) {
    thread_local Text folded;  // reused so that a look-up does not allocate
    (mRule ? *mRule : RuleOrDefault(nullptr)).keyNameInto(sKey, folded);
    key = folded;
  }
  if (m_used >= kTableMin) {
    bool answered = false;
    if (const Entry* e = Lookup(key, answered)) return e->index;
  }
  // A miss answers with its insertion point, which only the sorted keys give.
  const std::int32_t loc = FindKeyIn(key, 0, m_used);
  return loc >= 0 ? IndexAt(loc) : loc;
}

std::int32_t KeySet::FindIndex(TextView sKey) const {
  if (!(lengths_ & LengthBit(sKey.size()))) return -1;
  if (m_used >= kTableMin) {
    bool answered = false;
    const Entry* e = Lookup(sKey, answered);
    if (answered) return e ? e->index : -1;
    const std::int32_t loc = FindKeyIn(sKey, 0, m_used);
    return loc >= 0 ? IndexAt(loc) : -1;
  }
  // A few keys: their lengths tell most of them apart. From the last, so
  // that of equal keys the last answers, as the binary search of a set that
  // is not unique gives it; in a unique set, where equal keys may still
  // stand, the search tells which of them.
  for (std::int32_t loc = m_used - 1; loc >= 0; --loc) {
    const Entry* e = keys_[static_cast<size_t>(loc)];
    if (e->len != sKey.size() || !SameText(e->key(), sKey)) continue;
    if (unique != False && loc > 0 && SameText(UsedKey(loc - 1), sKey))
      return IndexAt(FindKeyIn(sKey, 0, m_used));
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
[[gnu::always_inline]] inline const KeySet::Entry* KeySet::Lookup(TextView sKey, bool& answered) const {
  answered = false;
  if (unique == False || tableOff_) return nullptr;
  if (!tableSize_) {
    if (m_used < kTableMin) return nullptr;
    BuildTable();
    if (tableOff_) return nullptr;
  }
  answered = true;
  const std::uint32_t h = HashOf(sKey);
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
  for (std::int32_t loc = 0; loc < m_used && tableSize_; ++loc) TableInsert(keys_[static_cast<size_t>(loc)]);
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
  lengths_ = 0;
  for (const Entry* e : keys_) Entry::Free(e);
  std::vector<Entry*>().swap(keys_);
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
  // m_alloc counts the room in steps of 32; the arrays themselves grow only
  // with the entries, as most sets hold a few keys.
  if (m_alloc < m_used + 1) m_alloc += 32;
  if (keys_.size() < static_cast<size_t>(m_used) + 1) keys_.push_back(nullptr);
  const auto at = static_cast<size_t>(p);
  const auto used = static_cast<size_t>(m_used);
  std::move_backward(keys_.begin() + at, keys_.begin() + used, keys_.begin() + used + 1);
  const std::int32_t len = Len(sKey.size());
  if (minLen == 0 || len < minLen) minLen = len;
  if (len > maxLen) maxLen = len;
  Entry* e = Entry::Make(sKey, index);
  keys_[at] = e;
  lengths_ = static_cast<std::uint16_t>(lengths_ | LengthBit(sKey.size()));
  ++m_used;
  TableInsert(e);
  Touch();
  return m_used;
}

std::int32_t KeySet::TakeOut(std::int32_t loc) {
  if (loc < 0 || loc >= m_used) return -1;
  const std::int32_t idx = IndexAt(loc);
  if (idx < 0 || idx >= m_used) return -1;
  FixLengths(Len(KeyAt(loc).size()), loc);
  --m_used;
  const auto at = static_cast<size_t>(loc);
  const auto used = static_cast<size_t>(m_used);
  const Entry* gone = keys_[at];
  TableErase(gone);
  std::move(keys_.begin() + at + 1, keys_.begin() + used + 1, keys_.begin() + at);
  keys_[used] = nullptr;
  Entry::Free(gone);
  // The lengths read again from the keys left: another may share the one gone.
  lengths_ = 0;
  for (std::int32_t k = 0; k < m_used; ++k)
    lengths_ = static_cast<std::uint16_t>(lengths_ | LengthBit(keys_[static_cast<size_t>(k)]->len));
  Touch();
  return idx;
}

std::int32_t KeySet::DeleteKey(std::int32_t loc) {
  const std::int32_t idx = TakeOut(loc);
  if (idx < 0) return -1;
  // The owner closes the gap in its items: every later item moves down one.
  for (std::int32_t k = 0; k < m_used; ++k) {
    Entry* e = keys_[static_cast<size_t>(k)];
    if (e->index > idx) --e->index;
  }
  return m_used;
}

void KeySet::FixLengths(std::int32_t keyLen, std::int32_t loc) {
  RecomputeLengths(
      keyLen, m_used, loc, [this](std::int32_t k) { return Len(KeyAt(k).size()); }, minLen, maxLen);
}

void KeySet::DeleteAll() {
  DropTable();
  tableOff_ = false;
  for (std::int32_t k = 0; k < m_used; ++k) {
    Entry::Free(keys_[static_cast<size_t>(k)]);
    keys_[static_cast<size_t>(k)] = nullptr;
  }
  m_used = 0;
  minLen = maxLen = 0;
  lengths_ = 0;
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
