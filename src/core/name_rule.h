// NameRule (the identifier rules of one name space, and the key form of a
// name) and KeySet (keys in sorted order, each with an item index, searched
// by binary search and read by location).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "alloc/small_alloc.h"
#include "core/object.h"

namespace kl {

// The name-kind code carried by every NameRule.
enum LabelType : std::int32_t {
  ltAmbiguous = 0,
  ltMiniMacs = 1,
  ltLabels = 2,
  ltVariables = 3,
  ltMacros = 4,
  ltPsudoOps = 5,
  ltDirectives = 6,
  ltCommands = 7,
  ltMnemonics = 8,
  ltOpcodes = 9,
  ltAdrsModes = 10,
  ltRegisters = 11,
  ltFlags = 12,
  ltFunctions = 13,
  ltStructures = 14,
  ltScope = 15,
  ltSegments = 16,
};

class NameRule : public Object {
 public:
  TextView ClassName() const override { return u"NameRule"; }

  std::int32_t labelType = ltLabels;
  std::int32_t labelCase = 2;  // 0 lower, 1 upper, 2 as written
  Truth StrictCase = False;
  Truth AllAlpha = True;
  Text ExtraChars = u"0123456789";
  Text MetaChars;
  Text FirstExtra;
  Text FirstMeta;
  Text DropChars;
  std::int32_t MaxChars = 255;
  std::int32_t nUsedChars = 0;
  std::int32_t lonelySuffix = 0;
  std::int32_t buddySuffix = 0;

  Text keyName(TextView theName) const;
  // keyName into a caller's buffer, without allocating when it has room.
  void keyNameInto(TextView theName, Text& out) const {
    if (!DropChars.empty()) {
      KeyNameDropping(theName, out);
      return;
    }
    // Nothing dropped: the key has one character per character of the name,
    // up to the cut, so it is written in place without growing step by step.
    size_t n = theName.size();
    if (nUsedChars > 0 && n > static_cast<size_t>(nUsedChars)) n = static_cast<size_t>(nUsedChars);
    if (out.size() != n) out.resize(n);  // shrinking keeps the characters of a name that is out itself
    char16_t* p = out.data();
    const char16_t* from = theName.data();
    const int fold = FoldMode();
    if (fold == 1) {
      for (size_t i = 0; i < n; ++i) p[i] = UpperAscii(from[i]);
    } else if (fold == 0) {
      for (size_t i = 0; i < n; ++i) p[i] = LowerAscii(from[i]);
    } else {
      for (size_t i = 0; i < n; ++i) p[i] = from[i];
    }
  }
  // The key form of one character, as keyNameInto folds it (dropping aside).
  char16_t KeyChar(char16_t c) const {
    const int fold = FoldMode();
    return fold == 1 ? UpperAscii(c) : fold == 0 ? LowerAscii(c) : c;
  }
  Truth IsNameValid(TextView theName, Truth Meta = False) const;
  std::int32_t ValidLen(TextView theName) const;
  // The usual rule: every letter is part of a name, nothing is dropped.
  bool TakesEveryLetter() const { return AllAlpha != False && StrictCase == False && DropChars.empty(); }
  // For a rule that TakesEveryLetter, of a name whose first `from` characters
  // (at least 1, at most its length under MaxChars) it is known to take:
  // ValidLen(theName), read on from there.
  std::int32_t ValidLenFrom(TextView theName, std::int32_t from) const;
  // The key form of theName (keyNameInto) for a rule that drops nothing,
  // written to out, which has room for theName; its length.
  std::size_t KeyNameTo(TextView theName, char16_t* out) const {
    size_t n = theName.size();
    if (nUsedChars > 0 && n > static_cast<size_t>(nUsedChars)) n = static_cast<size_t>(nUsedChars);
    for (size_t i = 0; i < n; ++i) out[i] = KeyChar(theName[i]);
    return n;
  }
  // IsNameValid(key form of c, False) of a rule that drops nothing: whether
  // c can begin a name.
  bool CanBegin(char16_t c) const {
    if (MaxChars < 1) return false;
    // Without strict case a letter begins a name whatever its case (folding keeps it a letter).
    if (StrictCase == False && AllAlpha != False && IsAsciiLetter(c)) return true;
    const char16_t k = KeyChar(c);
    if (AllAlpha != False && IsAsciiLetter(k)) {
      const bool lower = k >= u'a';
      return StrictCase == False || !((lower && labelCase == 1) || (!lower && labelCase == 0));
    }
    for (const char16_t x : FirstExtra)
      if (x == k) return true;
    return false;
  }
  // Whether keyNameInto folds every name as other's does (a stricter test:
  // the members it reads are equal).
  bool FoldsLike(const NameRule& other) const {
    return labelCase == other.labelCase && StrictCase == other.StrictCase && nUsedChars == other.nUsedChars &&
           DropChars == other.DropChars;
  }
  // How keys fold letters: 0 lower, 1 upper, 2 unchanged.
  int FoldMode() const {
    if (StrictCase != False) return labelCase == 1 ? 1 : labelCase == 2 ? 2 : 0;
    return labelCase == 0 ? 0 : 1;
  }
  void Release() override {}

