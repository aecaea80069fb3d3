/*
 * Stores what was read from a statement, so that the same text need not be read again.
 * StatementPlans::Of turns a line into a number, At turns that number and a start position into a
 * StatementPlan, and the plan's Keep and Find methods store and return expressions, fields and
 * matches as packed records. Records live in chunks owned by the store, which moves them as plans
 * grow; epoch_ marks such moves so that Update can tell a stale offset. The Find methods return
 * entries owned by the store, which the next Find of the same kind overwrites.
 */
#include "engine/statement_plan.h"

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstring>

#include "defs/user_operator.h"

namespace kl {

namespace {

// No lookup asks for kDead, so Fits turns such a record away by its kind alone.
enum RecordKind : std::uint8_t { kDead = 0, kExpr = 1, kField = 2, kMatch = 3 };

// A value's tag for a whole number (past every DatumKind).
constexpr std::uint8_t kWholeNumber = 0xFF;

// A record: [kind][key length][body length, 2 bytes][key][body].
constexpr size_t kHeader = 4;
constexpr size_t kMaxKey = 255;
constexpr size_t kMaxBody = 0xFFFF;

// The bytes of a record, written through a pointer into a scratch vector
// whose size is its room.
class Out {
 public:
  explicit Out(std::vector<std::uint8_t>& b) : b_(b) {}
  void U8(std::uint32_t v) {
    *Room(1) = static_cast<std::uint8_t>(v);
    ++n_;
  }
  // Seven bits to a byte, lowest first, with the high bit set on all but the last: 300 becomes AC
  // 02. A 64-bit value needs at most ten bytes, which is the room asked for.
  void Var(std::uint64_t v) {
    std::uint8_t* p = Room(10);
    size_t k = 0;
    while (v >= 0x80) {
      p[k++] = static_cast<std::uint8_t>(v | 0x80);
      v >>= 7;
    }
    p[k++] = static_cast<std::uint8_t>(v);
    n_ += k;
  }
  // Zigzag, so that small negative numbers stay short too: 0, -1, 1, -2 become 0, 1, 2, 3, and -64
  // still fits one byte.
  void Int(std::int64_t v) { Var((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63)); }
  void Raw(const void* p, size_t n) {
    if (n == 0) return;
    std::memcpy(Room(n), p, n);
    n_ += n;
  }
  void Ptr(const void* p) {
    const auto v = reinterpret_cast<std::uintptr_t>(p);
    Raw(&v, sizeof v);
  }
  void Chars(TextView t) {
    Var(t.size());
    Raw(t.data(), t.size() * sizeof(char16_t));
  }
  // False for a value that a record cannot hold (an object).
  bool Value(const Datum& d) {
    U8(static_cast<std::uint8_t>(d.kind()));
    switch (d.kind()) {
      case DatumKind::Empty:
      case DatumKind::Null:
        return true;
      case DatumKind::Number: {
        // Mostly a small whole number: as one, after a tag of its own.
        const double x = d.number();
        // The range test comes first because the cast to 32 bits is only defined for values that
        // fit, and it also turns NaN away. Negative zero would lose its sign as an integer, so it
        // is written as a double.
        if (std::fabs(x) < 1e9 && x == static_cast<double>(static_cast<std::int32_t>(x)) &&
            !(x == 0 && std::signbit(x))) {
          // Replaces the tag written above: 5.0 becomes FF 0A, two bytes in place of nine.
          b_[n_ - 1] = kWholeNumber;
          Int(static_cast<std::int32_t>(x));
          return true;
        }
        Raw(&x, sizeof x);
        return true;
      }
      case DatumKind::Bytes:
        Var(d.bytes().size());
        Raw(d.bytes().data(), d.bytes().size());
        return true;
      case DatumKind::String:
        Chars(d.text());
        return true;
      case DatumKind::ErrorBytes:
        Int(d.errorBytes());
        return true;
      case DatumKind::Integer:
        Int(d.int16());
        return true;
      case DatumKind::Byte:
        U8(d.byte());
        return true;
      case DatumKind::Boolean:
        Int(d.truth());
        return true;
      case DatumKind::Error:
        Int(d.errorNumber());
        return true;
      default:
        return false;
    }
  }
  size_t Size() const { return n_; }
  const std::uint8_t* Data() const { return b_.data(); }

