// The tagged value of the whole system. Every value the engine computes,
// stores or emits is a Datum: a value type, copied on assignment. Object
// references inside it are shared (std::shared_ptr), or weak where the
// reference points back up a tree (see docs/ARCHITECTURE.md).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <variant>

#include "core/text.h"

namespace kl {

// Fixed type names of the two 16-bit kinds: a 16-bit integer (register numbers,
// boxed settings) and a truth value (-1 true, 0 false). Methods that succeed
// return True; callers test for exactly True.
using Int16 = std::int16_t;
using Truth = std::int16_t;
inline constexpr Truth True = -1;
inline constexpr Truth False = 0;
constexpr Truth ToTruth(bool b) {
  return b ? True : False;
}

class Object;
const Text& EmptyText();  // object.cpp
using ObjRef = std::shared_ptr<Object>;
using WeakObjRef = std::weak_ptr<Object>;

// Bytes of a sized number, least significant first. Storage is 0-based; the
// 1-based element numbers of the design are an access convention (element i is
// operator[](i - 1) or at1(i)). Short arrays live inline, without allocation.
class ByteArray {
 public:
  ByteArray() noexcept = default;
  explicit ByteArray(size_t n, std::uint8_t fill = 0) { assign(n, fill); }
  ByteArray(const std::uint8_t* p, size_t n) { assign(p, n); }
  ByteArray(std::initializer_list<std::uint8_t> il) { assign(il.begin(), il.size()); }
  ByteArray(const ByteArray& o) { assign(o.data(), o.size_); }
  ByteArray(ByteArray&& o) noexcept { steal(o); }
  ByteArray& operator=(const ByteArray& o) {
    if (this != &o) assign(o.data(), o.size_);
    return *this;
  }
  ByteArray& operator=(ByteArray&& o) noexcept {
    if (this != &o) {
      heap_.reset();
      steal(o);
    }
    return *this;
  }
  ~ByteArray() = default;
  // The low n bytes (n <= 8) of w, least significant first: the whole word
  // goes into the inline room at once (the room past n left zero).
  static ByteArray LowBytes(std::uint64_t w, size_t n) noexcept {
    if (n < kInline) w &= (std::uint64_t{1} << (8 * n)) - 1;
    ByteArray b;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(b.inline_, &w, kInline);
    } else {
      for (size_t i = 0; i < kInline; ++i) b.inline_[i] = static_cast<std::uint8_t>(w >> (8 * i));
    }
    b.size_ = static_cast<std::uint32_t>(n);
    return b;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::uint8_t* data() const { return heap_ ? heap_.get() : inline_; }
  std::uint8_t* data() { return heap_ ? heap_.get() : inline_; }
  std::uint8_t operator[](size_t i) const { return data()[i]; }
  std::uint8_t& operator[](size_t i) { return data()[i]; }
  // 1-based element access of the design.
  std::uint8_t at1(size_t element) const { return data()[element - 1]; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + size_; }

  void assign(size_t n, std::uint8_t fill) {
    reserve(n);
    std::memset(data(), fill, n);
    size_ = static_cast<std::uint32_t>(n);
  }
  void assign(const std::uint8_t* p, size_t n) {
    reserve(n);
    if (n) std::memmove(data(), p, n);
    size_ = static_cast<std::uint32_t>(n);
  }
  void push_back(std::uint8_t b) {
    if (size_ == capacity()) reserve(size_ * 2 + 1);
    data()[size_++] = b;
  }
  void resize(size_t n, std::uint8_t fill = 0) {
    reserve(n);
    if (n > size_) std::memset(data() + size_, fill, n - size_);
    size_ = static_cast<std::uint32_t>(n);
  }
  size_t capacity() const { return heap_ ? cap_ : kInline; }
  void reserve(size_t n) {
    if (n <= capacity()) return;
    std::unique_ptr<std::uint8_t[]> p(new std::uint8_t[n]);
    if (size_) std::memcpy(p.get(), data(), size_);
    heap_ = std::move(p);
    cap_ = static_cast<std::uint32_t>(n);
  }
  friend bool operator==(const ByteArray& a, const ByteArray& b) {
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data(), b.data(), a.size_) == 0);
  }

 private:
  static constexpr size_t kInline = 8;
  void steal(ByteArray& o) noexcept {
    size_ = o.size_;
    cap_ = o.cap_;
    if (o.heap_) {
      heap_ = std::move(o.heap_);
    } else {
      std::memcpy(inline_, o.inline_, kInline);
    }
    o.size_ = 0;
    o.cap_ = 0;
  }
  std::unique_ptr<std::uint8_t[]> heap_;
  std::uint32_t size_ = 0;
  std::uint32_t cap_ = 0;
  std::uint8_t inline_[kInline] = {};
};

