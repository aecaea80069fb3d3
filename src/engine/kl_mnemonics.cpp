// Module KL_Mnemonics: the instruction encoder. DoMnemonic first matches the
// operand text against the ModePattern of every addressing mode of the
// mnemonic at once, without evaluating anything (each operand token is read
// once and shared between the modes through a memo), then encodes the modes
// that matched the longest stretch of text from their OpcodePattern with the
// operands evaluated for real and keeps the best fit.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/kl_utility.h"
#include "core/platform.h"
#include "core/scope_tree.h"
#include "core/user_datum.h"
#include "core/user_list.h"
#include "defs/meta_flavor.h"
#include "defs/user_operator.h"
#include "engine/encoder_memos.h"
#include "engine/globals.h"
#include "engine/kl_directives.h"
#include "engine/kl_eval.h"
#include "engine/meta_scanner.h"
#include "engine/meta_state.h"
#include "engine/parse_field.h"
#include "engine/reporter.h"
#include "engine/source_parser.h"
#include "engine/user_segment.h"

namespace kl {

using namespace std::string_view_literals;

namespace {

// AsPtr with its common case in place: what every instruction looks at (its
// rows and modes, the registry's trees) is of the very class asked for.
template <class T>
T* ExactPtr(Object* o) {
  return o && IsExactly<T>(*o) ? static_cast<T*>(o) : AsPtr<T>(o);
}

// Miss state of a sweep: which kind of operand read has already failed at the shared index.
constexpr int kMissRegister = 1;
constexpr int kMissExpression = 2;

enum class Step { Failed, Waits, Advanced, Finished };

bool IsBlank(char16_t c) {
  return c == u' ';
}

size_t SkipBlanks(TextView s, size_t i) {
  while (i < s.size() && IsBlank(s[i])) ++i;
  return i;
}

bool ContainsNoCase(TextView hay, TextView needle) {
  if (needle.empty()) return true;
  if (needle.size() > hay.size()) return false;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i)
    if (EqualsNoCase(hay.substr(i, needle.size()), needle)) return true;
  return false;
}

// Whether the kind of a memo (head and tail read as one text) holds needle.
bool KindHolds(const OperandMemo& memo, TextView needle) {
  if (memo.tail.empty()) return ContainsNoCase(memo.head, needle);
  const size_t total = memo.head.size() + memo.tail.size();
  if (needle.empty()) return true;
  if (needle.size() > total) return false;
  const auto at = [&memo](size_t k) {
    return k < memo.head.size() ? memo.head[k] : memo.tail[k - memo.head.size()];
  };
  for (size_t i = 0; i + needle.size() <= total; ++i) {
    size_t j = 0;
    while (j < needle.size() && UpperAscii(at(i + j)) == UpperAscii(needle[j])) ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

// KindHolds for "val.", "rel." or "adrs.": one pass, the three told apart
// by their first letter.
bool HoldsValueKind(const OperandMemo& memo) {
  const size_t total = memo.head.size() + memo.tail.size();
  const auto at = [&memo](size_t k) {
    return UpperAscii(k < memo.head.size() ? memo.head[k] : memo.tail[k - memo.head.size()]);
  };
  const auto holds = [&](size_t i, TextView upper) {
    if (i + upper.size() > total) return false;
    for (size_t j = 1; j < upper.size(); ++j)
      if (at(i + j) != upper[j]) return false;
    return true;
  };
  for (size_t i = 0; i + 4 <= total; ++i) {
    const char16_t c = at(i);
    if ((c == u'V' && holds(i, u"VAL."sv)) || (c == u'R' && holds(i, u"REL."sv)) ||
        (c == u'A' && holds(i, u"ADRS."sv)))
      return true;
  }
  return false;
}

// Whether a register reference may begin with c: the first letters of both.
bool MayBeRegisterRef(char16_t c) {
  const char16_t first = UpperAscii(c);
  return first == u'R' || first == u'F';
}

// The length of the table name of a register reference at the start of
// rest ("Registers[" or "Flags["), up to its "["; 0 for anything else.
size_t RegisterTableLen(TextView rest) {
  // Asked at every pattern item: most items are told apart by their first character.
  const char16_t first = rest.empty() ? 0 : UpperAscii(rest[0]);
  // The references are upper case: only the pattern's letters are folded.
  constexpr TextView kRegisters = u"REGISTERS[";
  constexpr TextView kFlags = u"FLAGS[";
  // The tables write them so, which a block compare tells at once.
  const auto holds = [rest](TextView upper, TextView written) {
    const TextView head = rest.substr(0, upper.size());
    return (head.size() == upper.size() && SameText(head.substr(1), written)) ||
           EqualsUpperAscii(head, upper);
  };
  if (first == u'R') return holds(kRegisters, u"egisters["sv) ? kRegisters.size() - 1 : 0;
  return first == u'F' && holds(kFlags, u"lags["sv) ? kFlags.size() - 1 : 0;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  const char16_t u = UpperAscii(c);
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  return -1;
}

// Two hexadecimal digits at s[i]; -1 when there are none.
[[gnu::always_inline]] inline int HexByte(TextView s, size_t i) {
  if (i + 1 >= s.size()) return -1;
  const int hi = HexDigit(s[i]);
  const int lo = HexDigit(s[i + 1]);
  return (hi < 0 || lo < 0) ? -1 : hi * 16 + lo;
}

bool SameValue(const Datum& a, const Datum& b) {
  double x = 0;
  double y = 0;
  return NumericReading(a, x) && NumericReading(b, y) && x == y;
}

// A register reference of a pattern: "Table[index]" at pattern[at].
struct RegisterRef {
  TextView table;  // views of the pattern
  TextView index;
  size_t end = 0;       // just behind the "]"
  bool closed = false;  // a "]" was found
};

// tableLen: what RegisterTableLen gave for the reference, whose "[" follows
// the table name.
RegisterRef ReadRegisterRef(TextView pattern, size_t at, size_t tableLen) {
  RegisterRef ref;
  const size_t open = at + tableLen;
  ref.table = pattern.substr(at, open - at);
  const size_t close = pattern.find(u']', open + 1);
  if (close == Text::npos) return ref;
  ref.closed = true;
  ref.index = pattern.substr(open + 1, close - open - 1);
  ref.end = close + 1;
  return ref;
}

// The entry of a register table named by a reference: a number is its position
// in table order, anything else a key of the table.
// held keeps an entry that the table does not hand out by position.
const Object* RegisterEntry(const RegisterRef& ref, ObjRef& held) {
  if (!gNameTrees || !gParser) return nullptr;
  ScopeRoot* tree = gParser->Trees().Named(ref.table);
  if (!tree || !tree->root || !tree->root->List()) return nullptr;
  const UserListRef& list = tree->root->List();
  bool digits = !ref.index.empty();
  for (char16_t c : ref.index) digits = digits && IsAsciiDigit(c);
  if (digits) {
    double pos = 0;
    if (ref.index.size() <= 9) {
      // A short run of digits is its value at once (read for every operand).
      std::int32_t n = 0;
      for (const char16_t c : ref.index) n = n * 10 + (c - u'0');
      pos = n;
    } else if (!TextToNumber(ref.index, pos)) {
      return nullptr;
    }
    if (pos >= list->count()) return nullptr;
    return list->ItemPtr(static_cast<std::int32_t>(pos));
  }
  held = list->Item(TextView(ref.index));
  return held.get();
}

// Deref without a reference of its own to the object, which the datum (or,
// for a weak one, the object's owners) holds meanwhile.
Datum ValueOf(const Datum& v) {
  if (v.IsObject()) {
    if (Object* o = v.objectPtr(); o && o->HasValue()) return o->GetValue();
  }
  return v;
}

Datum EntryValue(const Object* entry) {
  return entry && entry->HasValue() ? entry->GetValue() : Datum::Null();
}

// The register name of `table` at tNdx: its entry, and the length of its key.
ObjRef RegisterAt(const Text& txt, std::int32_t tNdx, std::int32_t tMax, TextView table, std::int32_t& len) {
  len = 0;
  if (!gScanner || gScanner->CheckName(txt, tNdx, table, tMax) <= 0) return nullptr;
  // The candidate's value is its length in the source text until FindName resolves it.
  std::int32_t found = 0;
  const FastStack& cands = *gScanner->NameSpaces();
  if (const Datum* first = cands.ItemPtr(0)) {
    if (const auto* rec = AsPtr<UserDatum>(first->objectPtr()); rec && rec->value.IsNumber())
      found = static_cast<std::int32_t>(rec->value.number());
  } else {
    cands.Item(0);  // its message
  }
  ObjRef entry = gScanner->FindName(txt, tNdx);
  if (entry) len = found;
  return entry;
}

// The item of a keyed list for the index its keys give name (i).
const ObjRef* EntryAt(const UserList& list, std::int32_t i, TextView name, ObjRef& held) {
  // An index beyond the items (which the list itself reports): the list answers.
  if (i >= list.count()) {
    held = list.Item(name);
    return &held;
  }
  if (i < 0) {
    held.reset();
    return &held;
  }
  return &list.ItemRef(i);
}

// A vector that keeps its room from one instruction to the next: taken
// from the encoder's spare on entry and handed back on exit. A nested use
// (none is known) just finds no room in the spare and makes its own.
template <typename T>
struct Reused {
  explicit Reused(std::vector<T>& spare) : spare_(spare), v(std::move(spare)) { v.clear(); }
  ~Reused() {
    v.clear();
    spare_ = std::move(v);
  }
  Reused(const Reused&) = delete;
  Reused& operator=(const Reused&) = delete;

  std::vector<T>& spare_;
  std::vector<T> v;
};

void CutStack(FastStack& stack, std::int32_t depth) {
  while (stack.count() > depth) stack.FastPop();
}

// The matching phase: the cursors left hold the modes that matched the
// longest stretch of the operand.
class Matcher {
 public:
  // trials: where the operand reads of the trials are kept for a plan, or nullptr.
  Matcher(Text& txt, std::int32_t& tNdx, std::int32_t& tMax, std::vector<ModeCursor>& cur,
          std::vector<TrialRead>* trials, std::int32_t from)
      : txt_(txt), tNdx_(tNdx), tMax_(tMax), cur_(cur), memos_(memoRoom_.v), trials_(trials), from_(from) {}

  void Run(std::int32_t operandStart) {
    shared_ = operandStart;
    std::int32_t end = static_cast<std::int32_t>(cur_.size());
    std::int32_t S = 0;
    std::int32_t n = 0;
    std::int32_t parkedFinished = 0;
    std::int32_t splitShared = shared_;
    for (;;) {
      bool progress = false;
      miss_ = 0;
      bool supersede = S > 0;
      for (std::int32_t i = end - S - 1; i >= 0; --i) {
        const Step step = StepCursor(cur_[static_cast<size_t>(i)], n, supersede);
        const bool advanced = step == Step::Advanced || step == Step::Finished;
        if (advanced) progress = true;
        if (advanced && supersede) {
          const std::int32_t at = cur_[static_cast<size_t>(i)].srcNdx;
          for (std::int32_t k = end - 1; k >= end - S; --k) {
            if (cur_[static_cast<size_t>(k)].srcNdx <= at) {
              cur_.erase(cur_.begin() + k);
              --end;
              --S;
            }
          }
          if (step == Step::Finished && S > 0) {
            cur_.erase(cur_.begin() + i);
            --end;
            continue;
          }
          supersede = false;
        }
        if (step == Step::Failed) {
          cur_.erase(cur_.begin() + i);
          --end;
        } else if (step == Step::Finished) {
          std::swap(cur_[static_cast<size_t>(i)], cur_[static_cast<size_t>(end - S - 1)]);
          ++S;
        }
      }

      // Literal split: a literal takes precedence over an expression that
      // starts with the same characters, while its modes can be matched on.
      // Only a literal marks a mode, and the split leaves none marked.
      if (n == 0 && end - S > 0 && marks_) {
        marks_ = false;
        std::int32_t marked = 0;
        for (std::int32_t i = 0; i < end; ++i) marked += cur_[static_cast<size_t>(i)].Marked() ? 1 : 0;
        if (marked >= end - S) {
          for (std::int32_t i = 0; i < end; ++i) {
            ModeCursor& c = cur_[static_cast<size_t>(i)];
            if (c.Marked()) c.memoNdx = c.MemoValue() + (S > 0 ? 1 : 0);
          }
        } else if (marked > 0) {
          // The marked cursors to the front, both parts in their order.
          for (std::int32_t i = 0, front = 0; i < end; ++i) {
            if (cur_[static_cast<size_t>(i)].Marked()) {
              std::rotate(cur_.begin() + front, cur_.begin() + i, cur_.begin() + i + 1);
              ++front;
            }
          }
          for (std::int32_t i = 0; i < marked; ++i) {
            ModeCursor& c = cur_[static_cast<size_t>(i)];
            c.memoNdx = c.MemoValue() + 1;
          }
          parkedFinished = S;
          splitShared = shared_;
          n = marked;
          S = 0;
          end = n;
          progress = true;
        }
      }

      // Group end.
      if (n > 0 && (S == end || end == 0)) {
        std::int32_t parkedMemos = 0;
        for (size_t i = static_cast<size_t>(end); i < cur_.size(); ++i)
          parkedMemos = std::max(parkedMemos, cur_[i].MemoValue());
        if (S > 0 && !ParkedReachFurther(end)) {
          cur_.erase(cur_.begin() + end, cur_.end());
          for (ModeCursor& c : cur_) c.memoNdx -= parkedMemos;
          memos_.erase(memos_.begin(), memos_.begin() + std::min<size_t>(memos_.size(), parkedMemos));
        } else {
          // None of the group is left, or an expression read further than it:
          // the parked modes come back.
          cur_.erase(cur_.begin(), cur_.begin() + end);
          S = parkedFinished;
          if (memos_.size() > static_cast<size_t>(parkedMemos))
            memos_.resize(static_cast<size_t>(parkedMemos));
          shared_ = splitShared;
        }
        end = static_cast<std::int32_t>(cur_.size());
        n = 0;
        progress = true;
      }

      if (!(S < end && end > 0 && progress)) break;
    }

    // Selection: the longest match wins; ties all go on.
    cur_.erase(cur_.begin(), cur_.begin() + (end - S));
    cur_.erase(cur_.begin() + S, cur_.end());
    std::int32_t furthest = 0;
    for (const ModeCursor& c : cur_) furthest = std::max(furthest, c.srcNdx);
    std::erase_if(cur_, [furthest](const ModeCursor& c) { return c.srcNdx < furthest; });
  }

 private:
  // After a group of literal modes has finished: whether a parked mode that
  // has used up its pattern reached further than every finished one of the
  // group. The longer match must win then, as it does everywhere else.
  bool ParkedReachFurther(std::int32_t end) const {
    std::int32_t group = 0;
    for (std::int32_t i = 0; i < end; ++i) group = std::max(group, cur_[static_cast<size_t>(i)].srcNdx);
    for (size_t i = static_cast<size_t>(end); i < cur_.size(); ++i) {
      const ModeCursor& c = cur_[i];
      if (c.srcNdx > group && SkipBlanks(c.pattern, c.patNdx) >= c.pattern.size()) return true;
    }
    return false;
  }

  Step StepCursor(ModeCursor& c, std::int32_t n, bool& supersede) {
    c.patNdx = SkipBlanks(c.pattern, c.patNdx);
    if (c.patNdx >= c.pattern.size()) return Step::Finished;
    tNdx_ = c.srcNdx;
    gParser->didBlank = True;
    const TextView rest = c.pattern.substr(c.patNdx);
    if (rest[0] == kQuote) return Literal(c, n);
    if (MayBeRegisterRef(rest[0])) {
      if (const size_t tableLen = RegisterTableLen(rest)) return Register(c, tableLen, supersede);
    }
    return Placeholder(c);
  }

  Step Literal(ModeCursor& c, std::int32_t n) {
    size_t j = c.patNdx + 1;
    const std::int32_t last = std::min<std::int32_t>(tMax_, static_cast<std::int32_t>(txt_.size()));
    while (j < c.pattern.size() && c.pattern[j] != kQuote) {
      if (tNdx_ > last) return Step::Failed;
      if (UpperAscii(txt_[static_cast<size_t>(tNdx_ - 1)]) != UpperAscii(c.pattern[j])) return Step::Failed;
      ++tNdx_;
      ++j;
    }
    if (j >= c.pattern.size()) return Step::Failed;
    c.patNdx = j + 1;
    gParser->didBlank = False;
    gParser->SkipWhite(txt_, tNdx_, tMax_, True);
    c.srcNdx = tNdx_;
    if (n == 0 && !c.Marked()) {
      c.memoNdx = -(c.memoNdx + 1);
      marks_ = true;
    }
    return Step::Advanced;
  }

  Step Register(ModeCursor& c, size_t tableLen, bool& supersede) {
    if (c.Marked()) return Step::Waits;
    const RegisterRef ref = ReadRegisterRef(c.pattern, c.patNdx, tableLen);
    if (!ref.closed || ref.index.empty()) {
      MsgBox(u"Bad definition for addressing mode " + Text(c.name));
      return Step::Failed;
    }
    ObjRef held;
    const Object* entry = RegisterEntry(ref, held);
    if (!entry) {
      MsgBox(u"Adrsing mode " + Text(c.name) + u" has bad " + Text(ref.table) + u"reference (index " +
             Text(ref.index) + u")");
      return Step::Failed;
    }
    const Datum r = ValueOf(EntryValue(entry));
    const size_t memo = static_cast<size_t>(c.memoNdx);
    if (memo < memos_.size() && KindHolds(memos_[memo], ref.table)) {
      if (!SameValue(memos_[memo].value, r)) return Step::Failed;
      tNdx_ = shared_;
    } else {
      const bool record = memo >= memos_.size();
      if (miss_ & kMissRegister) return Step::Failed;
      std::int32_t len = 0;
      const ObjRef found = RegisterAt(txt_, tNdx_, tMax_, ref.table, len);
      if (!found) {
        miss_ |= kMissRegister;
        return Step::Failed;
      }
      if (!SameValue(ValueOf(EntryValue(found.get())), r)) return Step::Failed;
      tNdx_ += len;
      if (record) {
        gParser->didBlank = False;
        gParser->SkipWhite(txt_, tNdx_, tMax_, True);
        shared_ = tNdx_;
        memos_.push_back({ref.table, TextView(), r});
      }
    }
    c.patNdx = ref.end;
    if (SkipBlanks(c.pattern, c.patNdx) >= c.pattern.size()) {
      miss_ = kMissExpression;
      if (memo < memos_.size() && HoldsValueKind(memos_[memo])) supersede = true;
    }
    c.srcNdx = tNdx_;
    c.memoNdx = static_cast<std::int32_t>(memos_.size());
    return Step::Advanced;
  }

  Step Placeholder(ModeCursor& c) {
    if (c.Marked()) return Step::Waits;
    const bool unread = static_cast<size_t>(c.memoNdx) >= memos_.size();
    // An expression that has failed here already fails again.
    if (unread && (miss_ & kMissExpression)) return Step::Failed;
    // The item runs to the next blank; its kind is the part up to its first ".".
    size_t itemEnd = c.patNdx;
    while (itemEnd < c.pattern.size() && c.pattern[itemEnd] != u' ') ++itemEnd;
    if (unread) {
      TextView kind;
      const TextView item = c.pattern.substr(c.patNdx, itemEnd - c.patNdx);
      if (const size_t point = item.find(u'.'); point != TextView::npos) kind = item.substr(0, point + 1);
      OperandMemo memo{kind, TextView(), Datum::Null()};
      if (!ReadExpression(memo)) {
        miss_ |= kMissExpression;
        return Step::Failed;
      }
      shared_ = tNdx_;
      memos_.push_back(std::move(memo));
    }
    c.patNdx = itemEnd;
    if (miss_ == kMissExpression && SkipBlanks(c.pattern, c.patNdx) >= c.pattern.size()) return Step::Failed;
    c.srcNdx = shared_;
    c.memoNdx = static_cast<std::int32_t>(memos_.size());
    return Step::Advanced;
  }

  bool ReadExpression(OperandMemo& memo) {
    const std::int32_t at = tNdx_;
    const bool good = ReadOperand(txt_, tNdx_, tMax_, memo);
    if (trials_) {
      const std::uint8_t tail = memo.tail.empty() ? 0 : SameText(memo.tail, u"Flags"sv) ? 2 : 1;
      trials_->push_back(TrialRead{at - from_, gEval->LastReadActs(), good, tail, memo.value});
    }
    return good;
  }

 public:
  // Parses one expression at tNdx without evaluating it; a lone register or
  // flag name is noted in the memo.
  static bool ReadOperand(Text& txt_, std::int32_t& tNdx_, std::int32_t& tMax_, OperandMemo& memo) {
    FastStack& vals = *gEval->ValStack;
    const std::int32_t depth = vals.count();
    gParser->BadLine = False;
    gEval->NowToken.reset();
    std::int32_t begin = tNdx_;
    gEval->Work(txt_, tNdx_, begin, tMax_, -1);
    if (!gEval->NowToken) {
      gParser->didBlank = False;
      gParser->SkipWhite(txt_, tNdx_, tMax_, True);
    }
    const bool good = vals.count() == depth + 1 && tNdx_ > begin && gParser->BadLine != True;
    if (good) {
      // Read in place: the stack holds the found name until the cut below.
      const Datum* top = vals.ItemPtr(vals.count() - 1);
      if (const auto* fv = top ? AsPtr<FoundVar>(top->objectPtr()) : nullptr) {
        const TextView treeName = fv->tree ? TextView(fv->tree->Name()) : TextView();
        if (SameText(treeName, u"Flags") || SameText(treeName, u"Registers")) {
          memo.tail = SameText(treeName, u"Flags") ? u"Flags"sv : u"Registers"sv;  // not the tree's own text
          memo.value = Deref(fv->GetValue());
        }
      }
    }
    CutStack(vals, depth);
    return good;
  }


 private:
  Text& txt_;
  std::int32_t& tNdx_;
  std::int32_t& tMax_;
  std::vector<ModeCursor>& cur_;
  Reused<OperandMemo> memoRoom_{gParser->Encoder().operands};
  std::vector<OperandMemo>& memos_;
  std::vector<TrialRead>* trials_;
  std::int32_t from_;
  std::int32_t shared_ = 0;
  int miss_ = 0;
  bool marks_ = false;  // a mode may be marked
};

// Range code and size of a placeholder: "adrs.u16" and the like.
struct PlaceholderSpec {
  bool relative = false;
  std::int32_t code = 0;
  std::int32_t size = 0;
  size_t end = 0;
};

bool ReadPlaceholder(TextView p, size_t at, PlaceholderSpec& spec) {
  const TextView rest = p.substr(at);
  size_t i = 0;
  // Told apart by the first letter (read for every operand of every candidate).
  const char16_t kind = rest.empty() ? 0 : UpperAscii(rest[0]);
  if (kind == u'V' && StartsWithNoCase(rest, u"val."sv)) {
    i = 4;
  } else if (kind == u'A' && StartsWithNoCase(rest, u"adrs."sv)) {
    i = 5;
  } else if (kind == u'R' && StartsWithNoCase(rest, u"rel."sv)) {
    i = 4;
    spec.relative = true;
  } else {
    return false;
  }
  // The range code: "SX", "UX", "NX" before "S", "U", "N"; or "XX".
  const char16_t c0 = i < rest.size() ? UpperAscii(rest[i]) : 0;
  const bool x1 = i + 1 < rest.size() && UpperAscii(rest[i + 1]) == u'X';
  switch (c0) {
    case u'S':
      spec.code = x1 ? 7 : 4;
      break;
    case u'U':
      spec.code = x1 ? 5 : 1;
      break;
    case u'N':
      spec.code = x1 ? 6 : 2;
      break;
    case u'X':
      if (!x1) return false;
      spec.code = 0;
      break;
    default:
      return false;
  }
  i += x1 ? 2 : 1;
  if (i >= rest.size()) return false;
  if (rest[i] == u'8') {
    spec.size = 1;
    i += 1;
  } else {
    if (i + 1 >= rest.size() || !IsAsciiDigit(rest[i]) || !IsAsciiDigit(rest[i + 1])) return false;
    const std::int32_t bits = (rest[i] - u'0') * 10 + (rest[i + 1] - u'0');
    if (bits % 8 != 0 || bits < 8 || bits > 48) return false;
    spec.size = bits / 8;
    i += 2;
  }
  spec.end = at + i;
  return true;
}

// One encoding being built, or the best one so far.
struct Candidate {
  TextView name;
  std::int32_t size = 99;
  std::int32_t items = 0;
  bool unknown = false;
  bool misfit = false;
  std::int32_t srcNdx = 0;
  bool Clean() const { return !unknown && !misfit; }
};

// The encoding phase over the kept cursors.
class Encoder {
 public:
  Encoder(const Text& mnemonic, std::vector<Datum>& dList, Text& txt, std::int32_t& tNdx, std::int32_t& tMax,
          std::int32_t stackBase)
      : mnemonic_(mnemonic), dList_(dList), txt_(txt), tNdx_(tNdx), tMax_(tMax), base_(stackBase) {}

  void Run(const std::vector<ModeCursor>& kept) {
    Candidate best;
    bool rejected = false;
    std::int32_t rejectedEnd = 0;
    for (size_t k = kept.size(); k-- > 0;) {
      const ModeCursor& c = kept[k];
      if (c.pattern.empty() && kept.size() > 1) {
        MsgBox(u"Internal operand parsing error; void + others for " + mnemonic_);
        defMessage_ = true;
        break;
      }
      Candidate cand;
      cand.name = c.name;
      const bool complete = Encode(c, cand) && cand.size > 0;
      gParser->BadLine = False;
      cand.srcNdx = tNdx_;
      cand.items = static_cast<std::int32_t>(dList_.size()) - best.items;

      bool replace = false;
      if (complete) {
        if (best.Clean() || !cand.Clean()) {
          if (cand.size >= best.size) {
            rejected = true;
            rejectedEnd = std::max(rejectedEnd, cand.srcNdx);
            if (cand.size == best.size)
              MsgBox(u"Found another addressing mode (" + Text(cand.name) + u") for " + mnemonic_ +
                     u" with same size (" + NumText(cand.size) + u") as before" + Text(kCRLF) +
                     u"Using the first (" + Text(best.name) + u")");
          } else {
            replace = best.name.empty() || cand.Clean() || !best.Clean();
          }
        } else {
          replace = true;
        }
      }
      if (replace) {
        dList_.erase(dList_.begin(), dList_.begin() + best.items);
        best = cand;
      } else {
        dList_.resize(static_cast<size_t>(best.items));
      }
    }

    if (!best.name.empty()) {
      tNdx_ = best.srcNdx;
      if (best.misfit && gState && gState->PassNumber() > 1)
        ReportMsg(u"Invalid parameter(s) for addressing mode " + Text(best.name) + u" of " + mnemonic_, 50);
    } else {
      if (!defMessage_) {
        if (paramFailed_)
          ReportMsg(u"Invalid parameter(s) for addressing mode(s) of " + mnemonic_, 10);
        else
          ReportMsg(u"Invalid addressing mode for " + mnemonic_, 10);
      }
      if (rejected) {
        tNdx_ = rejectedEnd;
        dList_.push_back(Datum::Bytes(ByteArray{0x7F}));
      } else {
        gParser->BadLine = True;
      }
    }
  }

 private:
  enum class Fault { None, Silent, BadDefinition, BadSize };

  std::int32_t OperandsRead() const { return gEval->ValStack->count() - base_; }

  bool Encode(const ModeCursor& c, Candidate& cand) {
    cand.size = 0;
    const Fault fault = Build(c, cand);
    if (fault == Fault::BadDefinition) {
      MsgBox(u"Bad definition by flavor '" + (gFlavor ? gFlavor->Name() : Text()) +
             u"' of addressing mode '" + Text(c.name) + u"' for instruction " + mnemonic_);
      defMessage_ = true;
    } else if (fault == Fault::BadSize) {
      MsgBox(u"Invalid size argument for valid addressing mode " + Text(c.name) + u" of mnemonic " +
             mnemonic_);
      defMessage_ = true;
    }
    return fault == Fault::None;
  }

  Fault Build(const ModeCursor& c, Candidate& cand) {
    // The end of the mode pattern ends a placeholder as a blank does.
    const TextView mp = c.pattern;
    const TextView op = c.opcode;
    size_t mi = 0;
    size_t oi = 0;
    std::int32_t operand = 0;
    std::int32_t literal = 0;
    while (oi < op.size() || mi < mp.size()) {
      if (oi < op.size() && op[oi] == u'$') {
        const int b = HexByte(op, oi + 1);
        if (b < 0) return Fault::BadDefinition;
        if (op.size() - oi > 3 && op[oi + 3] != u',') return Fault::BadDefinition;
        // A byte of the opcode (0 to 255): the one-byte array it sizes to.
        dList_.push_back(Datum::Bytes(ByteArray{static_cast<std::uint8_t>(b)}));
        cand.size += 1;
        oi = std::min(op.size(), oi + 4);
        continue;
      }
      if (mi < mp.size() && IsBlank(mp[mi])) {
        mi = SkipBlanks(mp, mi);
        continue;
      }
      if (mi < mp.size() && mp[mi] == kQuote) {
        const size_t close = mp.find(kQuote, mi + 1);
        if (close == TextView::npos) return Fault::BadDefinition;
        if (literal >= literalsMatched_) {
          const std::int32_t start = tNdx_;
          const std::int32_t last = std::min<std::int32_t>(tMax_, static_cast<std::int32_t>(txt_.size()));
          for (size_t j = mi + 1; j < close; ++j) {
            if (tNdx_ > last || UpperAscii(txt_[static_cast<size_t>(tNdx_ - 1)]) != UpperAscii(mp[j])) {
              tNdx_ = start;
              return Fault::Silent;
            }
            ++tNdx_;
          }
          gParser->didBlank = False;
          gParser->SkipWhite(txt_, tNdx_, tMax_, True);
        }
        mi = close + 1;
        ++literal;
        literalsMatched_ = std::max(literalsMatched_, literal);
        continue;
      }
      const size_t tableLen =
          mi < mp.size() && MayBeRegisterRef(mp[mi]) ? RegisterTableLen(mp.substr(mi)) : 0;
      if (tableLen > 0) {
        const RegisterRef ref = ReadRegisterRef(mp, mi, tableLen);
        if (!ref.closed || ref.index.empty()) return Fault::BadDefinition;
        ObjRef held;
        const Object* entry = RegisterEntry(ref, held);
        if (!entry) return Fault::BadDefinition;
        const Datum r = ValueOf(EntryValue(entry));
        Datum value;
        if (OperandsRead() <= operand) {
          bool got = false;
          std::int32_t len = 0;
          if (const ObjRef found = RegisterAt(txt_, tNdx_, tMax_, ref.table, len)) {
            tNdx_ += len;
            gParser->didBlank = False;
            value = EntryValue(found.get());
            gEval->ValStack->Push(value);
            got = true;
          } else {
            const std::int32_t depth = gEval->ValStack->count();
            std::int32_t begin = tNdx_;
            gEval->Work(txt_, tNdx_, begin, tMax_, -1);
            if (gEval->ValStack->count() == depth + 1 && gParser->BadLine != True) {
              value = gEval->ValStack->Top();
              got = true;
            }
          }
          gParser->SkipWhite(txt_, tNdx_, tMax_, True);
          if (!got) return Fault::BadSize;
        } else {
          value = gEval->ValStack->Item(base_ + operand);
        }
        if (!SameValue(ValueOf(value), r)) {
          paramFailed_ = true;
          return Fault::Silent;
        }
        ++operand;
        mi = ref.end;
        continue;
      }
      // A placeholder; its operand comes from the opcode pattern's "vN".
      if (mi >= mp.size() || oi + 1 >= op.size() || (op[oi] != u'v' && op[oi] != u'V') ||
          !IsAsciiDigit(op[oi + 1]))
        return Fault::BadDefinition;
      const std::int32_t N = op[oi + 1] - u'0';
      if (OperandsRead() < N + 1) {
        const std::int32_t depth = gEval->ValStack->count();
        std::int32_t begin = tNdx_;
        gEval->Work(txt_, tNdx_, begin, tMax_, -1);
        if (!gEval->NowToken) {
          gParser->didBlank = False;
          gParser->SkipWhite(txt_, tNdx_, tMax_, True);
        }
        if (gEval->ValStack->count() != depth + 1) return Fault::BadSize;
      }
      if (OperandsRead() <= operand) return Fault::BadSize;
      // In range: the operands read so far are more than this one's number.
      Datum value = ValueOf(*gEval->ValStack->ItemPtr(base_ + operand));
      ++operand;
      PlaceholderSpec spec;
      if (!ReadPlaceholder(mp, mi, spec)) return Fault::BadDefinition;
      mi = spec.end;
      oi += 2;
      const bool numeric = !value.IsNull() && !value.IsEmpty() && !value.IsText();
      if (spec.relative) {
        if (numeric) {
          const Datum pc = gState && gState->Segment ? gState->Segment->NowPC() : Datum::Null();
          value = pc.IsNull() ? Datum::Null() : Datum::Number(BytesToDouble(value) - BytesToDouble(pc));
        }
        if (oi + 1 < op.size() && op[oi + 1] == u'$' && (op[oi] == u'-' || op[oi] == u'+')) {
          const int d = HexByte(op, oi + 2);
          if (d < 0) return Fault::BadDefinition;
          if (value.IsNumber()) value = Datum::Number(value.number() + (op[oi] == u'-' ? -d : d));
          oi += 4;
        }
      }
      if (oi < op.size()) {
        if (op[oi] != u',') return Fault::BadDefinition;
        ++oi;
      }
      if (value.IsEmpty() || value.IsText()) return Fault::Silent;
      if (value.IsNull()) {
        dList_.push_back(Datum::ErrorBytes(spec.size));
        cand.unknown = true;
      } else if (value.IsBytes() && static_cast<std::int32_t>(value.bytes().size()) == spec.size &&
                 (spec.code == 0 || spec.code == 1 || spec.code == 5)) {
        dList_.push_back(std::move(value));
      } else {
        Datum bytes = MakeBytes(spec.size, BytesToDouble(value), spec.code);
        if (bytes.IsNull()) {
          dList_.push_back(Datum::ErrorBytes(spec.size));
          cand.misfit = true;
          paramFailed_ = true;
        } else {
          dList_.push_back(std::move(bytes));
        }
      }
      cand.size += spec.size;
    }
    return Fault::None;
  }

  const Text& mnemonic_;
  std::vector<Datum>& dList_;
  Text& txt_;
  std::int32_t& tNdx_;
  std::int32_t& tMax_;
  std::int32_t base_;
  std::int32_t literalsMatched_ = 0;
  bool paramFailed_ = false;
  bool defMessage_ = false;
};

// The mode rows of a mnemonic: the items of its child of the "Mnemonics" root.
UserListRef ModeRowsOf(const UserDatum& ud, TreePlaces& trees, RowPlaces& places) {
  const ScopeRoot* tree = trees.Get(TreePlaces::Mnemonics);
  const UserList* kids = tree && tree->root ? tree->root->Kids().get() : nullptr;
  if (!kids) return nullptr;
  const Text& mnemonic = ud.Name();
  ObjRef held;
  const ObjRef* entry = &held;
  if (kids->mkeys) {
    places.Sync(*kids->mkeys);
    entry = EntryAt(*kids, places.Index(&ud, mnemonic, *kids->mkeys), mnemonic, held);
  } else {
    held = kids->Item(mnemonic);
  }
  const auto* node = ExactPtr<ScopeNode>(entry->get());
  return node ? node->List() : nullptr;
}

// The cursors of a mnemonic's modes, one per mode row in row order, matched
// against the operand at tNdx: false when the mnemonic has no modes (then
// reported, the statement failed).
bool MatchModes(const UserDatumRef& ud, Text& txt, std::int32_t& tNdx, std::int32_t& tMax,
                std::vector<ModeCursor>& cursors, std::vector<TrialRead>* trials, std::int32_t from) {
  SourceParser* parser = gParser.get();
  EncoderMemos& memos = parser->Encoder();
  const Text& mnemonic = ud->Name();
  const std::int32_t operandStart = tNdx;
  UserListRef rows;  // the mnemonic's child of the "Mnemonics" tree holds its mode rows
  ScopeNodeRef adrsRoot;
  if (gNameTrees) {
    rows = ModeRowsOf(*ud, parser->Trees(), memos.mnemonics);
    if (ScopeRoot* tree = parser->Trees().Get(TreePlaces::AdrsModes)) adrsRoot = tree->root;
  }
  const std::int32_t rowCount = rows ? rows->count() : 0;
  cursors.reserve(static_cast<size_t>(rowCount));
  const UserList* modeList = adrsRoot ? adrsRoot->List().get() : nullptr;
  if (modeList && modeList->mkeys) memos.modes.Sync(*modeList->mkeys);
  for (std::int32_t i = 0; i < rowCount; ++i) {
    const auto* row = ExactPtr<UserDatum>(rows->ItemPtr(i));
    if (!row) {
      MsgBox(u"CPU/Flavor Warning: missing/deleted addressing mode for mnemonic " + mnemonic);
      continue;
    }
    ModeCursor& c = cursors.emplace_back();
    c.name = row->Name();
    if (modeList) {
      ObjRef held;
      const ObjRef* entry = &held;
      if (modeList->mkeys)
        entry = EntryAt(*modeList, memos.modes.Index(row, c.name, *modeList->mkeys), c.name, held);
      else
        held = modeList->Item(c.name);
      if (auto* mode = ExactPtr<UserDatum>(entry->get()); mode && mode->value.IsText())
        c.pattern = mode->value.text();
    }
    c.srcNdx = tNdx;
    if (row->value.IsText()) c.opcode = row->value.text();
  }
  if (cursors.empty()) {
    MsgBox(u"CPU/Flavor Error: no addressing modes for mnemonic " + mnemonic);
    parser->BadLine = True;
    return false;
  }
  // Matching: parse only, define nothing.
  Matcher(txt, tNdx, tMax, cursors, trials, from).Run(operandStart);
  return true;
}

void KeepMatch(StatementPlan& plan, MatchEntry& m, const std::vector<ModeCursor>& cursors, std::int32_t tNdx,
               std::int32_t from) {
  SourceParser& p = *gParser;
  KLeval& ev = *gEval;
  for (const ModeCursor& c : cursors) m.kept.push_back(KeptMode{c.name, c.pattern, c.opcode});
  m.end = tNdx - from;
  m.exitDidBlank = p.didBlank;
  m.exitBadLine = p.BadLine;
  m.exitValPhase = ev.valPhase;
  m.exitPriority = ev.Priority;
  m.exitRadix = ev.Radix;
  plan.Keep(m);
}

// The matcher's reading as the plan holds it, when the operand's trials read
// as they did; false (the trials' look-ups only recorded imports) otherwise.
bool ReplayMatch(const MatchEntry& m, Text& txt, std::int32_t& tNdx, std::int32_t& tMax, std::int32_t from,
                 std::vector<ModeCursor>& cursors) {
  SourceParser& p = *gParser;
  KLeval& ev = *gEval;
  for (const TrialRead& t : m.trials) {
    // A read that looks no name up and says nothing reads the same again.
    if (!t.acts) continue;
    tNdx = from + t.at;
    p.didBlank = True;
    OperandMemo memo{TextView(), TextView(), Datum::Null()};
    const bool good = Matcher::ReadOperand(txt, tNdx, tMax, memo);
    const std::uint8_t tail = memo.tail.empty() ? 0 : SameText(memo.tail, u"Flags"sv) ? 2 : 1;
    if (good != t.good || tail != t.tail || (tail != 0 && !SameValue(memo.value, t.value))) return false;
  }
  for (const KeptMode& k : m.kept) {
    ModeCursor& c = cursors.emplace_back();
    c.name = k.name;
    c.pattern = k.pattern;
    c.opcode = k.opcode;
  }
  tNdx = from + m.end;
  p.didBlank = m.exitDidBlank;
  p.BadLine = m.exitBadLine;
  ev.valPhase = m.exitValPhase;
  ev.Priority = m.exitPriority;
  ev.Radix = m.exitRadix;
  return true;
}

}  // namespace

void DoMnemonic(std::vector<Datum>& dList, const UserDatumRef& ud, Text& txt, std::int32_t& tNdx,
                std::int32_t& tBeg, std::int32_t& tMax) {
  SourceParser* parser = gParser.get();
  KLeval* eval = gEval.get();
  if (!parser || !eval || !ud) return;
  const Text& mnemonic = ud->Name();
  if (parser->BadLine == True) {
    MsgBox(u"DoMnemonic on badline");
    return;
  }
  parser->SkipWhite(txt, tNdx, tMax, True);
  tBeg = tNdx;
  const std::int32_t valDepth = eval->ValStack->count();
  const std::int32_t opDepth = eval->OpStack->count();
  if (parser->field == FieldOperation) {
    parser->field = FieldParameter;
    if (valDepth != 0 || opDepth != 0) MsgBox(u"Starting mnemonic with dirty eval stack(s)");
  } else if (parser->field != FieldParameter) {
    MsgBox(u"Unexecpected field for mnemonic " + mnemonic);
  }

  if (!ud->value.IsNull()) {
    dList.push_back(ud->value);
    return;
  }

  // The modes the matcher keeps: from the plan when the operand reads as
  // its trials read it then, else matched here.
  Reused<ModeCursor> cursorRoom(parser->Encoder().cursors);
  std::vector<ModeCursor>& cursors = cursorRoom.v;
  const std::int32_t operandStart = tNdx;
  eval->valPhase = True;
  const std::int32_t savedMode = eval->Mode;
  eval->Mode = savedMode | ModeSkip;
  const std::int32_t savedScanMode = gScanner ? gScanner->Mode : 0;
  if (gScanner) gScanner->Mode = eval->Mode;
  StatementPlan* plan = parser->ActivePlan();
  const std::int32_t from = parser->PlanFrom();
  const std::int32_t entryPriority = eval->Priority;
  MatchEntry* kept = plan ? plan->FindMatch(ud.get(), operandStart - from, savedMode, entryPriority) : nullptr;
  if (!kept || !ReplayMatch(*kept, txt, tNdx, tMax, from, cursors)) {
    tNdx = operandStart;
    eval->valPhase = True;
    MatchEntry record;
    const SourceParser::ReadWatch watch(*parser);
    if (!MatchModes(ud, txt, tNdx, tMax, cursors, plan ? &record.trials : nullptr, from)) {
      eval->Mode = savedMode;
      if (gScanner) gScanner->Mode = savedScanMode;
      return;
    }
    if (plan && watch.Clean(*parser)) {
      record.mnemonic = ud.get();
      record.at = operandStart - from;
      record.mode = savedMode;
      record.priority = entryPriority;
      KeepMatch(*plan, record, cursors, tNdx, from);
    }
  }
  eval->Mode = savedMode;
  if (gScanner) gScanner->Mode = savedScanMode;
  eval->NowToken.reset();
  if (cursors.empty()) {
    parser->BadLine = True;
    MsgBox(u"Invalid addressing mode for mnemonic " + mnemonic);
    CutStack(*eval->ValStack, valDepth);
    return;
  }

  // Encoding and choice.
  tNdx = operandStart;
  parser->didBlank = True;
  Encoder(mnemonic, dList, txt, tNdx, tMax, valDepth).Run(cursors);
  CutStack(*eval->ValStack, valDepth);
}

}  // namespace kl