 private:
  std::uint8_t* Room(size_t k) {
    // Growth may move the vector's storage, so a pointer from Room holds only until the next call.
    if (n_ + k > b_.size()) b_.resize(std::max(b_.size() * 2, n_ + k + 64));
    return b_.data() + n_;
  }
  std::vector<std::uint8_t>& b_;
  size_t n_ = 0;
};

// Reads have to repeat the writes of Out in order and type, because a record carries no marks
// between its fields.
class In {
 public:
  explicit In(const std::uint8_t* p) : p_(p), begin_(p) {}
  std::uint32_t U8() { return *p_++; }
  std::uint64_t Var() {
    const std::uint8_t first = *p_++;
    if (first < 0x80) return first;
    std::uint64_t v = first & 0x7F;
    for (int shift = 7;; shift += 7) {
      const std::uint8_t c = *p_++;
      v |= static_cast<std::uint64_t>(c & 0x7F) << shift;
      if ((c & 0x80) == 0) return v;
    }
  }
  std::int32_t Int() {
    const std::uint64_t v = Var();
    // Undoes the zigzag without a branch: an odd v gives a mask of all ones, so 3 becomes 1 ^ -1 =
    // -2.
    return static_cast<std::int32_t>(static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1)));
  }
  void Raw(void* p, size_t n) {
    std::memcpy(p, p_, n);
    p_ += n;
  }
  template <class T>
  const T* Ptr() {
    std::uintptr_t v = 0;
    Raw(&v, sizeof v);
    return reinterpret_cast<const T*>(v);
  }
  void Chars(Text& t) {
    const auto n = static_cast<size_t>(Var());
    t.resize(n);
    Raw(t.data(), n * sizeof(char16_t));
  }
  void Value(Datum& d) {
    const std::uint32_t tag = U8();
    if (tag == kWholeNumber) {
      d = Datum::Number(Int());
      return;
    }
    switch (static_cast<DatumKind>(tag)) {
      case DatumKind::Empty:
        d = Datum();
        return;
      case DatumKind::Null:
        d = Datum::Null();
        return;
      case DatumKind::Number: {
        double x = 0;
        Raw(&x, sizeof x);
        d = Datum::Number(x);
        return;
      }
      case DatumKind::Bytes: {
        const auto n = static_cast<size_t>(Var());
        d = Datum::Bytes(ByteArray(p_, n));
        p_ += n;
        return;
      }
      case DatumKind::String: {
        Text t;
        Chars(t);
        d = Datum::FromText(std::move(t));
        return;
      }
      case DatumKind::ErrorBytes:
        d = Datum::ErrorBytes(Int());
        return;
      case DatumKind::Integer:
        d = Datum::Integer(static_cast<Int16>(Int()));
        return;
      case DatumKind::Byte:
        d = Datum::Byte(static_cast<std::uint8_t>(U8()));
        return;
      case DatumKind::Boolean:
        d = Datum::TruthValue(static_cast<Truth>(Int()));
        return;
      case DatumKind::Error:
        d = Datum::Error(Int());
        return;
      default:
        d = Datum();
        return;
    }
  }
  size_t At() const { return static_cast<size_t>(p_ - begin_); }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* begin_;
};

// A name's state and hit: of fixed size, so that they are written over in place.
constexpr size_t kStateSize = 8 + 1 + 1 + 4 + 8;

// Update writes these 22 bytes by fixed offsets (state at 0, kind at 8, cand at 9, index at 10,
// node at 14), so a change of order or width here has to be made in GetState, kStateSize and
// Update as well.
void PutState(Out& o, const NameRead& r) {
  o.Raw(&r.state, 8);
  o.U8(r.hit.kind);
  o.U8(static_cast<std::uint8_t>(r.hit.cand));
  o.Raw(&r.hit.index, 4);
  o.Ptr(r.hit.node);
}

void GetState(In& in, NameRead& r) {
  in.Raw(&r.state, 8);
  r.hit.kind = static_cast<std::uint8_t>(in.U8());
  r.hit.cand = static_cast<std::int8_t>(in.U8());
  in.Raw(&r.hit.index, 4);
  r.hit.node = in.Ptr<void>();
}

// The state goes last: the fields before it vary in length, and GetName notes where it starts once
// it has read them. The candidate list is kept once in the store and named here by its number.
void PutName(Out& o, const NameRead& r, StatementPlans& store) {
  o.Int(r.at);
  o.Int(r.field);
  o.U8(static_cast<std::uint32_t>(r.use));
  o.Var(static_cast<std::uint64_t>(r.advance));
  o.Var(store.CandsId(r.cands));
  if (r.use == NameUse::Function || r.use == NameUse::IsDef) o.Chars(r.role);
  PutState(o, r);
}

// base: where the record's body begins in the store's bytes.
void GetName(In& in, NameRead& r, size_t base, std::uint32_t epoch, const StatementPlans& store) {
  r.at = in.Int();
  r.field = in.Int();
  r.use = static_cast<NameUse>(in.U8());
  r.advance = static_cast<std::int32_t>(in.Var());
  r.cands = store.Cands(static_cast<std::uint32_t>(in.Var()));
  // The entry is reused between reads, so a role left by an earlier name has to be cleared when
  // this one has none.
  if (r.use == NameUse::Function || r.use == NameUse::IsDef)
    in.Chars(r.role);
  else
    r.role.clear();
  // base counts from the plan's first byte, so the sum is an offset in the plan and not an
  // address. It is good only while the store's epoch equals the one noted here.
  r.record = static_cast<std::uint32_t>(base + in.At());
  r.epoch = epoch;
  GetState(in, r);
}

// The key holds the conditions under which the expression is read; beg, end and the exit values
// are results and belong in the body. Reads that differ only in radix, for example, get separate
// records.
size_t ExprKey(const ExprEntry& e, std::vector<std::uint8_t>& b) {
  Out o(b);
  o.Int(e.at);
  o.Int(e.max);
  o.Int(e.mode);
  o.Int(e.priority);
  o.Int(e.radix);
  o.Int(e.field);
  o.U8((e.didBlank == True ? 1 : 0) | (e.valPhase == True ? 2 : 0));
  return o.Size();
}

size_t FieldKey(const FieldEntry& f, std::vector<std::uint8_t>& b) {
  Out o(b);
  o.U8(static_cast<std::uint32_t>(f.kind) | (f.didBlank == True ? 0x80 : 0));
  o.Int(f.at);
  o.Int(f.priority);
  o.Int(f.mode);
  return o.Size();
}

// The mnemonic is known by its address, so a later look-up finds the record only if it passes the
// same address.
size_t MatchKey(const void* mnemonic, std::int32_t at, std::int32_t mode, std::int32_t priority,
                std::vector<std::uint8_t>& b) {
  Out o(b);
  o.Ptr(mnemonic);
  o.Int(at);
  o.Int(mode);
  o.Int(priority);
  return o.Size();
}