 private:
  void KeyNameDropping(TextView theName, Text& out) const;
};

using NameRuleRef = std::shared_ptr<NameRule>;

// The rule, or a rule with the defaults when there is none.
const NameRule& RuleOrDefault(const NameRuleRef& rule);

// The shortest and longest length of n entries after entry `skip`, of length
// goneLen, goes away; lenAt(k) is the length of entry k, or -1 for an entry
// that does not count. Each bound stays while another entry still has it.
template <class LenAt>
void RecomputeLengths(std::int32_t goneLen, std::int32_t n, std::int32_t skip, LenAt lenAt,
                      std::int32_t& minLen, std::int32_t& maxLen) {
  if (n < 2) {
    minLen = maxLen = 0;
    return;
  }
  if (goneLen != minLen && goneLen != maxLen) return;
  bool minFound = false, maxFound = false, any = false;
  std::int32_t shortest = 0, longest = 0;
  for (std::int32_t k = n - 1; k >= 0; --k) {
    if (k == skip) continue;
    const std::int32_t len = lenAt(k);
    if (len < 0) continue;
    minFound = minFound || len == minLen;
    maxFound = maxFound || len == maxLen;
    if (!any || len < shortest) shortest = len;
    if (!any || len > longest) longest = len;
    any = true;
  }
  if (goneLen == minLen && !minFound) minLen = shortest;
  if (goneLen == maxLen && !maxFound) maxLen = longest;
}

// The hash of a key, worked out by the first look-up that needs it: the
// look-ups of one key in several sets share it.
struct LookupHash {
  std::uint32_t value = 0;
  bool known = false;
};

class KeySet : public Object {
 public:
  KeySet() = default;
  ~KeySet() override;
  TextView ClassName() const override { return u"KeySet"; }

  std::int32_t m_used = 0;
  std::int32_t m_alloc = 0;
  std::int32_t minLen = 0;
  std::int32_t maxLen = 0;
  Truth unique = True;
  NameRuleRef mRule;

  // `keyName` read: the key at loc; outside: "Bad loc for keyName" and the empty text.
  TextView keyName(std::int32_t loc) const;
  // outside: "Bad loc for keyIndex" and -1.
  std::int32_t keyIndex(std::int32_t loc) const;
  // The location of sKey (already in key form), or the miss code -1 - insertion point.
  std::int32_t FindKey(TextView sKey) const;
  // FindKey among the locations first .. last - 1, for a caller that knows sKey's place lies there.
  std::int32_t FindKeyIn(TextView sKey, std::int32_t first, std::int32_t last) const;
  static std::int32_t MangleIndex(std::int32_t loc) { return -1 - loc; }
  std::int32_t FindLoc(std::int32_t index) const;
  // outside: "Bad loc for keyset" and -1.
  std::int32_t FastIndex(std::int32_t loc) const;
  std::int32_t GetLoc(TextView sKey, Truth fixName = True) const;
  std::int32_t GetIndex(TextView sKey, Truth fixName = True) const;
  // The item index of sKey (already in key form), or -1 when it is absent: a
  // hit answers as GetIndex(sKey, False) does, a miss gives no insertion point.
  std::int32_t FindIndex(TextView sKey) const;
  // FindIndex with the key's hash, worked out here where it is not known yet.
  std::int32_t FindIndex(TextView sKey, LookupHash& hash) const;
  std::int32_t AddKey(TextView sKey, std::int32_t loc, std::int32_t index);
  std::int32_t DeleteKey(std::int32_t loc);
  void FixLengths(std::int32_t keyLen, std::int32_t loc);
  void DeleteAll();
  // Gives the entry at loc a new key at its sorted place, keeping its item
  // index and renumbering nothing (a rename). Returns the new location, or -1.
  std::int32_t MoveKey(std::int32_t loc, Text newKey);
  void Release() override;

