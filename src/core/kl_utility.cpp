/*
 * Converts between tagged values, doubles, sized little-endian byte arrays and text.
 * NumericReading is the shared coercion to double: sizing, formatting and BytesToDouble fall back
 * on it, and it hands strings to TextToNumber and byte arrays to BytesToDouble. In the other
 * direction MakeBytes and LetBytes share SizedBytes, which floors a double, checks its range and
 * cuts it into bytes. TruthValue and NumberOrNull first read through an object reference with
 * Deref, while NumericReading refuses one. No state is kept between calls.
 */
#include "core/kl_utility.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>

#include "core/object.h"
#include "core/platform.h"

namespace kl {

namespace {

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";
// 2^63, the first double past the int64 range; -2^63 itself still converts, so tests against it
// are inclusive below and exclusive above.
constexpr double kTwo63 = 9223372036854775808.0;

// Appends the low `digits` nibbles of v as upper-case hex, zero-padded.
void AppendHex(Text& out, std::uint64_t v, int digits) {
  size_t at = out.size();
  out.resize(at + static_cast<size_t>(digits));
  for (int i = digits - 1; i >= 0; --i) {
    out[at + static_cast<size_t>(i)] = kHexDigits[v & 15];
    v >>= 4;
  }
}

// 2^bits; bits past the double range give infinity, which still compares
// correctly against every finite value.
double Pow2(std::int64_t bits) {
  // Byte sizes are checked per item: the common widths without a library call
  // (powers of two are exact either way).
  if (bits >= 0 && bits < 64) return static_cast<double>(std::uint64_t{1} << bits);
  // The cap keeps the cast to int in range, since 8 * size can exceed it; 2^1024 is already
  // infinite, so nothing is lost.
  return std::ldexp(1.0, bits > 2000 ? 2000 : static_cast<int>(bits));
}

int HexDigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  c = UpperAscii(c);
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// A half of an address key, read up to its first character that is no hex digit.
double ReadHexHalf(TextView half) {
  // An empty half, or one that starts with another character, reads as 0; "00001G" reads as 1.
  std::uint32_t v = 0;
  for (char16_t c : half) {
    int d = HexDigitValue(c);
    if (d < 0) break;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t';
}

// Bytes of the integral value f modulo 256^size, least significant first.
[[gnu::always_inline]] inline ByteArray IntegralBytes(std::int32_t size, double f) {
  const auto n = static_cast<size_t>(size);
  if (f >= -kTwo63 && f < kTwo63) {
    // Exact two's complement; bytes beyond the eighth repeat the sign.
    const auto u = static_cast<std::uint64_t>(static_cast<std::int64_t>(f));
    // With size 2, -2 becomes the word FFFFFFFFFFFFFFFE and is cut to FE FF.
    if (n <= 8) return ByteArray::LowBytes(u, n);
    ByteArray out(n, 0);
    const std::uint8_t fill = f < 0 ? 0xFF : 0x00;
    for (size_t i = 0; i < n; ++i) out[i] = i < 8 ? static_cast<std::uint8_t>(u >> (8 * i)) : fill;
    return out;
  }
  // Beyond 64 bits: peel bytes of the magnitude (fmod and scaling by 256 are
  // exact), then negate in two's complement when f is negative.
  ByteArray out(n, 0);
  double m = std::fabs(f);
  // Stopping after n bytes drops the higher ones, which is the modulo. For f = -2^64 and size 9
  // the magnitude is eight 00 bytes and 01; the negation below turns that into eight 00 bytes and
  // FF.
  for (size_t i = 0; i < n && m > 0; ++i) {
    out[i] = static_cast<std::uint8_t>(std::fmod(m, 256.0));
    m = std::floor(m / 256.0);
  }
  if (f < 0) {
    unsigned carry = 1;
    for (size_t i = 0; i < n; ++i) {
      unsigned b = static_cast<std::uint8_t>(~out[i]) + carry;
      out[i] = static_cast<std::uint8_t>(b);
      carry = b >> 8;
    }
  }
  return out;
}

// The flags are alternatives: one matching range is enough. For size 1, FitUnsigned takes 0..255,
// FitNegative -256..-1 and FitSigned -128..127. Expects f already floored, or 255.5 would pass as
// unsigned.
[[gnu::always_inline]] inline bool Fits(std::int32_t size, double f, std::int32_t flags) {
  const std::int64_t bits = 8 * static_cast<std::int64_t>(size);
  if ((flags & FitUnsigned) && f >= 0 && f < Pow2(bits)) return true;
  if ((flags & FitNegative) && f < 0 && f >= -Pow2(bits)) return true;
  if (flags & FitSigned) {
    const double half = Pow2(bits - 1);
    if (f >= -half && f < half) return true;
  }
  return false;
}

// Size in bytes of a value; `unknown` is returned for Empty and Null only. Kinds without a numeric
// reading give -1.
std::int32_t SizeOf(const Datum& v, std::int32_t unknown) {
  switch (v.kind()) {
    case DatumKind::Empty:
    case DatumKind::Null:
      return unknown;
    case DatumKind::ErrorBytes: {
      // The count is stored negated, so -5 means five bytes. Widened first, because the lowest
      // int32 has no positive counterpart.
      const std::int64_t n = -static_cast<std::int64_t>(v.errorBytes());
      return n > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                          : static_cast<std::int32_t>(n);
    }
    case DatumKind::Bytes:
      return static_cast<std::int32_t>(v.bytes().size());
    case DatumKind::String: {
      const size_t n = v.text().size();
      return n > static_cast<size_t>(std::numeric_limits<std::int32_t>::max())
                 ? std::numeric_limits<std::int32_t>::max()
                 : static_cast<std::int32_t>(n);
    }
    default:
      break;
  }
  double x = 0;
  if (!NumericReading(v, x) || std::isnan(x)) return -1;
  // Any negative number, minus infinity included, counts as one byte. Zero and fractions below 1
  // do too, by the test further down.
  if (x < 0) return 1;
  if (std::isinf(x)) return -1;
  if (x < 1) return 1;
  // 2^(e-1) <= x < 2^e, so x < 256^k exactly when 8k >= e.
  int e = 0;
  std::frexp(x, &e);
  // Rounds the bit count up to whole bytes: 255 has e = 8 and gives 1, 256 has e = 9 and gives 2.
  return (e + 7) / 8;
}

}  // namespace

Text TypeName(const Datum& v) {
  // In the order of DatumKind; object references name their class.
  static constexpr TextView kNames[] = {u"Empty", u"Null",    u"Double", u"Byte()",  u"String",
                                        u"Long",  u"Integer", u"Byte",   u"Boolean", u"Error"};
  // The kind is used as an index, so a kind added before Object needs its name at the same place
  // in the table.
  static_assert(std::size(kNames) == static_cast<size_t>(DatumKind::Object));
  const auto k = static_cast<size_t>(v.kind());
  if (k < std::size(kNames)) return Text(kNames[k]);
  // A lapsed weak reference locks to null and is therefore named Nothing, like an absent object.
  const ObjRef o = v.object();
  return o ? Text(o->ClassName()) : Text(u"Nothing");
}

Text FormatDatum(const Datum& v) {
  Text r;
  switch (v.kind()) {
    case DatumKind::Null:
      return u"Undef";
    case DatumKind::Bytes: {
      const ByteArray& b = v.bytes();
      // Two and four bytes are shown as one number, most significant byte first: 34 12 prints as
      // "Word: $1234". Other lengths are listed in storage order.
      if (b.size() == 2) {
        r = u"Word: $";
        AppendHex(r, static_cast<std::uint64_t>(b[1]) << 8 | b[0], 4);
      } else if (b.size() == 4) {
        r = u"Dword: $";
        AppendHex(r,
                  static_cast<std::uint64_t>(b[3]) << 24 | static_cast<std::uint64_t>(b[2]) << 16 |
                      static_cast<std::uint64_t>(b[1]) << 8 | b[0],
                  8);
      } else {
        r = u"Byte(s):$ ";
        r.reserve(r.size() + 3 * b.size());
        for (size_t i = 0; i < b.size(); ++i) {
          if (i) r += u' ';
          AppendHex(r, b[i], 2);
        }
      }
      return r;
    }
    case DatumKind::Byte:
      return u"Byte " + NumText(v.byte());
    case DatumKind::String:
      return u"String " + v.text();
    case DatumKind::Number:
    case DatumKind::ErrorBytes:
    case DatumKind::Integer:
    case DatumKind::Boolean: {
      double x = 0;
      // Cannot fail for these four kinds, so the result needs no test.
      NumericReading(v, x);
      return TypeName(v) + u' ' + NumText(x);
    }
    case DatumKind::Error:
      return TypeName(v) + u' ' + NumText(v.errorNumber());
    case DatumKind::Empty:
      return u"Empty ";
    case DatumKind::Object:
    case DatumKind::WeakObject:
      break;
  }
  return TypeName(v) + u" ???";
}

namespace {

// The bytes of MakeBytes; false where it gives Null.
[[gnu::always_inline]] inline bool SizedBytes(std::int32_t size, double value, std::int32_t flags,
                                              ByteArray& out) {
  if (size < 1 || !std::isfinite(value)) return false;
  // Floored before the range check: 255.9 fits one unsigned byte as 255, and -0.5 becomes -1. With
  // flags 0 there is no check and the value wraps, so 300 in one byte gives 2C.
  const double f = std::floor(value);
  if (flags != 0 && !Fits(size, f, flags)) return false;
  out = IntegralBytes(size, f);
  return true;
}

}  // namespace

Datum MakeBytes(std::int32_t size, double value, std::int32_t flags) {
  ByteArray b;
  if (!SizedBytes(size, value, flags, b)) return Datum::Null();
  return Datum::Bytes(std::move(b));
}

// Same result as MakeBytes, written into an existing value; SetBytes builds the bytes in place
// when `out` holds a plain kind.
void LetBytes(Datum& out, std::int32_t size, double value, std::int32_t flags) {
  ByteArray b;
  if (SizedBytes(size, value, flags, b)) {
    out.SetBytes(std::move(b));
  } else {
    out = Datum::Null();
  }
}

// Bytes are read as unsigned, so a -1 stored in one byte comes back as 255. Above 2^53 the result
// may be rounded. Bytes must be handled here and not passed on, because NumericReading calls back
// for them.
double BytesToDouble(const Datum& v) {
  if (v.IsBytes()) {
    const ByteArray& b = v.bytes();
    double r = 0;
    for (size_t i = b.size(); i > 0; --i) r = r * 256 + b[i - 1];
    return r;
  }
  double r = 0;
  return NumericReading(v, r) ? r : 0;
}

std::int32_t DatumSize(const Datum& v) {
  return SizeOf(v, -1);
}

// Differs from DatumSize for Empty and Null only; an unsizable value such as an Error still gives
// -1.
std::int32_t DatumSizeOrZero(const Datum& v) {
  return SizeOf(v, 0);
}

Text FastHex(double adrs) {
  // Infinity and NaN have no low 48 bits either.
  if (!(adrs >= 0) || std::isinf(adrs)) {
    MsgBox(u"Bad fast hex");
    return Text();
  }
  // Keys keep the low 48 bits; fmod is exact, so even huge addresses wrap correctly.
  const double low = std::fmod(std::floor(adrs), 281474976710656.0);
  Text r;
  AppendHex(r, static_cast<std::uint64_t>(low), 12);
  return r;
}

double FastUnhex(TextView key) {
  if (key.size() != 12) {
    MsgBox(u"Bad string for fast unhex");
    return 0;
  }
  // Each half holds 24 bits, so the upper one is scaled by 2^24: "000001000002" gives 16777218. A
  // bad digit cuts short its own half only.
  return ReadHexHalf(key.substr(0, 6)) * 16777216.0 + ReadHexHalf(key.substr(6));
}

// Gives -1 for true, 0 for false and 1 for the kinds not listed, Boolean, Integer and Null among
// them. Callers must compare with -1 or 0 and not test for nonzero.
double TruthValue(const Datum& v) {
  // Keeps the value read through the reference alive while d points at it.
  Datum held;
  const Datum* d = &v;
  if (v.IsObject()) {
    held = Deref(v);
    d = &held;
  }
  switch (d->kind()) {
    case DatumKind::Bytes:
      for (std::uint8_t b : d->bytes())
        if (b) return -1;
      return 0;
    case DatumKind::Number:
      return d->number() != 0 ? -1 : 0;
    case DatumKind::String: {
      double x = 0;
      if (TextToNumber(d->text(), x)) return x != 0 ? -1 : 0;
      // Text that is no number is true unless empty: "abc" and a lone blank give -1, "0" gives 0.
      return d->text().empty() ? 0 : -1;
    }
    default:
      return 1;
  }
}

Datum NumberOrNull(const Datum& v) {
  Datum held;
  const Datum* d = &v;
  if (v.IsObject()) {
    held = Deref(v);
    d = &held;
  }
  if (d->IsBytes()) return Datum::Number(BytesToDouble(*d));
  if (d->IsNumber()) return *d;
  // No coercion here: the text "12" and an Integer give Null as well.
  return Datum::Null();
}

// On false, `out` is left as it was. Empty reads as 0, but Null, Error and object references have
// no reading.
bool NumericReading(const Datum& v, double& out) {
  switch (v.kind()) {
    case DatumKind::Number:
      out = v.number();
      return true;
    case DatumKind::Bytes:
      out = BytesToDouble(v);
      return true;
    case DatumKind::ErrorBytes:
      out = v.errorBytes();
      return true;
    case DatumKind::Integer:
      out = v.int16();
      return true;
    case DatumKind::Byte:
      out = v.byte();
      return true;
    case DatumKind::Boolean:
      out = v.truth();
      return true;
    case DatumKind::Empty:
      out = 0;
      return true;
    case DatumKind::String:
      return TextToNumber(v.text(), out);
    default:
      return false;
  }
}

bool TextToNumber(TextView t, double& out) {
  size_t b = 0, e = t.size();
  while (b < e && IsBlank(t[b])) ++b;
  while (e > b && IsBlank(t[e - 1])) --e;
  if (b == e) return false;
  bool negative = false;
  if (t[b] == u'+' || t[b] == u'-') {
    negative = t[b] == u'-';
    ++b;
  }
  // More than two characters are required, so a bare "&H" falls through and fails for want of a
  // mantissa digit. "-&H10" gives -16.
  if (e - b > 2 && t[b] == u'&' && UpperAscii(t[b + 1]) == u'H') {
    double r = 0;
    for (size_t i = b + 2; i < e; ++i) {
      const int d = HexDigitValue(t[i]);
      if (d < 0) return false;
      r = r * 16 + d;
    }
    out = negative ? -r : r;
    return true;
  }
  // digits [. digits] [e [sign] digits], with at least one mantissa digit.
  size_t i = b;
  auto skipDigits = [&] {
    const size_t from = i;
    while (i < e && IsAsciiDigit(t[i])) ++i;
    return i - from;
  };
  // Digits on both sides of the point are counted together, so "5." and ".5" pass and "." does
  // not.
  size_t mantissa = skipDigits();
  if (i < e && t[i] == u'.') {
    ++i;
    mantissa += skipDigits();
  }
  if (mantissa == 0) return false;
  if (i < e && (t[i] == u'e' || t[i] == u'E')) {
    ++i;
    if (i < e && (t[i] == u'+' || t[i] == u'-')) ++i;
    if (skipDigits() == 0) return false;
  }
  if (i != e) return false;
  // Only ASCII characters got past the checks above, so narrowing loses nothing. The sign is left
  // out because from_chars rejects a leading plus.
  std::string ascii(e - b, '\0');
  for (size_t k = b; k < e; ++k) ascii[k - b] = static_cast<char>(t[k]);
  double r = 0;
  const auto res = std::from_chars(ascii.data(), ascii.data() + ascii.size(), r);
  // A number outside the double range, such as "1e999", is refused and does not become infinity.
  if (res.ec != std::errc() || res.ptr != ascii.data() + ascii.size()) return false;
  out = negative ? -r : r;
  return true;
}

// Follows one reference only. An object without a value, or Nothing, comes back as the reference
// itself, so callers must still expect an object.
Datum Deref(const Datum& v) {
  if (!v.IsObject()) return v;
  // An owning reference is read through without a reference of its own.
  if (v.kind() == DatumKind::Object) {
    const Object* o = v.objectPtr();
    if (o && o->HasValue()) return o->GetValue();
    return v;
  }
  // A weak reference does not keep its object alive, so the lock is held across both calls.
  const ObjRef o = v.object();
  if (o && o->HasValue()) return o->GetValue();
  return v;
}

}  // namespace kl