// The kind goes into the starting value, so that equal key bytes of different kinds hash apart.
// Different keys may still share a hash, so a match has to be confirmed by Fits.
std::uint64_t KeyHash(std::uint8_t kind, const std::uint8_t* key, size_t n) {
  std::uint64_t h = 0xCBF29CE484222325ull ^ kind;
  for (size_t i = 0; i < n; ++i) h = (h ^ key[i]) * 0x100000001B3ull;
  return h;
}

// Two bits of a plan's 64 that a key's hash sets.
std::uint64_t KeyBits(std::uint64_t h) { return (std::uint64_t{1} << (h >> 58)) | (std::uint64_t{1} << ((h >> 52) & 63)); }

}  // namespace

// ---------------------------------------------------------------------------

const std::uint8_t* StatementPlan::Bytes() const { return store_->chunks_[chunk_].bytes.get() + at_; }
// The pointer holds only until the store moves the plan or frees its chunk, so fetch it again
// after MakeRoom. The plan has to own a chunk, which it does whenever size_ is above 0.
std::uint8_t* StatementPlan::Bytes() { return store_->chunks_[chunk_].bytes.get() + at_; }

void StatementPlan::Clear() {
  if (index_) store_->Grew(-kIndexEntryBytes * static_cast<std::ptrdiff_t>(index_->size()));
  index_.reset();
  // Drop works from size_ to give the room back, so it has to run before size_ is zeroed.
  store_->Drop(*this);
  size_ = 0;
  next_ = 0;
  dead_ = 0;
  records_ = 0;
  keys_ = 0;
  // The epoch is shared by the whole store, so names read from other plans become stale too, and
  // Update ignores them until they are read again.
  ++store_->epoch_;
}

// The body length is stored low byte first: 300 is 2C 01. With a 9-byte key that record takes 4 +
// 9 + 300 = 313 bytes, and the next one begins right behind it.
StatementPlan::Record StatementPlan::RecordAt(std::size_t at) const {
  const std::uint8_t* p = Bytes() + at;
  Record r;
  r.kind = p[0];
  r.keyLen = p[1];
  r.bodyLen = static_cast<size_t>(p[2]) | (static_cast<size_t>(p[3]) << 8);
  r.keyAt = at + kHeader;
  r.bodyAt = r.keyAt + r.keyLen;
  return r;
}

bool StatementPlan::Fits(std::size_t at, std::uint8_t kind, const std::uint8_t* key, std::size_t keyLen,
                         std::size_t& body) const {
  const std::uint8_t* p = Bytes() + at;
  if (p[0] != kind || p[1] != keyLen || std::memcmp(p + kHeader, key, keyLen) != 0) return false;
  body = at + kHeader + keyLen;
  return true;
}

// Tries the cheapest way first: next_, then the key bits, then the index or a walk from the front.
// The result is the offset of the body, or 0 for none. A hit moves next_ behind the record found;
// a miss leaves it where it was.
std::size_t StatementPlan::Find(std::uint8_t kind, const std::uint8_t* key, std::size_t keyLen,
                                std::size_t* start) {
  // The records stand in the order they were read, and a statement reads its
  // pieces in that order again: the record where the last one ended comes first.
  const size_t n = size_;
  size_t body = 0;
  size_t found = n;
  if (next_ < n && Fits(next_, kind, key, keyLen, body)) {
    found = next_;
  } else if (const std::uint64_t bits = KeyBits(KeyHash(kind, key, keyLen)); (keys_ & bits) != bits) {
    return 0;  // no record of that key was ever kept
  } else if (index_) {
    // Many records (a long line): by their keys.
    const auto range = index_->equal_range(KeyHash(kind, key, keyLen));
    // Different keys can share a hash, so an entry counts only if the key itself fits.
    for (auto it = range.first; it != range.second && found == n; ++it)
      if (Fits(it->second, kind, key, keyLen, body)) found = it->second;
  } else {
    for (size_t at = 0; at < n && found == n;) {
      if (Fits(at, kind, key, keyLen, body)) found = at;
      at = RecordAt(at).End();
    }
  }
  if (found == n) return 0;
  next_ = static_cast<std::uint32_t>(RecordAt(found).End());
  if (start) *start = found;
  // Never 0: a header stands before every body.
  return body;
}

// Offsets in the index count from the plan's start, so Compact, which moves plans whole, need not
// touch them. Moved rebuilds them, because dropping dead records shifts the rest.
void StatementPlan::Index(std::size_t at) {
  const Record r = RecordAt(at);
  index_->emplace(KeyHash(r.kind, Bytes() + r.keyAt, r.keyLen), static_cast<std::uint32_t>(at));
  store_->Grew(kIndexEntryBytes);
}

