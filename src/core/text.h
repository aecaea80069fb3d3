// Text helpers shared by every layer. Texts are 16-bit character strings
// (std::u16string); case folding is ASCII-only so results never depend on
// the locale, and keys compare by plain 16-bit code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kl {

using Text = std::u16string;
using TextView = std::u16string_view;

inline constexpr char16_t kCR = 13;
inline constexpr char16_t kLF = 10;
inline constexpr char16_t kQuote = 34;
// Line end used in every message and dump text.
inline constexpr TextView kCRLF = u"\r\n";

constexpr char16_t UpperAscii(char16_t c) {
  return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}
constexpr char16_t LowerAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}
constexpr bool IsAsciiLetter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
constexpr bool IsAsciiDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

Text UpperAscii(TextView s);
Text LowerAscii(TextView s);
void UpperAsciiInPlace(Text& s);
// EqualsNoCase(s, upper) where upper has no lower-case letters: only s is folded.
inline bool EqualsUpperAscii(TextView s, TextView upper) {
  if (s.size() != upper.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (UpperAscii(s[i]) != upper[i]) return false;
  return true;
}
// a == b as one block compare: the traits' compare goes character by
// character. Equality only: the bytes of a little-endian text do not order
// as its 16-bit codes do.
// Four characters a word, inline: the texts compared are mostly short, too
// short for the call of a library memcmp to pay.
inline bool SameText(TextView a, TextView b) {
  if (a.size() != b.size()) return false;
  const char16_t* p = a.data();
  const char16_t* q = b.data();
  size_t n = a.size();
  for (; n >= 4; n -= 4, p += 4, q += 4) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, p, sizeof x);
    std::memcpy(&y, q, sizeof y);
    if (x != y) return false;
  }
  if (n >= 2) {
    std::uint32_t x;
    std::uint32_t y;
    std::memcpy(&x, p, sizeof x);
    std::memcpy(&y, q, sizeof y);
    if (x != y) return false;
    n -= 2, p += 2, q += 2;
  }
  return n == 0 || *p == *q;
}
// s == literal (N counts the terminator): a compare of a constant length,
// done in a few word compares.
template <size_t N>
bool SameText(TextView s, const char16_t (&literal)[N]) {
  return s.size() == N - 1 && std::memcmp(s.data(), literal, (N - 1) * sizeof(char16_t)) == 0;
}
// Inline: the scanner and the parser compare role tokens this way all the time.
inline bool EqualsNoCase(TextView a, TextView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}
bool StartsWith(TextView s, TextView prefix);
inline bool StartsWithNoCase(TextView s, TextView prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// ASCII (or UTF-8) literal to a 16-bit text: u16 conversion of plain C strings.
Text FromUtf8(std::string_view s);
std::string ToUtf8(TextView s);
// Bytes map to characters one to one (Latin-1); used for source files and file names.
Text FromLatin1(std::string_view bytes);
// Characters back to bytes: below 256 one to one, others as UTF-8.
std::string ToLatin1(TextView s);

// The one rule for numbers written into texts: integral values as plain decimal
// digits with a leading "-" ("-0" is "0"); others with up to 15 significant digits.
Text NumText(double v);
// Upper-case hexadecimal without leading zeros (0 is "0").
Text HexText(std::uint64_t v);

}  // namespace kl