// Kinds of a Datum. Nothing (the absent object), Null (undefined) and Empty
// (no value at all) are three distinct states: Nothing is an Object reference
// that refers to no object.
enum class DatumKind : std::uint8_t {
  Empty,
  Null,
  Number,      // 64-bit float, no explicit size
  Bytes,       // sized number, least significant byte first
  String,      // 16-bit characters
  ErrorBytes,  // signed 32-bit count n of bytes not known yet ("Long")
  Integer,     // 16-bit integer
  Byte,        // 8-bit unsigned scalar ("Byte")
  Boolean,     // truth value
  Error,       // error value with a number ("Error")
  Object,      // shared object reference, or Nothing
  WeakObject,  // back-reference that never keeps its object alive
};

class Datum {
 public:
  // Values are copied, moved and dropped everywhere: the plain kinds and
  // object references take the inline paths, the others a switch.
  Datum() noexcept : s_{} {}  // Empty
  Datum(const Datum& o) {
    if (!HasMember(o.kind_)) {
      std::construct_at(&s_, o.s_);
      kind_ = o.kind_;
    } else {
      CopyFrom(o);
    }
  }
  Datum(Datum&& o) noexcept {
    if (!HasMember(o.kind_)) {
      std::construct_at(&s_, o.s_);
      kind_ = o.kind_;
    } else if (o.kind_ == DatumKind::Object) {
      std::construct_at(&obj_, std::move(o.obj_));
      kind_ = DatumKind::Object;
    } else {
      MoveFrom(o);
    }
  }
  // Assignment keeps the room of a value of the same kind (a text's box, a
  // byte array's heap); a moved-from value keeps its kind, empty.
  Datum& operator=(const Datum& o) {
    if (!HasMember(kind_) && !HasMember(o.kind_)) {
      s_ = o.s_;
      kind_ = o.kind_;
    } else {
      CopyAssign(o);
    }
    return *this;
  }
  Datum& operator=(Datum&& o) noexcept {
    // Inlined into a caller that assigns through a pointer it has not tested
    // (As<T>(x)->value = ...), these lines would be blamed for that pointer.
    _Pragma("GCC diagnostic push");
    _Pragma("GCC diagnostic ignored \"-Wnull-dereference\"");
    if (HasMember(kind_)) {
      MoveAssign(o);
    } else if (!HasMember(o.kind_)) {
      s_ = o.s_;
      kind_ = o.kind_;
    } else if (o.kind_ == DatumKind::Object) {
      std::construct_at(&obj_, std::move(o.obj_));
      kind_ = DatumKind::Object;
    } else {
      MoveAssign(o);
    }
    _Pragma("GCC diagnostic pop");
    return *this;
  }
  ~Datum() {
    if (HasMember(kind_)) Destroy();
  }

  static Datum Empty() { return Datum(); }
  static Datum Null() { return Scalar(DatumKind::Null, {}); }
  static Datum Number(double v) { return Scalar(DatumKind::Number, {.d = v}); }
  static Datum Bytes(ByteArray b) { return Datum(std::move(b)); }
  static Datum FromText(Text t) { return Datum(std::move(t)); }
  // A text without characters: made in place, it takes no box.
  static Datum EmptyString() noexcept { return Datum(BoxedText()); }
  static Datum ErrorBytes(std::int32_t n) { return Scalar(DatumKind::ErrorBytes, {.n = n}); }
  static Datum Integer(Int16 v) { return Scalar(DatumKind::Integer, {.i = v}); }
  static Datum Byte(std::uint8_t v) { return Scalar(DatumKind::Byte, {.b = v}); }
  static Datum TruthValue(Truth v) { return Scalar(DatumKind::Boolean, {.i = v}); }
  static Datum Error(std::int32_t n) { return Scalar(DatumKind::Error, {.n = n}); }
  static Datum Obj(ObjRef o) { return Datum(std::move(o)); }
  static Datum Nothing() { return Datum(ObjRef()); }
  static Datum Weak(const ObjRef& o) { return Datum(WeakObjRef(o)); }