void StatementPlan::Put(std::uint8_t kind, const std::uint8_t* key, std::size_t keyLen, const std::uint8_t* body,
                        std::size_t bodyLen) {
  if (keyLen > kMaxKey || bodyLen > kMaxBody) return;
  // A record of the same key is written over: marked dead, and the new one
  // written behind the others (the dead are dropped when the records move).
  size_t old = 0;
  if (Find(kind, key, keyLen, &old) > 0) {
    const Record r = RecordAt(old);
    if (index_) {
      // The entry is removed by its offset, because others in the range may be different keys of
      // the same hash.
      const auto range = index_->equal_range(KeyHash(r.kind, Bytes() + r.keyAt, r.keyLen));
      for (auto it = range.first; it != range.second; ++it) {
        if (it->second == old) {
          index_->erase(it);
          store_->Grew(-kIndexEntryBytes);
          break;
        }
      }
    }
    // Only the kind changes. The lengths stay readable, so walks can step across the record until
    // MakeRoom squeezes it out.
    Bytes()[old] = kDead;
    dead_ += static_cast<std::uint32_t>(r.End() - old);
    --records_;
  }
  // Tested after the old record has been marked dead: in a full store the key is then not found,
  // rather than answered with outdated contents.
  if (!store_->Room()) return;
  const size_t n = kHeader + keyLen + bodyLen;
  // May move the plan, drop its dead records and shrink size_, so the write position is worked out
  // afterwards. key and body point into the store's scratch vectors and not into a chunk, so the
  // move leaves them intact.
  store_->MakeRoom(*this, n);
  std::uint8_t* p = Bytes() + size_;
  p[0] = kind;
  p[1] = static_cast<std::uint8_t>(keyLen);
  p[2] = static_cast<std::uint8_t>(bodyLen & 0xFF);
  p[3] = static_cast<std::uint8_t>(bodyLen >> 8);
  std::memcpy(p + kHeader, key, keyLen);
  if (bodyLen > 0) std::memcpy(p + kHeader + keyLen, body, bodyLen);
  const size_t at = size_;
  size_ += static_cast<std::uint32_t>(n);
  ++records_;
  // Bits are added here and cleared only with the whole plan. If the hash's top twelve bits are
  // 0x083, its two six-bit halves are 2 and 3 and the mask gains 0xC. The bits of a dead record
  // stay set, which may cost a search but hides no record.
  keys_ |= KeyBits(KeyHash(kind, key, keyLen));
  if (index_) {
    Index(at);
  } else if (records_ > kIndexFrom) {
    // Past kIndexFrom records the walk gives way to an index. It takes in all live records, the
    // one just written included; later ones are entered one at a time.
    index_ = std::make_unique<std::unordered_multimap<std::uint64_t, std::uint32_t>>();
    for (size_t r = 0; r < size_; r = RecordAt(r).End())
      if (Bytes()[r] != kDead) Index(r);
  }
}

void StatementPlan::Update(const NameRead& name) {
  // Offset 0 cannot be a state, since a header stands before it. A differing epoch means that
  // records may have moved and the offset may point elsewhere. The offset counts within one plan,
  // so name has to come from this plan.
  if (name.record == 0 || name.epoch != store_->epoch_ || name.record + kStateSize > size_) return;
  std::uint8_t* p = Bytes() + name.record;
  std::memcpy(p, &name.state, 8);
  p[8] = name.hit.kind;
  p[9] = static_cast<std::uint8_t>(name.hit.cand);
  std::memcpy(p + 10, &name.hit.index, 4);
  const auto node = reinterpret_cast<std::uintptr_t>(name.hit.node);
  std::memcpy(p + 14, &node, 8);
}

// A caller that needs the entry past the next FindExpr, on whichever plan of the store, has to
// copy it. The vectors are resized and not replaced, so that their memory is used again.
ExprEntry* StatementPlan::FindExpr(const ExprEntry& key) {
  const size_t keyLen = ExprKey(key, store_->key_);
  const size_t at = Find(kExpr, store_->key_.data(), keyLen);
  if (at == 0) return nullptr;
  StatementPlans& store = *store_;
  ExprEntry& e = store.expr;
  In in(Bytes() + at);
  e.at = key.at;
  e.max = key.max;
  e.mode = key.mode;
  e.priority = key.priority;
  e.radix = key.radix;
  e.field = key.field;
  e.didBlank = key.didBlank;
  e.valPhase = key.valPhase;
  e.beg = in.Int();
  e.end = in.Int();
  e.nowIndex = in.Int();
  e.exitMode = in.Int();
  e.exitPriority = in.Int();
  e.exitRadix = in.Int();
  const std::uint32_t flags = in.U8();
  e.exitValPhase = (flags & 1) ? True : False;
  e.exitDidBlank = (flags & 2) ? True : False;
  e.servesEither = (flags & 4) != 0;
  ExprPiece& p = e.piece;
  p.ops.resize(static_cast<size_t>(in.Var()));
  for (ExprOp& op : p.ops) {
    op.code = static_cast<ExprCode>(in.U8());
    op.flags = static_cast<std::uint8_t>(in.U8());
    op.a = static_cast<std::uint16_t>(in.Var());
    op.b = in.Int();
  }
  p.consts.resize(static_cast<size_t>(in.Var()));
  for (Datum& d : p.consts) in.Value(d);
  p.names.resize(static_cast<size_t>(in.Var()));
  for (NameRead& r : p.names) GetName(in, r, at, store.epoch_, store);
  p.opers.resize(static_cast<size_t>(in.Var()));
  for (UserOperatorRef& op : p.opers) {
    const std::int32_t copy = in.Int();
    const UserOperator* row = in.Ptr<UserOperator>();
    // Keep writes either a copy's number or -1 with the row's address. The pointer made from a row
    // has no owner, so it neither keeps the row alive nor frees it.
    op = copy >= 0 ? store.Copy(copy)
                   : UserOperatorRef(UserOperatorRef(), const_cast<UserOperator*>(row));  // a row of the table
  }
  p.texts.resize(static_cast<size_t>(in.Var()));
  for (Text& t : p.texts) in.Chars(t);
  return &e;
}

