#include "core/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kl {
namespace {

using namespace std::string_view_literals;

TEST(NumText, FollowsTheOneRule) {
  struct Case {
    double v;
    const char16_t* want;
  } cases[] = {
      {0, u"0"},
      {-0.0, u"0"},
      {255, u"255"},
      {-1, u"-1"},
      {65536, u"65536"},
      {2.5, u"2.5"},
      {0.1, u"0.1"},
      {-7.25, u"-7.25"},
      {1.0 / 3, u"0.333333333333333"},
      // Whole numbers in full, however large.
      {-123456789012.0, u"-123456789012"},
      {999999999999999872.0, u"999999999999999872"},
      {-999999999999999872.0, u"-999999999999999872"},
      {1e18, u"1000000000000000000"},
      {1152921504606846976.0, u"1152921504606846976"},
      {-18446744073709551616.0, u"-18446744073709551616"},
      {1e20, u"100000000000000000000"},
      {1e300, u"1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864"
              u"0437044438328838781769425232353604305756447921847867069828483872009265758037378302337947880900593689"
              u"5323497079994508111903896764088007465274278014249457925878882005684283811566947219638686545940054016"
              u"0"},
  };
  for (auto& c : cases) EXPECT_EQ(NumText(c.v), Text(c.want)) << c.v;
}

TEST(Text, AsciiCaseFoldingOnly) {
  EXPECT_EQ(UpperAscii(u"abcXYZ_\u00e9"), Text(u"ABCXYZ_\u00e9"));
  EXPECT_TRUE(EqualsNoCase(u"Scope", u"SCOPE"));
  // Folding covers only ASCII letters, so an accented letter and its capital stay different.
  EXPECT_FALSE(EqualsNoCase(u"\u00e9", u"\u00c9"));
  EXPECT_EQ(HexText(0), Text(u"0"));
  EXPECT_EQ(HexText(31), Text(u"1F"));
}

TEST(Text, Latin1RoundTrip) {
  std::string bytes;
  // Bytes from 128 up must map to the same code unit values; a sign-extended char would break the
  // check of t[255].
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  Text t = FromLatin1(bytes);
  ASSERT_EQ(t.size(), 256u);
  EXPECT_EQ(t[255], char16_t(255));
  EXPECT_EQ(ToLatin1(t), bytes);
  EXPECT_EQ(FromUtf8("caf\xc3\xa9"), Text(u"caf\u00e9"));
  EXPECT_EQ(ToUtf8(u"caf\u00e9"), "caf\xc3\xa9");
}

TEST(Text, SameTextSeesEveryCharacter) {
  // Every length the word-wise compare splits differently, a difference at
  // every position, high bytes included.
  for (size_t n = 0; n <= 11; ++n) {
    const Text a(n, u'a');
    EXPECT_TRUE(SameText(a, Text(a)));
    EXPECT_FALSE(SameText(a, a + u'a'));
    for (size_t i = 0; i < n; ++i) {
      // 0x0161 has the same low byte as 'a' (0x61), so this difference is lost if only low bytes
      // are compared.
      for (const char16_t c : {u'b', char16_t(0x0161), char16_t(0xFFFF)}) {
        Text b = a;
        b[i] = c;
        EXPECT_FALSE(SameText(a, b)) << n << " " << i;
        // Up to n = 10 the lengths differ as well; at 11 only the changed character does.
        EXPECT_FALSE(SameText(TextView(b), u"aaaaaaaaaaa")) << n << " " << i;
      }
    }
  }
  // The view ends inside a longer literal, so the comparison must stop at its length and not look
  // for a terminator.
  EXPECT_TRUE(SameText(u"Labels"sv.substr(0, 3), u"Lab"));
  EXPECT_FALSE(SameText(u"Lab"sv, u"Labels"));
}

}  // namespace
}  // namespace kl
