/*
 * Checks the conversions between numbers, byte arrays, texts and address keys, mostly by running
 * tables of cases through one function and comparing the answer as printable text. Small helpers
 * build the inputs: byte values, texts, and references to an object holding a value. Two more turn
 * results and expected bytes into hex pairs, so that a failure shows the bytes themselves. A
 * recording platform stands in where a message box may appear. It must exist before the call under
 * test, and its list of boxes then tells a silent refusal from one that speaks up.
 */
#include "core/kl_utility.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "core/object.h"
#include "support/recording_platform.h"

namespace kl {
namespace {

using test::RecordingPlatform;
using test::U8;

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// An object with a `value`, as a symbol or a found identifier has.
class Boxed : public Object {
 public:
  // With hasValue false the object still holds v, but HasValue answers false. The tests use this
  // to see that the value is then left alone.
  explicit Boxed(Datum v, bool hasValue = true) : v_(std::move(v)), has_(hasValue) {}
  TextView ClassName() const override { return u"FoundVar"; }
  bool HasValue() const override { return has_; }
  Datum GetValue() const override { return v_; }

 private:
  Datum v_;
  bool has_;
};

// The lowest byte comes first: B({0x34, 0x12}) stands for 0x1234, which is 4660.
Datum B(std::initializer_list<std::uint8_t> b) {
  return Datum::Bytes(ByteArray(b));
}
Datum T(const char* s) {
  return Datum::FromText(FromUtf8(s));
}
Datum Ref(Datum v) {
  return Datum::Obj(std::make_shared<Boxed>(std::move(v)));
}

// Bytes as hex pairs, element 1 first; "Null" for Null.
std::string Pairs(const Datum& d) {
  // Null has to be told apart from an array without elements, which would give an empty string
  // here.
  if (d.IsNull()) return "Null";
  if (!d.IsBytes()) return "not bytes";
  std::string r;
  // Room for two hex digits and the closing zero, with one character to spare.
  char buf[4];
  for (std::uint8_t b : d.bytes()) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    if (!r.empty()) r += ' ';
    r += buf;
  }
  return r;
}

// Blanks go between the pairs and not after the last, so a tail has to bring its own: Repeat("00",
// 7, " 80") is eight bytes, while n = 0 would leave just the tail.
std::string Repeat(const char* pair, int n, const char* tail = "") {
  std::string r;
  for (int i = 0; i < n; ++i) r += (i ? " " : "") + std::string(pair);
  return r + tail;
}

TEST(MakeBytes, FitsAndEncodesExactly) {
  struct Case {
    std::int32_t size;
    double value;
    std::int32_t flags;
    std::string bytes;
  };
  // Powers of two are exact in a double, so these are the true limits of eight bytes. Doubles just
  // below 2^64 lie 2048 apart, which makes two64 - 2048 the largest one that still fits unsigned.
  const double two63 = std::ldexp(1.0, 63), two64 = std::ldexp(1.0, 64);
  // Without flags the value is cut to its low bytes, so 256 in one byte gives 00. A flag names a
  // range to accept: 255 passes as unsigned, 127 as signed, and -256 as negative, where it also
  // leaves 00. With two flags, fitting one of them is enough: 200 passes unsigned or signed.
  // Fractions go downwards, not towards zero: 1.9 gives 01, but -1.5 becomes -2, hence FE.
  const std::vector<Case> cases = {
      {1, -1, 0, "FF"},
      {1, -1, FitUnsigned, "Null"},
      {1, -1, FitNegative, "FF"},
      {1, -256, FitNegative, "00"},
      {1, -256.5, FitNegative, "Null"},
      {1, -257, FitNegative, "Null"},
      {1, 255, FitUnsigned, "FF"},
      {1, 256, FitUnsigned, "Null"},
      {1, 256, 0, "00"},
      {1, 128, FitSigned, "Null"},
      {1, 127, FitSigned, "7F"},
      {1, -128, FitSigned, "80"},
      {1, -129, FitSigned, "Null"},
      {1, 200, FitNegative, "Null"},
      {1, 200, FitUnsigned | FitSigned, "C8"},
      {1, -256, FitUnsigned | FitNegative, "00"},
      {1, 1.9, FitUnsigned, "01"},
      {1, -1.5, FitNegative, "FE"},
      {2, 4660, FitUnsigned, "34 12"},
      {2, -32768, FitSigned, "00 80"},
      {2, 32768, FitSigned, "Null"},
      {3, 0x123456, 0, "56 34 12"},
      {4, -1, FitNegative, "FF FF FF FF"},
      // Eight bytes: exact two's complement, no rounding through doubles.
      {8, -1, 0, Repeat("FF", 8)},
      {8, -2, FitNegative, "FE " + Repeat("FF", 7)},
      {8, -two63, FitSigned, Repeat("00", 7, " 80")},
      {8, two63, FitSigned, "Null"},
      {8, two63, FitUnsigned, Repeat("00", 7, " 80")},
      {8, two64 - 2048, FitUnsigned, "00 F8 " + Repeat("FF", 6)},
      {8, two64, FitUnsigned, "Null"},
      {8, two64, 0, Repeat("00", 8)},
      {8, -two64, FitNegative, Repeat("00", 8)},
      {8, std::ldexp(1.0, 53), 0, "00 00 00 00 00 00 20 00"},
      {8, std::ldexp(1.0, 53) - 1, FitUnsigned, Repeat("FF", 6, " 1F 00")},
      // Beyond eight bytes: sign extension, and exact bytes past 64 bits.
      {10, -1, 0, Repeat("FF", 10)},
      {9, two64, FitUnsigned, Repeat("00", 8, " 01")},
      {9, -two64, FitNegative, Repeat("00", 8, " FF")},
      {12, -std::ldexp(1.0, 70), 0, Repeat("00", 8, " C0 FF FF FF")},
      // No bytes for a size below 1 or a value that is not finite.
      {0, 1, 0, "Null"},
      {-1, 1, FitUnsigned, "Null"},
      {1, kNaN, 0, "Null"},
      {1, kInf, 0, "Null"},
      {2, -kInf, FitNegative, "Null"},
      {8, kNaN, FitSigned, "Null"},
  };
  RecordingPlatform platform;
  for (const auto& c : cases) {
    Datum d = MakeBytes(c.size, c.value, c.flags);
    EXPECT_EQ(Pairs(d), c.bytes) << "size " << c.size << " value " << c.value << " flags " << c.flags;
    // Written in place over a value of any kind, the same bytes.
    for (Datum in : {Datum::Number(1), Datum::FromText(u"digits"), Datum::Bytes(ByteArray(12, 9))}) {
      // The loop variable is a copy, so each kind of old value is overwritten afresh. The old byte
      // array is longer than most results, and bytes kept from it would show up in the pairs.
      LetBytes(in, c.size, c.value, c.flags);
      EXPECT_EQ(Pairs(in), c.bytes) << "size " << c.size << " value " << c.value << " flags " << c.flags;
    }
  }
  // Values that do not fit and sizes below 1 are answered by Null alone, without a message box.
  EXPECT_TRUE(platform.boxes.empty());
}

TEST(MakeBytes, WideSizesKeepTheWholeValue) {
  // 256^128 is beyond the double range: every finite value fits unsigned.
  Datum d = MakeBytes(128, 1e300, FitUnsigned);
  // Must hold before the bytes are read, hence an assertion that ends the test.
  ASSERT_TRUE(d.IsBytes());
  EXPECT_EQ(d.bytes().size(), 128u);
  // 1e300 lies between 2^996 and 2^997 and so needs 125 of the 128 bytes. It comes back exactly,
  // because the conversion drops none of its 53 significant bits.
  EXPECT_EQ(BytesToDouble(d), 1e300);
  EXPECT_TRUE(MakeBytes(200, -1e300, FitSigned).IsBytes());
}

TEST(FormatDatum, EveryKind) {
  struct Case {
    Datum v;
    const char* text;
  };
  // Arrays of two and four bytes are shown as one number, high byte first: 34 12 reads $1234.
  // Other lengths are listed in stored order. Kinds without a text form of their own give their
  // type name and question marks.
  const std::vector<Case> cases = {
      {Datum::Null(), "Undef"},
      {B({0x34, 0x12}), "Word: $1234"},
      {B({0x00, 0x01}), "Word: $0100"},
      {B({0x78, 0x56, 0x34, 0x12}), "Dword: $12345678"},
      {B({0xFF, 0xFF, 0xFF, 0xFF}), "Dword: $FFFFFFFF"},
      {B({0x01, 0x00, 0x00, 0x00}), "Dword: $00000001"},
      {B({0x05}), "Byte(s):$ 05"},
      {B({0x01, 0x02, 0x03}), "Byte(s):$ 01 02 03"},
      {B({0xA, 0xB, 0xC, 0xD, 0xE}), "Byte(s):$ 0A 0B 0C 0D 0E"},
      {Datum::Byte(200), "Byte 200"},
      {T("abc"), "String abc"},
      {T(""), "String "},
      {Datum::Empty(), "Empty "},
      {Datum::Number(255), "Double 255"},
      {Datum::Number(-3), "Double -3"},
      {Datum::Number(2.5), "Double 2.5"},
      // Integral numbers are plain digits, however large.
      {Datum::Number(1e18), "Double 1000000000000000000"},
      {Datum::Number(1152921504606846976.0), "Double 1152921504606846976"},
      {Datum::Number(-1152921504606846976.0), "Double -1152921504606846976"},
      {Datum::ErrorBytes(2), "Long 2"},
      {Datum::Integer(5), "Integer 5"},
      {Datum::TruthValue(True), "Boolean -1"},
      {Datum::TruthValue(False), "Boolean 0"},
      {Datum::Error(7), "Error 7"},
      {Ref(Datum::Number(1)), "FoundVar ???"},
      {Datum::Nothing(), "Nothing ???"},
  };
  for (const auto& c : cases) EXPECT_EQ(U8(FormatDatum(c.v)), c.text);
}

TEST(TypeName, NamesOfKinds) {
  EXPECT_EQ(U8(TypeName(Datum::Number(1))), "Double");
  EXPECT_EQ(U8(TypeName(B({1}))), "Byte()");
  EXPECT_EQ(U8(TypeName(Datum::ErrorBytes(1))), "Long");
  EXPECT_EQ(U8(TypeName(Datum::Byte(1))), "Byte");
  EXPECT_EQ(U8(TypeName(Datum::Null())), "Null");
  auto o = std::make_shared<Boxed>(Datum());
  // The weak value does not keep the object alive. Once o, the sole owner, is reset, the same
  // Datum has to answer "Nothing" instead of the class name.
  Datum weak = Datum::Weak(o);
  EXPECT_EQ(U8(TypeName(weak)), "FoundVar");
  o.reset();
  EXPECT_EQ(U8(TypeName(weak)), "Nothing");
}

TEST(DatumSize, SizesOfValues) {
  struct Case {
    Datum v;
    std::int32_t size;
    std::int32_t orZero;
  };
  // Negating the smallest 32-bit integer would overflow, so the size for that one is the largest
  // integer instead. The other sizes of this kind are plain negations, such as -3 for 3.
  const std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // A number's size is the count of bytes for its whole part: 255.9 still takes one byte, 256
  // takes two. Negative numbers count as one byte, however large. The two functions differ just
  // for Null and Empty, where -1 becomes 0; a value that is not finite stays at -1 in both.
  const std::vector<Case> cases = {
      {Datum::Number(0), 1, 1},
      {Datum::Number(255), 1, 1},
      {Datum::Number(255.9), 1, 1},
      {Datum::Number(256), 2, 2},
      {Datum::Number(65535), 2, 2},
      {Datum::Number(65536), 3, 3},
      {Datum::Number(-100000), 1, 1},
      {Datum::Number(1e300), 125, 125},
      {Datum::Integer(300), 2, 2},
      {Datum::Byte(5), 1, 1},
      {Datum::ErrorBytes(3), -3, -3},
      {Datum::ErrorBytes(std::numeric_limits<std::int32_t>::min()), kMax, kMax},
      {Datum::Null(), -1, 0},
      {Datum::Empty(), -1, 0},
      {T("abc"), 3, 3},
      {B({1, 2}), 2, 2},
      // Not finite: no size to give, except that any negative value takes one byte.
      {Datum::Number(kNaN), -1, -1},
      {Datum::Number(kInf), -1, -1},
      {Datum::Number(-kInf), 1, 1},
      {Datum::Nothing(), -1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DatumSize(c.v), c.size) << U8(FormatDatum(c.v));
    EXPECT_EQ(DatumSizeOrZero(c.v), c.orZero) << U8(FormatDatum(c.v));
  }
}

TEST(BytesToDouble, UnsignedBytesAndNumericReadings) {
  // Four FF bytes are 4294967295 and not -1: the top bit is no sign.
  EXPECT_EQ(BytesToDouble(B({0xFF, 0xFF, 0xFF, 0xFF})), 4294967295.0);
  EXPECT_EQ(BytesToDouble(B({0x34, 0x12})), 4660.0);
  EXPECT_EQ(BytesToDouble(Datum::Number(-2.5)), -2.5);
  EXPECT_EQ(BytesToDouble(Datum::ErrorBytes(3)), 3.0);
  EXPECT_EQ(BytesToDouble(Datum::Empty()), 0.0);
  EXPECT_EQ(BytesToDouble(T("12")), 12.0);
  EXPECT_EQ(BytesToDouble(T("&H10")), 16.0);
}

TEST(TextToNumber, WholeTextOnly) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // One character left over spoils the whole text, as in "12abc", but blanks around the number are
  // allowed. A sign may stand before a hex number, and 1e999 is refused because it exceeds the
  // range of a double.
  const std::vector<Case> cases = {
      {"1", true, 1},      {"-1", true, -1},     {"+2.5", true, 2.5},  {".5", true, 0.5},
      {"5.", true, 5},     {"1e3", true, 1000},  {"1E-2", true, 0.01}, {"&HFF", true, 255},
      {"&hff", true, 255}, {"-&H10", true, -16}, {" 7 ", true, 7},     {"-0", true, 0},
      {"", false, 0},      {"  ", false, 0},     {"abc", false, 0},    {"1e", false, 0},
      {"e1", false, 0},    {".", false, 0},      {"1.2.3", false, 0},  {"&H", false, 0},
      {"&HG", false, 0},   {"1 2", false, 0},    {"--1", false, 0},    {"1e999", false, 0},
      {"12abc", false, 0},
  };
  for (const auto& c : cases) {
    // No case expects -99, so a function that reports success without storing its result is
    // caught. After a refusal the value is not looked at.
    double v = -99;
    EXPECT_EQ(TextToNumber(FromUtf8(c.text), v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(FastHex, KeysOfAddresses) {
  struct Case {
    double adrs;
    const char* key;
  };
  // Twelve hex digits hold 48 bits. The fraction is dropped first, so 16777215.5 gives
  // 000000FFFFFF. 1e300 is a multiple of 2^48, which leaves zeros in the low 48 bits.
  const std::vector<Case> cases = {
      {0, "000000000000"},
      {65535, "00000000FFFF"},
      {16777216, "000001000000"},
      {16777215.5, "000000FFFFFF"},
      {2.7, "000000000002"},
      {281474976710655.0, "FFFFFFFFFFFF"},
      // 2^48 and beyond keep their low 48 bits.
      {281474976710656.0, "000000000000"},
      {281474976710656.0 + 0x1234, "000000001234"},
      {1e300, "000000000000"},
  };
  RecordingPlatform platform;
  for (const auto& c : cases) EXPECT_EQ(U8(FastHex(c.adrs)), c.key) << c.adrs;
  EXPECT_TRUE(platform.boxes.empty());
}

TEST(FastHex, RoundTripAndOrder) {
  RecordingPlatform platform;
  const std::vector<double> addresses = {
      0, 1, 255, 0xFFFF, 0x10000, 16777215, 16777216, 0xABCDEF123456, 281474976710655.0};
  // Starts as the empty text, which sorts before the first key. The addresses must be listed in
  // rising order for the comparison below to hold.
  Text previous;
  for (double a : addresses) {
    Text key = FastHex(a);
    EXPECT_EQ(FastUnhex(key), a) << U8(key);
    // Text order can match number order because the keys have one fixed width, filled up with
    // zeros.
    EXPECT_LT(previous, key);  // key order is address order
    previous = key;
  }
  // Lower case digits are read too, although FastHex writes upper case.
  EXPECT_EQ(FastUnhex(u"0000abcdef01"), 0xABCDEF01);
  EXPECT_EQ(FastUnhex(u"800000800000"), 0x800000800000);  // halves are read unsigned
  EXPECT_TRUE(platform.boxes.empty());
}

TEST(FastHex, RefusedAddressesShowTheBox) {
  // -0.5 is refused as well, although cutting its fraction would give 0: the sign is judged before
  // the fraction goes.
  for (double bad : {-1.0, -0.5, kNaN, kInf, -kInf}) {
    // A new recorder for each address, so that the count of one box belongs to this call alone.
    RecordingPlatform platform;
    EXPECT_EQ(U8(FastHex(bad)), "") << bad;
    ASSERT_EQ(platform.boxes.size(), 1u) << bad;
    EXPECT_EQ(U8(platform.boxes[0].text), "Bad fast hex");
    EXPECT_EQ(platform.boxes[0].buttons, MsgButtons::OK);
  }
}

TEST(FastUnhex, KeyOfWrongLengthShowsTheBox) {
  // Too short, empty, and one digit too long. The answer 0 is also the address of a proper key of
  // twelve zeros, so the box is what marks the failure.
  for (const char16_t* bad : {u"ABCD", u"", u"0000000000000"}) {
    RecordingPlatform platform;
    EXPECT_EQ(FastUnhex(bad), 0.0);
    EXPECT_EQ(platform.Texts(), std::vector<std::string>{"Bad string for fast unhex"});
  }
}

TEST(TruthValue, ThreeOutcomes) {
  struct Case {
    Datum v;
    double truth;
  };
  // 0 is false, -1 is true, and 1 means that the value has no truth of its own. Text that reads as
  // a number is compared with zero, so "&H0" and "-0" are false, while other text is true unless
  // empty. Bytes are true as soon as one of them is not zero. Even Integer(1) and a Boolean give 1
  // here.
  const std::vector<Case> cases = {
      {T("0"), 0},
      {T("abc"), -1},
      {T(""), 0},
      {T(" 1.5e0 "), -1},
      {T("&H0"), 0},
      {T("-0"), 0},
      {Datum::Null(), 1},
      {Datum::Empty(), 1},
      {Datum::ErrorBytes(1), 1},
      {Datum::Integer(1), 1},
      {Datum::TruthValue(True), 1},
      {Datum::Error(3), 1},
      {Datum::Nothing(), 1},
      {B({0, 0}), 0},
      {B({0, 1}), -1},
      {Datum::Number(0), 0},
      {Datum::Number(-2), -1},
      // References answer through the object's value.
      {Ref(Datum::Number(0)), 0},
      {Ref(T("x")), -1},
      {Ref(B({0})), 0},
      {Ref(Datum::Null()), 1},
      {Datum::Obj(std::make_shared<Boxed>(Datum::Number(5), false)), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(TruthValue(c.v), c.truth) << U8(FormatDatum(c.v));
}

TEST(NumberOrNull, NumbersFromBytesAndReferences) {
  Datum n = NumberOrNull(B({0x34, 0x12}));
  ASSERT_TRUE(n.IsNumber());
  EXPECT_EQ(n.number(), 4660);
  EXPECT_EQ(NumberOrNull(Datum::Number(2.5)).number(), 2.5);
  EXPECT_EQ(NumberOrNull(Ref(B({0xFF}))).number(), 255);
  EXPECT_EQ(NumberOrNull(Ref(Datum::Number(-4))).number(), -4);
  // Text is not converted, not even "5" and not through a reference, although BytesToDouble reads
  // "12" as 12.
  for (const Datum& v :
       {T("5"), Datum::Empty(), Datum::Null(), Datum::ErrorBytes(2), Datum::Nothing(), Ref(T("5"))})
    EXPECT_TRUE(NumberOrNull(v).IsNull()) << U8(FormatDatum(v));
}

TEST(Deref, ReadsThroughObjectsOnly) {
  EXPECT_EQ(U8(FormatDatum(Deref(Ref(T("v"))))), "String v");
  EXPECT_EQ(U8(FormatDatum(Deref(T("plain")))), "String plain");
  EXPECT_TRUE(Deref(Datum::Nothing()).IsNothing());
  auto o = std::make_shared<Boxed>(Datum::Number(1), false);
  // An object without a value comes back as itself, which is why the pointers are compared and not
  // some value.
  EXPECT_EQ(Deref(Datum::Obj(o)).object(), o);
}

}  // namespace
}  // namespace kl