void StatementPlan::Keep(const ExprEntry& e, const ExprPiece& p) {
  StatementPlans& store = *store_;
  Out o(store.body_);
  o.Int(e.beg);
  o.Int(e.end);
  o.Int(e.nowIndex);
  o.Int(e.exitMode);
  o.Int(e.exitPriority);
  o.Int(e.exitRadix);
  o.U8((e.exitValPhase == True ? 1 : 0) | (e.exitDidBlank == True ? 2 : 0) | (e.servesEither ? 4 : 0));
  o.Var(p.ops.size());
  for (const ExprOp& op : p.ops) {
    o.U8(static_cast<std::uint32_t>(op.code));
    o.U8(op.flags);
    o.Var(op.a);
    o.Int(op.b);
  }
  o.Var(p.consts.size());
  // Constants are written before names and operators, so an unfit value ends the call before
  // CandsId or CopyId has added anything to the store.
  for (const Datum& d : p.consts)
    if (!o.Value(d)) return;  // a value no record holds: not kept
  o.Var(p.names.size());
  for (const NameRead& r : p.names) PutName(o, r, store);
  o.Var(p.opers.size());
  for (const UserOperatorRef& op : p.opers) {
    // Rows of the table stand for the compile; an operator the evaluator
    // made (a copy that switches a mode) is kept by the store.
    const bool row = op && op->ModeMask != 0;
    o.Int(row ? -1 : store.CopyId(op));
    o.Ptr(row ? op.get() : nullptr);
  }
  o.Var(p.texts.size());
  for (const Text& t : p.texts) o.Chars(t);
  // The key has a scratch vector of its own, because Put needs key and body at once.
  const size_t keyLen = ExprKey(e, store.key_);
  Put(kExpr, store.key_.data(), keyLen, store.body_.data(), o.Size());
}

FieldEntry* StatementPlan::FindField(const FieldEntry& key) {
  const size_t keyLen = FieldKey(key, store_->key_);
  const size_t at = Find(kField, store_->key_.data(), keyLen);
  if (at == 0) return nullptr;
  StatementPlans& store = *store_;
  FieldEntry& f = store.field;
  In in(Bytes() + at);
  f.kind = key.kind;
  f.didBlank = key.didBlank;
  f.at = key.at;
  f.priority = key.priority;
  f.mode = key.mode;
  f.beg = in.Int();
  f.end = in.Int();
  const std::uint32_t flags = in.U8();
  f.exitDidBlank = (flags & 1) ? True : False;
  f.named = (flags & 2) != 0;
  f.found = (flags & 4) != 0;
  f.redo = (flags & 8) != 0;
  // Absent parts are not stored; the flags say which ones follow. With found set, op 3 and nothing
  // else, the byte is 4 + 16 = 20: only op is read, and instTree comes back as -1.
  f.op = (flags & 16) ? in.Int() : -1;
  f.instTree = (flags & 32) ? in.Int() : -1;
  f.entry = (flags & 64) ? in.Ptr<void>() : nullptr;
  // Without the named flag, f.name still holds what an earlier read put there, so callers have to
  // look at named first.
  if (f.named) GetName(in, f.name, at, store.epoch_, store);
  return &f;
}

void StatementPlan::Keep(const FieldEntry& f) {
  StatementPlans& store = *store_;
  Out o(store.body_);
  o.Int(f.beg);
  o.Int(f.end);
  o.U8((f.exitDidBlank == True ? 1 : 0) | (f.named ? 2 : 0) | (f.found ? 4 : 0) | (f.redo ? 8 : 0) |
       (f.op >= 0 ? 16 : 0) | (f.instTree >= 0 ? 32 : 0) | (f.entry ? 64 : 0));
  if (f.op >= 0) o.Int(f.op);
  if (f.instTree >= 0) o.Int(f.instTree);
  if (f.entry) o.Ptr(f.entry);
  if (f.named) PutName(o, f.name, store);
  const size_t keyLen = FieldKey(f, store.key_);
  Put(kField, store.key_.data(), keyLen, store.body_.data(), o.Size());
}

MatchEntry* StatementPlan::FindMatch(const void* mnemonic, std::int32_t at, std::int32_t mode,
                                     std::int32_t priority) {
  const size_t keyLen = MatchKey(mnemonic, at, mode, priority, store_->key_);
  const size_t body = Find(kMatch, store_->key_.data(), keyLen);
  if (body == 0) return nullptr;
  StatementPlans& store = *store_;
  MatchEntry& m = store.match;
  In in(Bytes() + body);
  m.mnemonic = mnemonic;
  m.at = at;
  m.mode = mode;
  m.priority = priority;
  m.trials.resize(static_cast<size_t>(in.Var()));
  for (TrialRead& t : m.trials) {
    t.at = in.Int();
    const std::uint32_t flags = in.U8();
    t.acts = (flags & 1) != 0;
    t.good = (flags & 2) != 0;
    // tail shares the byte with two flags, which leaves it six bits, 0 to 63: tail 3 with good set
    // is 3 * 4 + 2 = 14.
    t.tail = static_cast<std::uint8_t>(flags >> 2);
    // A value is stored only when tail is not 0. Otherwise the reused entry is set to Null, so
    // that no older value shows through.
    if (t.tail != 0)
      in.Value(t.value);
    else
      t.value = Datum::Null();
  }
  m.kept.resize(static_cast<size_t>(in.Var()));
  for (KeptMode& k : m.kept) k = store.Mode(static_cast<std::int32_t>(in.Var()));
  m.end = in.Int();
  const std::uint32_t flags = in.U8();
  m.exitDidBlank = (flags & 1) ? True : False;
  m.exitBadLine = (flags & 2) ? True : False;
  m.exitValPhase = (flags & 4) ? True : False;
  m.exitPriority = in.Int();
  m.exitRadix = in.Int();
  return &m;
}