  // Access without a message, for owners that have checked the location.
  // Past m_used, within the room counted by m_alloc, the empty text and -1.
  // A key stays where it is until it is taken out, whatever else is added.
  TextView KeyAt(std::int32_t loc) const {
    if (InHead(loc)) return head_.entry(static_cast<size_t>(loc))->key();
    // Past m_used an empty text whose data is not null: readers that test it
    // for empty and then read it need not prove to the compiler that both
    // reads agree.
    return InUse(loc) ? EntryPast(loc)->key() : TextView(u"", 0);
  }
  std::int32_t IndexAt(std::int32_t loc) const {
    if (InHead(loc)) return head_.entry(static_cast<size_t>(loc))->index;
    return InUse(loc) ? EntryPast(loc)->index : -1;
  }

  // Changes with every change of the keys, and of the items they index (see
  // ItemsChanged), and no two key sets share one: lets a reader keep
  // something derived from the keys and their items until they change.
  std::uint64_t Stamp() const { return stamp_; }
  // For the owner of the items: an item behind a key was replaced or cleared.
  void ItemsChanged() { Touch(); }

  // Most keys a block of the sorted order holds.
  static constexpr std::int32_t kBlockMax = 512;

 private:
  static std::uint64_t NextStamp();
  void Touch() { stamp_ = NextStamp(); }

  // Removes the entry at loc (lengths fixed, nothing renumbered); its item index, or -1.
  std::int32_t TakeOut(std::int32_t loc);

  void FreeKeys();

  // Each key in an allocation of its own, which never moves: the sorted
  // order holds pointers only. The entry carries the key's item index and
  // length, its characters right after them.
  struct Entry {
    std::int32_t index;
    std::uint32_t len;
    TextView key() const { return {reinterpret_cast<const char16_t*>(this + 1), len}; }
    static Entry* Make(TextView key, std::int32_t index);
    static void Free(const Entry* e);
  };
  static std::uint32_t HashOf(TextView key);

  // The sorted order is cut into blocks of at most kBlockMax entries, so that
  // an insertion or removal moves the entries of one block, not the tail of
  // the whole order (a large program's labels take one insertion each). The
  // first block is a member: a set of up to kBlockMax keys, as nearly all
  // are, is one array, read at a location as a plain array is. The blocks'
  // sizes stand in a Fenwick tree (kept with every change), which turns a
  // location into its block and offset, and a block into its first location,
  // in log2 of the blocks. The blocks after the first and their index are
  // made with the second block and dropped with it (Spread).
  //
  // Each entry's key has its first characters as a number (PrefixOf) beside
  // it, and the index the number of each block's first key: a search
  // compares numbers in the arrays it walks and reads a key, spread over the
  // memory, only where the numbers are equal.

  // The entries of one block and their prefixes, in one array of words: the
  // entries (as words) from 0 and the prefixes from the room on, so that a
  // read at a location indexes the entries as a plain array of pointers does.
  // The room doubles as the block grows.
  class Block {
   public:
    Block() = default;
    Block(const Block& from, size_t first, size_t last);  // a copy of first .. last - 1
    Block(Entry* e, std::uint64_t prefix);
    Block(Block&&) noexcept = default;
    Block& operator=(Block&&) noexcept = default;
    std::uint32_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Entry* entry(size_t i) const { return std::bit_cast<Entry*>(words_[i]); }
    std::uint64_t prefix(size_t i) const { return words_[room_ + i]; }
    // Whether the key at i is key, whose prefix is given.
    bool Holds(size_t i, std::uint64_t keyPrefix, TextView key) const {
      return prefix(i) == keyPrefix && SameText(entry(i)->key(), key);
    }
    // Inline: every key added takes one.
    void insert(size_t at, Entry* e, std::uint64_t prefix) {
      if (size_ == room_) Grow();
      std::uint64_t* entries = words_.get();
      std::uint64_t* prefixes = entries + room_;
      if (size_ - at <= 4) {  // a few: a loop costs less than two calls
        for (size_t k = size_; k > at; --k) {
          entries[k] = entries[k - 1];
          prefixes[k] = prefixes[k - 1];
        }
      } else {
        std::copy_backward(entries + at, entries + size_, entries + size_ + 1);
        std::copy_backward(prefixes + at, prefixes + size_, prefixes + size_ + 1);
      }
      entries[at] = std::bit_cast<std::uint64_t>(e);
      prefixes[at] = prefix;
      ++size_;
    }
    void erase(size_t at);
    void append(const Block& other);
    void truncate(size_t n) { size_ = static_cast<std::uint32_t>(n); }
    void clear() { size_ = 0; }  // keeps the room