  DatumKind kind() const { return kind_; }
  bool IsEmpty() const { return kind() == DatumKind::Empty; }
  bool IsNull() const { return kind() == DatumKind::Null; }
  bool IsNumber() const { return kind() == DatumKind::Number; }
  bool IsBytes() const { return kind() == DatumKind::Bytes; }
  bool IsText() const { return kind() == DatumKind::String; }
  bool IsErrorBytes() const { return kind() == DatumKind::ErrorBytes; }
  bool IsInt16() const { return kind() == DatumKind::Integer; }
  bool IsByte() const { return kind() == DatumKind::Byte; }
  bool IsTruth() const { return kind() == DatumKind::Boolean; }
  bool IsError() const { return kind() == DatumKind::Error; }
  // An object reference of either strength, Nothing included.
  bool IsObject() const { return kind() == DatumKind::Object || kind() == DatumKind::WeakObject; }
  bool IsNothing() const { return IsObject() && !object(); }
  // A value that is not an object reference.
  bool IsPlain() const { return !IsObject(); }

  // Reading a value as another kind throws std::bad_variant_access.
  double number() const { return Expect(DatumKind::Number).s_.d; }
  const ByteArray& bytes() const { return Expect(DatumKind::Bytes).bytes_; }
  ByteArray& bytes() { return Expect(DatumKind::Bytes).bytes_; }
  const Text& text() const { return Expect(DatumKind::String).text_.get(); }
  Text& text() { return Expect(DatumKind::String).text_.get(); }
  std::int32_t errorBytes() const { return Expect(DatumKind::ErrorBytes).s_.n; }
  Int16 int16() const { return Expect(DatumKind::Integer).s_.i; }
  std::uint8_t byte() const { return Expect(DatumKind::Byte).s_.b; }
  Truth truth() const { return Expect(DatumKind::Boolean).s_.i; }
  std::int32_t errorNumber() const { return Expect(DatumKind::Error).s_.n; }
  // The referenced object (null for Nothing, a lapsed weak reference, or a plain value).
  ObjRef object() const {
    if (kind_ == DatumKind::Object) return obj_;
    if (kind_ == DatumKind::WeakObject) return weak_.lock();
    return nullptr;
  }
  // Raw pointer to the referenced object without reference-count traffic.
  [[gnu::always_inline]] Object* objectPtr() const {
    if (kind_ == DatumKind::Object) return obj_.get();
    if (kind_ == DatumKind::WeakObject) return weak_.lock().get();
    return nullptr;
  }

  // True for the kinds that carry a number: Number, Bytes, ErrorBytes, Int16, Byte, Truth.
  bool IsNumericKind() const;

  // *this = Datum::Number(v) / Datum::Obj(o), in place where the kind stays:
  // for values rewritten on every name that is read.
  // The switch between a number and an object reference stays inline.
  void SetNumber(double v) {
    if (kind_ == DatumKind::Object) {
      std::destroy_at(&obj_);
    } else if (HasMember(kind_)) {
      *this = Number(v);
      return;
    }
    s_.d = v;
    kind_ = DatumKind::Number;
  }
  // *this = Datum(). A reference is dropped inline: the evaluator's stacks
  // pop one at almost every token.
  void Clear() noexcept {
    if (kind_ == DatumKind::Object) {
      std::destroy_at(&obj_);
    } else if (HasMember(kind_)) {
      Destroy();
    }
    kind_ = DatumKind::Empty;
  }
  // *this = Datum::Bytes(std::move(b)), in place over a value without a member.
  void SetBytes(ByteArray b) noexcept {
    if (HasMember(kind_)) {
      *this = Bytes(std::move(b));
      return;
    }
    std::construct_at(&bytes_, std::move(b));
    kind_ = DatumKind::Bytes;
  }
  // *this = Datum::EmptyString(), in place over a value without a member.
  void SetEmptyText() noexcept {
    if (HasMember(kind_)) {
      *this = EmptyString();
      return;
    }
    std::construct_at(&text_);
    kind_ = DatumKind::String;
  }
  void SetObj(ObjRef o) {
    if (kind_ == DatumKind::Object) {
      obj_ = std::move(o);
    } else if (!HasMember(kind_)) {
      std::construct_at(&obj_, std::move(o));
      kind_ = DatumKind::Object;
    } else {
      *this = Obj(std::move(o));
    }
  }