void StatementPlan::Keep(const MatchEntry& m) {
  StatementPlans& store = *store_;
  Out o(store.body_);
  o.Var(m.trials.size());
  for (const TrialRead& t : m.trials) {
    o.Int(t.at);
    o.U8((t.acts ? 1 : 0) | (t.good ? 2 : 0) | (static_cast<std::uint32_t>(t.tail) << 2));
    if (t.tail != 0 && !o.Value(t.value)) return;
  }
  o.Var(m.kept.size());
  for (const KeptMode& k : m.kept) o.Var(static_cast<std::uint64_t>(store.ModeId(k)));
  o.Int(m.end);
  o.U8((m.exitDidBlank == True ? 1 : 0) | (m.exitBadLine == True ? 2 : 0) | (m.exitValPhase == True ? 4 : 0));
  o.Int(m.exitPriority);
  o.Int(m.exitRadix);
  const size_t keyLen = MatchKey(m.mnemonic, m.at, m.mode, m.priority, store.key_);
  Put(kMatch, store.key_.data(), keyLen, store.body_.data(), o.Size());
}

// ---------------------------------------------------------------------------

StatementPlans::StatementPlans() : on_(OnByDefault()) {}

std::size_t StatementPlans::Bytes() const {
  return bytes_ + chunkBytes_ + chars_.capacity() + lines_.capacity() * sizeof(Line) +
         buckets_.capacity() * sizeof(std::uint32_t);
}

bool StatementPlans::OnByDefault() {
  const char* v = std::getenv("KOLVANE_PLANS");
  // Only the exact text "0" switches plans off; an unset variable, an empty one or "no" leaves
  // them on.
  return !(v && std::strcmp(v, "0") == 0);
}

// Text is kept one byte to a character unless some character is above 0xFF; then kWide is set in
// textLen and two bytes are stored, low one first. "A" followed by U+0416 is 41 00 16 04. The flag
// shares the length field, so it is masked off before lengths are compared.
bool StatementPlans::Same(const Line& l, TextView text) const {
  const bool wide = (l.textLen & kWide) != 0;
  if ((l.textLen & ~kWide) != text.size()) return false;
  const std::uint8_t* c = chars_.data() + l.textAt;
  if (wide) {
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] != static_cast<char16_t>(c[2 * i] | (c[2 * i + 1] << 8))) return false;
    return true;
  }
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] != c[i]) return false;
  return true;
}

// The bucket count stays a power of two because the hash is masked, not divided. Buckets and
// chains hold a line's index plus 1, so that 0 can mark the end.
void StatementPlans::Rehash() {
  const size_t n = std::max<size_t>(1024, buckets_.size() * 2);
  buckets_.assign(n, 0);
  for (std::uint32_t i = 0; i < lines_.size(); ++i) {
    Line& l = lines_[i];
    const size_t b = l.hash & (n - 1);
    l.chain = buckets_[b];
    buckets_[b] = i + 1;
  }
}

// Lines are only appended, so a number stays good until Release. The limits are tested after the
// look-up: a full store still finds the lines it knows and answers kNoLine for new ones.
std::uint32_t StatementPlans::Of(TextView line) {
  if (!on_) return kNoLine;
  const auto h = static_cast<std::uint32_t>(std::hash<TextView>{}(line));
  if (!buckets_.empty()) {
    for (std::uint32_t i = buckets_[h & (buckets_.size() - 1)]; i != 0; i = lines_[i - 1].chain)
      if (lines_[i - 1].hash == h && Same(lines_[i - 1], line)) return i - 1;
  }
  bool wide = false;
  for (const char16_t c : line) wide = wide || c > 0xFF;
  const size_t bytes = line.size() * (wide ? 2 : 1);
  if (!Room() || line.size() >= kWide || chars_.size() + bytes > 0xFFFFFFFFu || lines_.size() >= kNoLine - 1)
    return kNoLine;
  // Doubles at half load: the first line finds no buckets and makes 1024, the 513th makes 2048.
  // This has to precede the choice of bucket, because the mask changes.
  if (lines_.size() >= buckets_.size() / 2) Rehash();
  const auto textAt = static_cast<std::uint32_t>(chars_.size());
  chars_.resize(chars_.size() + bytes);
  std::uint8_t* out = chars_.data() + textAt;
  for (size_t i = 0; i < line.size(); ++i) {
    if (wide) {
      out[2 * i] = static_cast<std::uint8_t>(line[i] & 0xFF);
      out[2 * i + 1] = static_cast<std::uint8_t>(line[i] >> 8);
    } else {
      out[i] = static_cast<std::uint8_t>(line[i]);
    }
  }
  const size_t b = h & (buckets_.size() - 1);
  lines_.push_back(Line{textAt, static_cast<std::uint32_t>(line.size()) | (wide ? kWide : 0), 0, buckets_[b], h});
  buckets_[b] = static_cast<std::uint32_t>(lines_.size());
  return static_cast<std::uint32_t>(lines_.size() - 1);
}

std::uint32_t StatementPlans::Of(std::int32_t source, std::int32_t line, TextView text) {
  if (!on_) return kNoLine;
  if (source < 0 || line < 0) return Of(text);
  const auto s = static_cast<size_t>(source);
  const auto l = static_cast<size_t>(line);
  if (s < bySource_.size() && l < bySource_[s].size()) {
    // The position is only a shortcut. The text is compared again, since the same source and line
    // may be asked for with other text. Entries hold the number plus 1, and 0 means none.
    if (const std::uint32_t p = bySource_[s][l]; p != 0 && Same(lines_[p - 1], text)) return p - 1;
  }
  // A full store makes no plan: a line it has none for is not looked up by
  // its text (a look-up that would read the table at random, for nothing).
  if (!Room()) return kNoLine;
  const std::uint32_t p = Of(text);
  if (p == kNoLine) return p;
  if (s >= bySource_.size()) bySource_.resize(s + 1);
  if (l >= bySource_[s].size()) {
    const size_t before = bySource_[s].capacity();
    bySource_[s].resize(l + 1, 0);
    Grew(static_cast<std::ptrdiff_t>((bySource_[s].capacity() - before) * sizeof(std::uint32_t)));
  }
  bySource_[s][l] = p + 1;
  return p;
}

