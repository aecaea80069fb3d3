// NameRule (the identifier rules of one name space, and the key form of a
// name) and KeySet (a sorted array of keys with a parallel array of item
// indices, searched by binary search).
#pragma once

#include <cstdint>
#include <memory>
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
  // For a rule that TakesEveryLetter: ValidLen(theName), with keyNameInto of
  // that many characters in key, in one pass.
  std::int32_t ValidLenAndKey(TextView theName, Text& key) const;
  // The same, with that many characters of theName, as they stand, in name.
  std::int32_t ValidLenAndKey(TextView theName, Text& key, Text& name) const;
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
  void Release() override {}

 private:
  void KeyNameDropping(TextView theName, Text& out) const;

  // How keys fold letters: 0 lower, 1 upper, 2 unchanged.
  int FoldMode() const {
    if (StrictCase != False) return labelCase == 1 ? 1 : labelCase == 2 ? 2 : 0;
    return labelCase == 0 ? 0 : 1;
  }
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
  std::int32_t AddKey(TextView sKey, std::int32_t loc, std::int32_t index);
  std::int32_t DeleteKey(std::int32_t loc);
  void FixLengths(std::int32_t keyLen, std::int32_t loc);
  void DeleteAll();
  // Gives the entry at loc a new key at its sorted place, keeping its item
  // index and renumbering nothing (a rename). Returns the new location, or -1.
  std::int32_t MoveKey(std::int32_t loc, Text newKey);
  void Release() override;

  // Access without a message, for owners that have checked the location.
  // Past m_used, within the room counted by m_alloc, the empty text and -1:
  // the arrays grow only with the entries, so the room is checked here (every
  // location below m_used has its key, none above it).
  // A key stays where it is until it is taken out, whatever else is added.
  TextView KeyAt(std::int32_t loc) const { return InUse(loc) ? UsedKey(loc) : TextView(); }
  std::int32_t IndexAt(std::int32_t loc) const {
    return InUse(loc) ? keys_[static_cast<size_t>(loc)]->index : -1;
  }

  // Changes with every change of the keys, and of the items they index (see
  // ItemsChanged), and no two key sets share one: lets a reader keep
  // something derived from the keys and their items until they change.
  std::uint64_t Stamp() const { return stamp_; }
  // For the owner of the items: an item behind a key was replaced or cleared.
  void ItemsChanged() { Touch(); }

 private:
  static std::uint64_t NextStamp();
  void Touch() { stamp_ = NextStamp(); }

  // Removes the entry at loc (lengths fixed, nothing renumbered); its item index, or -1.
  std::int32_t TakeOut(std::int32_t loc);

  void FreeKeys();

  // Each key in a block of its own, so that an insertion or removal in the
  // sorted order shifts pointers only (a block move, not one string move per
  // key: a large program's symbol tables take one insertion per name). The
  // block carries the key's item index and length, its characters right after
  // them: one allocation per key, however long.
  struct Entry {
    std::int32_t index;
    std::uint32_t len;
    TextView key() const { return {reinterpret_cast<const char16_t*>(this + 1), len}; }
    static Entry* Make(TextView key, std::int32_t index);
    static void Free(const Entry* e);
  };
  static std::uint32_t HashOf(TextView key);

  // A hash table over the entries of a unique set (open addressing, linear
  // probing), so that an exact look-up of a large set compares one key in
  // place of a binary search's many. Built on the first look-up that can use
  // it and then kept in step by every change of the keys; dropped while two
  // equal keys stand in the set, where only the binary search tells which of
  // them a look-up gives. Its slots hold the entries' slab numbers (0: free),
  // most with a few bits of their hash. Entries outside the slabs (all of
  // them in the sanitizer and fuzz builds) have none: the binary search answers.
  const Entry* Lookup(TextView sKey, bool& answered) const;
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
  // The key at loc < m_used, unchecked: for the searches.
  TextView UsedKey(std::int32_t loc) const { return keys_[static_cast<size_t>(loc)]->key(); }

  std::vector<Entry*> keys_;  // owned; m_used long at least, null past m_used
  mutable std::unique_ptr<std::uint32_t[]> table_;
  mutable std::uint32_t tableSize_ = 0;  // 0 while not built
  // Equal keys were met, or an entry outside the slabs: no table until the set is emptied.
  mutable bool tableOff_ = false;
  // A bit for each length of a key in the set (the last bit for every length
  // from 15 on), kept with every change: a look-up of a length that no key
  // has misses without reading a key. (Small, as it fills room the members
  // beside it leave.)
  std::uint16_t lengths_ = 0;
  static std::uint16_t LengthBit(size_t len) {
    return static_cast<std::uint16_t>(1u << (len < 15 ? len : 15));
  }
  std::uint64_t stamp_ = NextStamp();
};

using KeySetRef = std::shared_ptr<KeySet>;

}  // namespace kl