 private:
  // A text is held out of line, so that every Datum stays 32 bytes: values
  // are mostly numbers, and symbols keep two of them each. Copies are deep.
  class BoxedText {
   public:
    BoxedText() noexcept = default;
    // The empty text takes no box until it is written to.
    explicit BoxedText(Text t) : p_(t.empty() ? nullptr : std::make_unique<Text>(std::move(t))) {}
    BoxedText(const BoxedText& o) : p_(o.get().empty() ? nullptr : std::make_unique<Text>(o.get())) {}
    BoxedText(BoxedText&& o) noexcept = default;
    BoxedText& operator=(const BoxedText& o) {
      if (this != &o && (p_ || !o.get().empty())) get() = o.get();
      return *this;
    }
    BoxedText& operator=(BoxedText&& o) noexcept = default;
    ~BoxedText() = default;
    // A moved-from box reads as the empty text too, as a moved-from text would.
    const Text& get() const { return p_ ? *p_ : EmptyText(); }
    Text& get() {
      if (!p_) p_ = std::make_unique<Text>();
      return *p_;
    }

   private:
    std::unique_ptr<Text> p_;
  };
  // The kinds without a member of their own to construct or destroy.
  union Plain {
    double d;
    std::int32_t n;  // ErrorBytes, Error
    Int16 i;         // Integer, Boolean
    std::uint8_t b;
  };

  static Datum Scalar(DatumKind k, Plain p) noexcept {
    Datum d;
    d.s_ = p;
    d.kind_ = k;
    return d;
  }
  explicit Datum(ByteArray b) noexcept : bytes_(std::move(b)), kind_(DatumKind::Bytes) {}
  explicit Datum(Text t) : text_(std::move(t)), kind_(DatumKind::String) {}
  explicit Datum(BoxedText t) noexcept : text_(std::move(t)), kind_(DatumKind::String) {}
  explicit Datum(ObjRef o) noexcept : obj_(std::move(o)), kind_(DatumKind::Object) {}
  explicit Datum(WeakObjRef o) noexcept : weak_(std::move(o)), kind_(DatumKind::WeakObject) {}

  // Whether the kind has a member to construct and destroy.
  static constexpr bool HasMember(DatumKind k) {
    constexpr unsigned kWithMember =
        1u << static_cast<unsigned>(DatumKind::Bytes) | 1u << static_cast<unsigned>(DatumKind::String) |
        1u << static_cast<unsigned>(DatumKind::Object) | 1u << static_cast<unsigned>(DatumKind::WeakObject);
    return (kWithMember >> static_cast<unsigned>(k)) & 1u;
  }
  const Datum& Expect(DatumKind k) const {
    if (kind_ != k) [[unlikely]]
      throw std::bad_variant_access();
    return *this;
  }
  Datum& Expect(DatumKind k) {
    if (kind_ != k) [[unlikely]]
      throw std::bad_variant_access();
    return *this;
  }
  // The kinds with a member (datum.cpp). CopyFrom and MoveFrom construct
  // the storage, which holds no member yet; Destroy ends the member's life.
  void CopyFrom(const Datum& o);
  void MoveFrom(Datum& o) noexcept;
  void CopyAssign(const Datum& o);
  void MoveAssign(Datum& o) noexcept;
  void Destroy() noexcept;
  // Their bodies, inline within datum.cpp only.
  [[gnu::always_inline]] inline void DestroyMember() noexcept;
  // o's member copied (const o) or moved (an rvalue o) into this storage,
  // which holds none; assigned over this member of the same kind.
  template <class D>
  [[gnu::always_inline]] inline void ConstructFrom(D&& o);
  template <class D>
  [[gnu::always_inline]] inline void AssignFrom(D&& o);

  union {
    Plain s_;
    ByteArray bytes_;
    BoxedText text_;
    ObjRef obj_;
    WeakObjRef weak_;
  };
  DatumKind kind_ = DatumKind::Empty;
};

static_assert(sizeof(Datum) == 32, "values stay 32 bytes");

}  // namespace kl
