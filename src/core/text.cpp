/*
 * Converts texts between 16-bit characters, UTF-8 and single bytes, folds ASCII case, and writes
 * numbers as decimal or hexadecimal text. No function keeps state between calls; UpperAsciiInPlace
 * alone changes its argument, and the copying UpperAscii is built on it. ToLatin1 turns to ToUtf8
 * for characters that do not fit a byte, and NumText widens its printf output through FromUtf8.
 */
#include "core/text.h"

#include <cmath>
#include <cstdio>

namespace kl {

Text UpperAscii(TextView s) {
  Text r(s);
  UpperAsciiInPlace(r);
  return r;
}

Text LowerAscii(TextView s) {
  Text r(s);
  for (auto& c : r) c = LowerAscii(c);
  return r;
}

void UpperAsciiInPlace(Text& s) {
  for (auto& c : s) c = UpperAscii(c);
}

bool StartsWith(TextView s, TextView prefix) {
  // substr cuts the count to what s holds, so a text shorter than prefix just compares unequal.
  return s.substr(0, prefix.size()) == prefix;
}

Text FromUtf8(std::string_view s) {
  Text r;
  // Enough for any input: up to three bytes give one 16-bit character, four bytes give two.
  r.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    size_t n;
    // The top bits of the first byte choose the length. A sequence cut off by the end of s fails
    // its length test and falls to the stray-byte branch.
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c >> 5) == 6 && i + 1 < s.size()) {
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      n = 2;
    } else if ((c >> 4) == 14 && i + 2 < s.size()) {
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
      n = 3;
    } else if ((c >> 3) == 30 && i + 3 < s.size()) {
      cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
           ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
      n = 4;
    } else {
      cp = c;  // stray byte: keep it as Latin-1
      n = 1;
    }
    if (cp >= 0x10000) {
      // Split into a surrogate pair: 1F600 less 10000 is F600, whose upper bits 3D give D83D and
      // lower ten bits 200 give DE00.
      cp -= 0x10000;
      r.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      r.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      r.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return r;
}

std::string ToUtf8(TextView s) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    // Joins a surrogate pair into one code point. An unpaired half stays as it is and takes the
    // three-byte form below.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      r.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      r.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      r.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      r.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      r.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      r.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      r.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      r.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      r.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      r.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return r;
}

Text FromLatin1(std::string_view bytes) {
  Text r(bytes.size(), u'\0');
  for (size_t i = 0; i < bytes.size(); ++i) r[i] = static_cast<unsigned char>(bytes[i]);
  return r;
}

std::string ToLatin1(TextView s) {
  std::string r;
  r.reserve(s.size());
  for (char16_t c : s) {
    // E9 stays one byte; 20AC becomes the three bytes E2 82 AC.
    if (c < 256)
      r.push_back(static_cast<char>(c));
    else
      r += ToUtf8(TextView(&c, 1));
  }
  return r;
}

Text NumText(double v) {
  if (std::isnan(v)) return u"NaN";
  if (std::isinf(v)) return v < 0 ? u"-Infinity" : u"Infinity";
  // Tested before the cast to long long below, which is undefined for a double out of that type's
  // range.
  if (v == std::floor(v) && std::fabs(v) >= 1e18) {
    // Whole numbers beyond a 64-bit integer's reach: every digit too (printf
    // writes a double's exact value; the largest has 309 digits).
    char big[320];
    std::snprintf(big, sizeof big, "%.0f", v);
    return FromUtf8(big);
  }
  if (v == std::floor(v)) {
    // Whole numbers, the usual case (line numbers, counts), digit by digit.
    const long long n = static_cast<long long>(v);  // -0.0 becomes 0
    unsigned long long u =
        n < 0 ? 0ull - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
    // Below 1e18 there are at most 18 digits and a sign. They fill from the right: -42 writes 2,
    // 4, then the minus.
    char16_t digits[20];
    char16_t* at = digits + 20;
    // The test comes last so that zero still yields one digit.
    do {
      *--at = static_cast<char16_t>(u'0' + u % 10);
      u /= 10;
    } while (u);
    if (n < 0) *--at = u'-';
    return Text(at, static_cast<size_t>(digits + 20 - at));
  }
  char buf[64];
  // Fifteen digits hide binary rounding: 0.1 + 0.2 is written as 0.3.
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return FromUtf8(buf);
}

Text HexText(std::uint64_t v) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  if (v == 0) return u"0";
  // Sixteen digits hold 64 bits. The lowest comes first: 1A3 is stored as 3, A, 1 and read back in
  // reverse.
  char16_t buf[16];
  int n = 0;
  while (v) {
    buf[n++] = kDigits[v & 15];
    v >>= 4;
  }
  Text r;
  r.reserve(static_cast<size_t>(n));
  while (n) r.push_back(buf[--n]);
  return r;
}

}  // namespace kl