StatementPlan* StatementPlans::At(std::uint32_t line, std::int32_t from) {
  if (line >= lines_.size()) return nullptr;
  // The line's statements, in the order of where they begin.
  // A line's statements are compiled from left to right: the walk goes on
  // from the last one found.
  std::uint32_t* link = &lines_[line].first;
  if (line == hintLine_ && hintPlan_ != 0 && plans_[hintPlan_ - 1].from_ < from)
    link = &plans_[hintPlan_ - 1].sibling_;
  while (*link != 0 && plans_[*link - 1].from_ < from) link = &plans_[*link - 1].sibling_;
  hintLine_ = line;
  if (*link != 0 && plans_[*link - 1].from_ == from) {
    hintPlan_ = *link;
    return &plans_[*link - 1];
  }
  if (!Room() || plans_.size() >= 0xFFFFFFFEu) return nullptr;
  // link may point into a plan, and plan pointers are handed out, so plans_ has to keep its
  // elements in place when it grows.
  StatementPlan& p = plans_.emplace_back();
  p.store_ = this;
  p.from_ = from;
  // The new plan takes over the rest of the chain before link is pointed at it, which keeps the
  // order: a statement at 20, put between 12 and 30, gets 30 as its sibling.
  p.sibling_ = *link;
  p.chunk_ = kNoChunk;
  *link = static_cast<std::uint32_t>(plans_.size());
  hintPlan_ = *link;
  Grew(static_cast<std::ptrdiff_t>(sizeof(StatementPlan)));
  return &p;
}

// Only the last plan in a chunk can hand its room back at once. Elsewhere the room counts as
// garbage until the chunk holds nothing else or Compact runs.
void StatementPlans::Drop(StatementPlan& p) {
  if (p.chunk_ == kNoChunk) return;
  Chunk& c = chunks_[p.chunk_];
  if (p.at_ + p.size_ == c.used) {
    c.used = p.at_;  // it stood last: its room is taken again
  } else {
    c.garbage += p.size_;
    garbage_ += p.size_;
  }
  if (c.used == c.garbage && p.chunk_ != current_) {
    // Nothing lives there any more.
    garbage_ -= c.garbage;
    chunkBytes_ -= c.size;
    // The slot is emptied and not erased, as other plans refer to their chunks by index.
    c = Chunk();
  }
  p.chunk_ = kNoChunk;
  p.at_ = 0;
}

// Reserves n bytes behind the plan's records by advancing the chunk's used. The caller has to fill
// them and add n to size_ before anything else is placed, since at_ + size_ does not cover them
// until then.
void StatementPlans::MakeRoom(StatementPlan& p, std::size_t n) {
  if (p.chunk_ != kNoChunk && p.at_ + p.size_ == chunks_[p.chunk_].used) {
    // It stands last in its chunk: its dead records close up, and it grows in place where there is room.
    Chunk& c = chunks_[p.chunk_];
    // Closing up waits until it pays: 120 dead of 200 bytes are squeezed out, 50 dead of 90 are
    // left alone.
    if (p.dead_ > p.size_ / 2 && p.dead_ > 64) {
      std::uint8_t* base = p.Bytes();
      size_t w = 0;
      for (size_t r = 0; r < p.size_;) {
        const StatementPlan::Record rec = p.RecordAt(r);
        const size_t len = rec.End() - r;
        if (rec.kind != kDead) {
          if (w != r) std::memmove(base + w, base + r, len);
          w += len;
        }
        r += len;
      }
      p.size_ = static_cast<std::uint32_t>(w);
      c.used = p.at_ + p.size_;
      Moved(p);
    }
    if (c.used + n <= c.size) {
      c.used += static_cast<std::uint32_t>(n);
      return;
    }
  }
  // The plan's live records move behind the last ones, with room for n more.
  if (garbage_ > (std::size_t{1} << 20) && garbage_ > chunkBytes_ / 2) Compact();
  size_t live = 0;
  for (size_t r = 0; r < p.size_; r = p.RecordAt(r).End())
    if (p.Bytes()[r] != kDead) live += p.RecordAt(r).End() - r;
  const std::uint32_t to = Place(live + n);
  // Taken after Place, which may append to chunks_ and so move its entries.
  Chunk& c = chunks_[to];
  std::uint8_t* out = c.bytes.get() + c.used;
  size_t w = 0;
  for (size_t r = 0; r < p.size_;) {
    const StatementPlan::Record rec = p.RecordAt(r);
    const size_t len = rec.End() - r;
    if (rec.kind != kDead) {
      std::memcpy(out + w, p.Bytes() + r, len);
      w += len;
    }
    r += len;
  }
  const std::uint32_t at = c.used;
  // Advanced before Drop: after a Compact the plan can stand last in this same chunk, and Drop
  // would then set used back to the old start and give the new room away. Drop also has to wait
  // for the copy, as it may free the old chunk.
  c.used = at + static_cast<std::uint32_t>(w + n);
  Drop(p);
  p.chunk_ = to;
  p.at_ = at;
  p.size_ = static_cast<std::uint32_t>(w);
  Moved(p);
}

