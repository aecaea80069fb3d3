#include "core/datum.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/object.h"

namespace kl {
namespace {

class Thing : public Object {
 public:
  TextView ClassName() const override { return u"Thing"; }
};

TEST(Datum, NothingNullAndEmptyAreDistinct) {
  Datum e, n = Datum::Null(), z = Datum::Nothing();
  EXPECT_TRUE(e.IsEmpty());
  EXPECT_FALSE(e.IsNull());
  EXPECT_FALSE(e.IsObject());
  EXPECT_TRUE(n.IsNull());
  EXPECT_FALSE(n.IsEmpty());
  EXPECT_TRUE(z.IsObject());
  EXPECT_TRUE(z.IsNothing());
  EXPECT_FALSE(z.IsNull());
  EXPECT_FALSE(z.IsEmpty());
}

TEST(Datum, WeakReferenceDoesNotKeepItsObject) {
  auto t = std::make_shared<Thing>();
  Datum w = Datum::Weak(t);
  EXPECT_TRUE(w.IsObject());
  EXPECT_EQ(w.object(), t);
  t.reset();
  EXPECT_TRUE(w.IsNothing());
}

TEST(ByteArray, InlineAndHeapStorage) {
  ByteArray a{1, 2, 3};
  EXPECT_EQ(a.size(), 3u);
  EXPECT_EQ(a.at1(1), 1);
  EXPECT_EQ(a[2], 3);
  ByteArray big(100, 0xAB);
  ByteArray copy = big;
  EXPECT_EQ(copy, big);
  ByteArray moved = std::move(copy);
  EXPECT_EQ(moved.size(), 100u);
  EXPECT_EQ(moved[99], 0xAB);
  for (int i = 0; i < 40; ++i) a.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(a.size(), 43u);
  EXPECT_EQ(a[42], 39);
  EXPECT_EQ(a[0], 1);
}

// The bytes of a word: only the low n count, and the array grows on from them
// as any other does.
TEST(ByteArray, LowBytesOfAWord) {
  const std::uint64_t w = 0x8877665544332211u;
  for (size_t n = 0; n <= 8; ++n) {
    ByteArray b = ByteArray::LowBytes(w, n);
    ASSERT_EQ(b.size(), n);
    ByteArray want;
    for (size_t i = 0; i < n; ++i) want.push_back(static_cast<std::uint8_t>(0x11 * (i + 1)));
    EXPECT_EQ(b, want) << n;
    b.resize(n + 2);
    want.resize(n + 2);
    b.push_back(0xEE);
    want.push_back(0xEE);
    EXPECT_EQ(b, want) << n;
    EXPECT_EQ(b[n], 0) << n;
  }
}

// Texts live out of line: copies must stay independent, and an empty or
// moved-from text must still read (and write) as a text.
TEST(Datum, TextValuesCopyDeeplyAndReadAfterAMove) {
  Datum a = Datum::FromText(u"a long text past the inline room");
  Datum b = a;
  b.text() += u"!";
  EXPECT_EQ(a.text(), u"a long text past the inline room");
  EXPECT_EQ(b.text(), u"a long text past the inline room!");
  a = b;
  EXPECT_EQ(a.text(), b.text());

  Datum empty = Datum::FromText(Text());
  EXPECT_TRUE(empty.IsText());
  const Datum& view = empty;
  EXPECT_TRUE(view.text().empty());
  Datum emptyCopy = empty;
  emptyCopy.text() = u"now set";
  EXPECT_TRUE(view.text().empty());
  EXPECT_EQ(emptyCopy.text(), u"now set");
  empty = emptyCopy;
  EXPECT_EQ(empty.text(), u"now set");

  Datum moved = std::move(b);
  EXPECT_EQ(moved.text(), u"a long text past the inline room!");
  EXPECT_TRUE(b.IsText());  // NOLINT(bugprone-use-after-move): moved-from stays a text
  EXPECT_TRUE(std::as_const(b).text().empty());
  b.text() = u"x";
  EXPECT_EQ(b.text(), u"x");
}

// A readable form of a value, its kind included.
std::string Describe(const Datum& d) {
  std::string s = std::to_string(static_cast<int>(d.kind())) + ":";
  switch (d.kind()) {
    case DatumKind::Number:
      return s + std::to_string(d.number());
    case DatumKind::Bytes:
      for (std::uint8_t b : d.bytes()) s += std::to_string(b) + ",";
      return s;
    case DatumKind::String:
      for (char16_t c : d.text()) s += static_cast<char>(c);
      return s;
    case DatumKind::ErrorBytes:
      return s + std::to_string(d.errorBytes());
    case DatumKind::Integer:
      return s + std::to_string(d.int16());
    case DatumKind::Byte:
      return s + std::to_string(d.byte());
    case DatumKind::Boolean:
      return s + std::to_string(d.truth());
    case DatumKind::Error:
      return s + std::to_string(d.errorNumber());
    case DatumKind::Object:
    case DatumKind::WeakObject:
      return s + (d.object() ? "thing" : "nothing");
    default:
      return s;
  }
}

// Every kind assigned over every kind, by copy and by move: the target takes
// the source's kind and value, a copied source is left as it was, a moved one
// keeps its kind, and no reference to the object is lost or left over.
TEST(Datum, AssignmentsBetweenAllKinds) {
  auto thing = std::make_shared<Thing>();
  const std::vector<Datum> samples = {Datum(),
                                      Datum::Null(),
                                      Datum::Number(1.5),
                                      Datum::Bytes(ByteArray{1, 2, 3}),
                                      Datum::Bytes(ByteArray(20, 9)),
                                      Datum::FromText(u"abc"),
                                      Datum::FromText(Text()),
                                      Datum::ErrorBytes(3),
                                      Datum::Integer(-2),
                                      Datum::Byte(7),
                                      Datum::TruthValue(True),
                                      Datum::Error(5),
                                      Datum::Obj(thing),
                                      Datum::Nothing(),
                                      Datum::Weak(thing)};
  const long held = thing.use_count();
  for (const Datum& a : samples) {
    for (const Datum& b : samples) {
      SCOPED_TRACE(Describe(a) + " <- " + Describe(b));
      Datum copied = a;
      copied = b;
      EXPECT_EQ(Describe(copied), Describe(b));
      Datum moved = a;
      Datum source = b;
      moved = std::move(source);
      EXPECT_EQ(Describe(moved), Describe(b));
      EXPECT_EQ(source.kind(), b.kind());  // NOLINT(bugprone-use-after-move)
      // What a move leaves: an empty member of the kind, or the plain value.
      std::string left = Describe(b);
      if (b.IsBytes() || b.IsText()) left = Describe(b).substr(0, 2);
      if (b.IsObject()) left = Describe(b).substr(0, Describe(b).find(':') + 1) + "nothing";
      EXPECT_EQ(Describe(source), left);
      Datum built(std::move(moved));
      EXPECT_EQ(Describe(built), Describe(b));
    }
  }
  EXPECT_EQ(thing.use_count(), held);
  for (const Datum& a : samples) {
    Datum x = a;
    Datum& alias = x;
    x = alias;
    EXPECT_EQ(Describe(x), Describe(a));
    // The in-place setters give what assigning a new value gives.
    Datum n = a;
    n.SetNumber(2.5);
    EXPECT_EQ(Describe(n), Describe(Datum::Number(2.5))) << Describe(a);
    Datum o = a;
    o.SetObj(thing);
    EXPECT_EQ(o.kind(), DatumKind::Object) << Describe(a);
    EXPECT_EQ(o.objectPtr(), thing.get()) << Describe(a);
    Datum e = a;
    e.SetEmptyText();
    EXPECT_EQ(Describe(e), Describe(Datum::EmptyString())) << Describe(a);
    Datum y = a;
    y.SetBytes(ByteArray{1, 2});
    EXPECT_EQ(Describe(y), Describe(Datum::Bytes(ByteArray{1, 2}))) << Describe(a);
    Datum c = a;
    c.Clear();
    EXPECT_EQ(Describe(c), Describe(Datum())) << Describe(a);
  }
  EXPECT_EQ(thing.use_count(), held);
}

// A byte array or a text assigned over one of its own kind is a copy of its
// own, in the room the target had.
TEST(Datum, CopiesOfTheSameKindAreIndependent) {
  Datum a = Datum::Bytes(ByteArray(20, 1));
  Datum b = Datum::Bytes(ByteArray{5});
  b = a;
  b.bytes()[0] = 2;
  EXPECT_EQ(a.bytes()[0], 1);
  EXPECT_EQ(b.bytes().size(), 20u);
  Datum t = Datum::FromText(u"one");
  Datum u = Datum::FromText(u"two");
  u = t;
  u.text() += u"!";
  EXPECT_EQ(t.text(), u"one");
  EXPECT_EQ(u.text(), u"one!");
  EXPECT_THROW(static_cast<void>(t.number()), std::bad_variant_access);
}

}  // namespace
}  // namespace kl