   private:
    void Reserve(size_t n);
    void Grow();  // twice the room, up to kBlockMax
    std::unique_ptr<std::uint64_t[]> words_;
    std::uint32_t size_ = 0;
    std::uint32_t room_ = 0;
  };
  struct Place {
    size_t block;
    size_t offset;
  };
  struct Spread {
    std::vector<Block> rest;             // the blocks after the first, none empty
    std::vector<std::int32_t> counts;    // the Fenwick tree of all blocks' sizes, from 1
    std::vector<std::uint64_t> firsts;   // each block's first prefix
    // The number of keys of each length present, in the order of the lengths
    // (a set has keys of few lengths).
    std::vector<std::pair<std::uint32_t, std::int32_t>> lengths;
  };
  size_t BlockCount() const { return head_.empty() ? 0 : 1 + (spread_ ? spread_->rest.size() : 0); }
  Block& BlockAt(size_t b) { return b == 0 ? head_ : spread_->rest[b - 1]; }
  const Block& BlockAt(size_t b) const { return b == 0 ? head_ : spread_->rest[b - 1]; }
  bool InHead(std::int32_t loc) const { return static_cast<std::uint32_t>(loc) < head_.size(); }
  // The entry at loc < m_used.
  const Entry* EntryAt(std::int32_t loc) const {
    return InHead(loc) ? head_.entry(static_cast<size_t>(loc)) : EntryPast(loc);
  }
  // The entry at a location in use past the first block, and where a
  // location stands (pure: readers may take them twice and rely on the same
  // answer).
  [[gnu::pure]] const Entry* EntryPast(std::int32_t loc) const;
  Place Locate(std::int32_t loc) const;
  std::int32_t BlockStart(size_t b) const;
  void CountChange(size_t b, std::int32_t delta);
  // The Fenwick tree made again from the blocks' sizes, after blocks come or go.
  void RebuildCounts();
  void InsertBlock(size_t b, Block block);
  void EraseBlock(size_t b);
  void FirstChanged(size_t b);
  // Where e went, in a set of more than one block or a full one.
  Place InsertAt(std::int32_t p, Entry* e, std::uint64_t prefix);
  Entry* RemoveAt(std::int32_t loc);
  // Whether a key next to the one at `at` equals it.
  bool EqualBeside(Place at) const;
  // The first 8 characters of a key as a number, each in a byte (a character
  // from 255 up as 255, the rest then 0), so that numbers that differ order
  // as their keys do; equal numbers tell nothing.
  static std::uint64_t PrefixOf(TextView key);
  // sKey against the key at offset i of a block, -1, 0 or 1, with sKey's prefix given.
  static int CompareAt(TextView sKey, std::uint64_t prefix, const Block& block, size_t i);
  // The first offset in a block whose key orders after sKey (upper) or not before it.
  static size_t BoundIn(const Block& block, TextView sKey, std::uint64_t prefix, bool upper);
  // Visits every entry in key order (or from the last down), with its location.
  template <class F>
  void ForEach(F f) const;
  template <class F>
  bool ForEachBackward(F f) const;
  // The first location whose key orders after sKey (upper) or not before it.
  std::int32_t Bound(TextView sKey, bool upper) const;
  // The last block whose first key orders before sKey, or not after it (upper); 0 when none.
  size_t BlockOf(TextView sKey, std::uint64_t prefix, bool upper) const;