// Called when no dead records are left, so the index can be rebuilt from every record. The new
// epoch voids the offsets that names noted before the move.
void StatementPlans::Moved(StatementPlan& p) {
  p.dead_ = 0;
  p.next_ = 0;
  ++epoch_;
  if (p.index_) {
    Grew(-StatementPlan::kIndexEntryBytes * static_cast<std::ptrdiff_t>(p.index_->size()));
    p.index_->clear();
    for (size_t r = 0; r < p.size_; r = p.RecordAt(r).End()) p.Index(r);
  }
}

// Only finds room; the caller advances used. A small request that does not fit the current chunk
// starts a new one and leaves the rest of the old one unfilled.
std::uint32_t StatementPlans::Place(std::size_t n) {
  // A large plan (a long line's) gets a chunk of its own with room to grow
  // to twice its size, so that it moves as seldom as a vector's items.
  const bool large = n > kChunk / 8;
  if (!large && current_ < chunks_.size()) {
    const Chunk& c = chunks_[current_];
    if (c.size > 0 && c.used + n <= c.size) return current_;
  }
  Chunk c;
  c.size = static_cast<std::uint32_t>(large ? 2 * n : kChunk);
  c.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(c.size);
  chunkBytes_ += c.size;
  chunks_.push_back(std::move(c));
  const auto at = static_cast<std::uint32_t>(chunks_.size() - 1);
  if (!large) current_ = at;
  return at;
}

void StatementPlans::Compact() {
  // Every plan's records close up in new chunks, in the order they stand.
  std::vector<StatementPlan*> order;
  order.reserve(plans_.size());
  for (StatementPlan& p : plans_)
    if (p.chunk_ != kNoChunk) order.push_back(&p);
  std::sort(order.begin(), order.end(), [](const StatementPlan* a, const StatementPlan* b) {
    return a->chunk_ != b->chunk_ ? a->chunk_ < b->chunk_ : a->at_ < b->at_;
  });
  // The old chunks have to live until the copy is done, since chunk_ and at_ refer to them until
  // each plan gets its new place. Dead records within a plan are copied along, so its own offsets
  // and index stay right.
  std::vector<Chunk> old = std::move(chunks_);
  chunks_.clear();
  current_ = kNoChunk;
  chunkBytes_ = 0;
  garbage_ = 0;
  for (StatementPlan* p : order) {
    const std::uint8_t* from = old[p->chunk_].bytes.get() + p->at_;
    const std::uint32_t to = Place(p->size_);
    Chunk& c = chunks_[to];
    if (p->size_ > 0) std::memcpy(c.bytes.get() + c.used, from, p->size_);
    p->chunk_ = to;
    p->at_ = c.used;
    c.used += p->size_;
  }
  ++epoch_;
}

// Compares addresses and lengths, not characters. Equal text at another address gets a second
// number, which costs an entry but cannot cause a wrong match.
std::int32_t StatementPlans::ModeId(const KeptMode& m) {
  std::vector<std::int32_t>& ids = modeIds_[m.pattern.data()];
  for (const std::int32_t id : ids) {
    const KeptMode& k = modes_[static_cast<size_t>(id)];
    if (k.name.data() == m.name.data() && k.name.size() == m.name.size() && k.pattern.size() == m.pattern.size() &&
        k.opcode.data() == m.opcode.data() && k.opcode.size() == m.opcode.size())
      return id;
  }
  modes_.push_back(m);
  ids.push_back(static_cast<std::int32_t>(modes_.size() - 1));
  return ids.back();
}

// copies_ holds a reference, so the address cannot pass to another operator while copyIds_ uses it
// as a key.
std::int32_t StatementPlans::CopyId(const std::shared_ptr<UserOperator>& op) {
  if (auto it = copyIds_.find(op.get()); it != copyIds_.end()) return it->second;
  copies_.push_back(op);
  Grew(static_cast<std::ptrdiff_t>(sizeof(UserOperator) + 64));
  return copyIds_[op.get()] = static_cast<std::int32_t>(copies_.size() - 1);
}

// tree + 1 and len are packed into one 64-bit step of the hash: tree 0 with len 5 gives
// 0x100000005. Lists of equal hash are then compared in full, so a collision only costs time.
std::uint32_t StatementPlans::CandsId(const std::vector<NameCand>& cands) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (const NameCand& c : cands) h = (h ^ (static_cast<std::uint64_t>(c.tree + 1) << 32 | static_cast<std::uint32_t>(c.len))) * 0x100000001B3ull;
  const auto range = candsIds_.equal_range(h);
  for (auto it = range.first; it != range.second; ++it) {
    const std::vector<NameCand>& k = cands_[it->second];
    if (k.size() == cands.size() &&
        std::equal(k.begin(), k.end(), cands.begin(),
                   [](const NameCand& a, const NameCand& b) { return a.tree == b.tree && a.len == b.len; }))
      return it->second;
  }
  cands_.push_back(cands);
  Grew(static_cast<std::ptrdiff_t>(cands.size() * sizeof(NameCand) + 96));
  const auto id = static_cast<std::uint32_t>(cands_.size() - 1);
  candsIds_.emplace(h, id);
  return id;
}

void StatementPlans::Release() {
  hintLine_ = kNoLine;
  hintPlan_ = 0;
  bySource_.clear();
  lines_.clear();
  buckets_.clear();
  chars_.clear();
  plans_.clear();
  chunks_.clear();
  current_ = kNoChunk;
  chunkBytes_ = 0;
  garbage_ = 0;
  // Advanced and not set back to 0, so that names read earlier do not match the epoch and Update
  // passes over them.
  ++epoch_;
  modes_.clear();
  modeIds_.clear();
  copies_.clear();
  copyIds_.clear();
  cands_.clear();
  candsIds_.clear();
  bytes_ = 0;
}

}  // namespace kl
