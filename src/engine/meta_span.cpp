/*
 * Builds a growing run of bytes from Datum items: Add checks the requested part of an item, makes
 * room and has CopyIn write it at the end, while Item and SetItem reach bytes already added. A
 * nonzero fakeSize means counting only: Add advances used_ without storing, reads give 0 and
 * writes are ignored. Release leaves used_ at -1, which makes Add refuse and puts every index out
 * of range.
 */
#include "engine/meta_span.h"

#include <cstring>
#include <limits>
#include <new>

#include "core/kl_utility.h"
#include "core/platform.h"

namespace kl {

namespace {

constexpr std::int64_t kMaxSpan = std::numeric_limits<std::int32_t>::max();

// Characters of a text item become bytes one to one (Latin-1); others are '?'.
std::uint8_t CharByte(char16_t c) {
  return c < 256 ? static_cast<std::uint8_t>(c) : std::uint8_t{63};
}

}  // namespace

void MetaSpan::Release() {
  buffer_.reset();
  capacity_ = 0;
  used_ = -1;
}

std::uint8_t MetaSpan::Item(std::int32_t index) const {
  if (fakeSize != 0) return 0;
  if (index < 0 || index >= used_) {
    MsgBox(u"Bad span index");
    return 0;
  }
  return buffer_[static_cast<size_t>(index)];
}

void MetaSpan::SetItem(std::int32_t index, std::uint8_t b) {
  if (fakeSize != 0) return;
  if (index < 0 || index >= used_) {
    MsgBox(u"Bad span index");
    return;
  }
  buffer_[static_cast<size_t>(index)] = b;
}

// Checks nothing itself: Add has already made sure that begn and leng lie within v and that the
// buffer has room for at + leng bytes. For ErrorBytes begn plays no part.
void MetaSpan::CopyIn(std::int32_t at, const Datum& v, std::int32_t begn, std::int32_t leng,
                      std::uint8_t badVal) {
  std::uint8_t* dst = buffer_.get() + at;
  const auto len = static_cast<size_t>(leng);
  switch (v.kind()) {
    case DatumKind::Bytes:
      std::memcpy(dst, v.bytes().data() + begn, len);
      break;
    case DatumKind::ErrorBytes:
      std::memset(dst, badVal, len);
      break;
    case DatumKind::String: {
      const char16_t* src = v.text().data() + begn;
      for (size_t j = 0; j < len; ++j) dst[j] = CharByte(src[j]);
      break;
    }
    default:
      break;
  }
}

// Returns the new length, -1 for a bad item or range, or -2 when there is no room; a failure
// leaves the span as it was. A negative leng takes the rest of the item: with used_ 10, five
// bytes, begn 2 and leng -1, leng becomes 3 and 13 is returned.
std::int32_t MetaSpan::Add(const Datum& v, std::int32_t begn, std::int32_t leng, std::uint8_t badVal) {
  if (used_ < 0 || fakeSize < 0) {
    MsgBox(u"This span corrupt!");
    return -1;
  }
  std::int64_t n = 0;
  switch (v.kind()) {
    case DatumKind::Bytes:
      n = static_cast<std::int64_t>(v.bytes().size());
      break;
    case DatumKind::String:
      n = static_cast<std::int64_t>(v.text().size());
      break;
    case DatumKind::ErrorBytes:
      n = v.errorBytes();
      break;
    case DatumKind::Null:
    case DatumKind::Empty:
      MsgBox(u"Adding nothing to span");
      return used_;
    default:
      MsgBox(u"Don't know how to add " + TypeName(v) + u" to span");
      return -1;
  }
  // A zero-length item fails here too, as begn 0 is not below n. The sum is 64-bit so that it
  // cannot wrap.
  if (begn < 0 || begn >= n || std::int64_t{begn} + leng > n) {
    MsgBox(u"Bad span add begin");
    return -1;
  }
  if (leng == 0) return used_;
  if (leng < 0) leng = static_cast<std::int32_t>(n - begn);

  const std::int64_t need = std::int64_t{used_} + leng;
  if (need > kMaxSpan) {
    MsgBox(u"ReDim failed in span");
    return -2;
  }
  if (fakeSize != 0) {
    used_ = static_cast<std::int32_t>(need);
    std::int64_t fake = fakeSize;
    while (fake < used_) fake = Grown(fake);
    fakeSize = static_cast<std::int32_t>(fake < kMaxSpan ? fake : kMaxSpan);
    return used_;
  }
  if (capacity_ < need) {
    std::int64_t cap = capacity_ < 64 ? 32 : capacity_;
    do {
      cap = Grown(cap);
    } while (cap < need);
    if (cap > kMaxSpan) cap = kMaxSpan;
    // The old buffer stays until the new one is filled, so a failed allocation loses no bytes.
    std::unique_ptr<std::uint8_t[]> grown(new (std::nothrow) std::uint8_t[static_cast<size_t>(cap)]);
    if (!grown) {
      MsgBox(u"ReDim failed in span");
      return -2;
    }
    if (used_ > 0) std::memcpy(grown.get(), buffer_.get(), static_cast<size_t>(used_));
    buffer_ = std::move(grown);
    capacity_ = static_cast<std::int32_t>(cap);
  }
  CopyIn(used_, v, begn, leng, badVal);
  used_ = static_cast<std::int32_t>(need);
  return used_;
}

}  // namespace kl