  // A hash table over the entries of a unique set (open addressing, linear
  // probing), so that an exact look-up of a large set compares one key in
  // place of a binary search's many. Built on the first look-up that can use
  // it and then kept in step by every change of the keys; dropped while two
  // equal keys stand in the set, where only the binary search tells which of
  // them a look-up gives. Its slots hold the entries' slab numbers (0: free),
  // most with a few bits of their hash. Entries outside the slabs (all of
  // them in the sanitizer and fuzz builds) have none: the binary search answers.
  const Entry* Lookup(TextView sKey, bool& answered, LookupHash& hash) const;
  const Entry* Probe(TextView sKey, std::uint32_t h) const;  // the built table's answer
  // FindIndex where no built table answers
  std::int32_t FindIndexOtherwise(TextView sKey, LookupHash& hash) const;
  static std::uint32_t HashFor(TextView sKey, LookupHash& hash) {
    if (!hash.known) {
      hash.value = HashOf(sKey);
      hash.known = true;
    }
    return hash.value;
  }
  // The key form of sKey under the rule, for one look-up: in room where it
  // fits and the rule drops nothing, else in spill.
  TextView KeyFormOf(TextView sKey, char16_t* room, std::size_t roomSize, Text& spill) const;
  void BuildTable() const;
  void TableInsert(Entry* e) const;
  void TableErase(const Entry* e) const;
  void DropTable() const;
  static const Entry* EntryOf(std::uint32_t number) {
    return static_cast<const Entry*>(alloc::SlabBlock(number));
  }
  // A slot whose number is below 2^24 (the first 128 MiB of slabs) keeps 7
  // bits of its key's hash above it, marked by the top bit: a probe that
  // meets another key's slot then mostly passes it by without reading that
  // key's entry, a cache miss in a large set. Higher numbers stand bare.
  static constexpr std::uint32_t kTagged = 0x80000000u;
  static constexpr std::uint32_t kNumberBits = 0x00FFFFFFu;
  static std::uint32_t TagOf(std::uint32_t hash) { return kTagged | (hash & 0x7F000000u); }
  static std::uint32_t SlotOf(std::uint32_t number, std::uint32_t tag) {
    return number <= kNumberBits ? tag | number : number;
  }
  static std::uint32_t NumberOf(std::uint32_t slot) { return (slot & kTagged) ? slot & kNumberBits : slot; }
  // Whether a tagged slot belongs to a key of another hash.
  static bool OtherTag(std::uint32_t slot, std::uint32_t tag) {
    return (slot & kTagged) && ((slot ^ tag) & ~kNumberBits);
  }

  bool InUse(std::int32_t loc) const {
    return static_cast<std::uint32_t>(loc) < static_cast<std::uint32_t>(m_used);
  }

  // The lengths of the keys present. A set of one block reads them from its
  // keys where a removal needs them (at most kBlockMax); a larger one keeps
  // the number of keys of each length in its Spread, with every change, so
  // that a removal finds the new shortest and longest without reading keys.
  void CountLength(std::uint32_t len, std::int32_t delta);
  void CountAllLengths();
  std::int32_t KeysOfLength(std::int64_t len) const;
  void ReadLengthMark();

  Block head_;               // owned, as every block: the first block of the order
  std::unique_ptr<Spread> spread_;  // while there are two blocks or more
  mutable std::unique_ptr<std::uint32_t[]> table_;
  mutable std::uint32_t tableSize_ = 0;  // 0 while not built
  // Equal keys were met, or an entry outside the slabs: no table until the set is emptied.
  mutable bool tableOff_ = false;
  // Two equal keys have stood side by side since the set was last emptied:
  // only then can a search of a unique set stop at another than the first of
  // them, and it is answered by following the halving of the whole order.
  bool equalSeen_ = false;
  // A bit for each length of a key in the set (the last bit for every length
  // from 15 on), kept with every change: a look-up of a length that no key has
  // misses without reading a key.
  std::uint16_t lengths_ = 0;
  static std::uint16_t LengthBit(size_t len) {
    return static_cast<std::uint16_t>(1u << (len < 15 ? len : 15));
  }
  std::uint64_t stamp_ = NextStamp();
};

using KeySetRef = std::shared_ptr<KeySet>;

}  // namespace kl
