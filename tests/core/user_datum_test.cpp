/*
 * Checks a named value and a named macro text that live through several passes. Define sets name,
 * value and origin once; later attempts are refused with a message and change nothing. PassReset
 * puts the defined value back, clears the current location, and keeps or clears the defining
 * location according to how its text begins. The tables below spell out that rule, which differs
 * between the two types.
 */
#include "core/user_datum.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/recording_platform.h"

namespace kl {
namespace {

using test::RecordingPlatform;
using test::U8;
using Texts = std::vector<std::string>;

// Counts calls of Release, so a test can tell a dropped reference from a released object.
class Thing : public Object {
 public:
  TextView ClassName() const override { return u"Thing"; }
  void Release() override { ++releases; }
  int releases = 0;
};

TEST(UserDatum, DefineOnceOnly) {
  RecordingPlatform platform;
  UserDatum d;
  // Set beforehand so the test can see that Define clears it; the origin goes to DefLocation
  // instead.
  d.location = u"Z0L1";
  EXPECT_EQ(d.Define(u"Foo", Datum::Number(42), u"Z0L3"), True);
  EXPECT_EQ(U8(d.Name()), "Foo");
  EXPECT_EQ(d.value.number(), 42);
  EXPECT_EQ(d.DefValue.number(), 42);
  EXPECT_TRUE(d.location.empty());
  EXPECT_EQ(U8(d.DefLocation), "Z0L3");
  EXPECT_TRUE(platform.boxes.empty());

  // The entry already has a name, so this returns False, and the name, value and origin of the
  // first call must all survive.
  EXPECT_EQ(d.Define(u"Bar", Datum::Number(1), u"Z0L9"), False);
  EXPECT_EQ(platform.Texts(), (Texts{"Blocked data define"}));
  EXPECT_EQ(U8(d.Name()), "Foo");
  EXPECT_EQ(d.value.number(), 42);
  EXPECT_EQ(U8(d.DefLocation), "Z0L3");
}

TEST(UserDatum, DefineStoresObjectsByReference) {
  RecordingPlatform platform;
  auto thing = std::make_shared<Thing>();
  UserDatum d;
  ASSERT_EQ(d.Define(u"CPU", Datum::Obj(thing), u"Meta.CPUs"), True);
  EXPECT_EQ(d.value.object(), thing);
  EXPECT_EQ(d.DefValue.object(), thing);
  ByteArray bytes{1, 2};
  UserDatum e;
  e.Define(u"B", Datum::Bytes(bytes), u"");
  // Changing the source array afterwards must not reach the stored value: byte arrays are held by
  // value, objects by reference.
  bytes[0] = 9;
  EXPECT_EQ(e.value.bytes()[0], 1);  // a copy
}

TEST(UserDatum, DefinePsudoOpStoresTheRole) {
  RecordingPlatform platform;
  UserDatum fresh;
  // Here location takes the second argument, the role text, while the origin again goes to
  // DefLocation.
  EXPECT_EQ(fresh.DefinePsudoOp(u".BYTE", u"Gen_U8", Datum::Number(1), u"Meta.CPUs[\"6502\"]"), True);
  EXPECT_EQ(U8(fresh.location), "Gen_U8");
  EXPECT_EQ(fresh.value.number(), 1);
  EXPECT_EQ(fresh.DefValue.number(), 1);
  EXPECT_EQ(U8(fresh.DefLocation), "Meta.CPUs[\"6502\"]");

  UserDatum kept;
  // A DefValue set earlier must survive the definition; in the fresh entry above, where it was
  // unset, it took the new value.
  kept.DefValue = Datum::FromText(u"earlier");
  EXPECT_EQ(kept.DefinePsudoOp(u".WORD", u"Gen_U16", Datum::Number(2), u"Me"), True);
  EXPECT_EQ(kept.value.number(), 2);
  EXPECT_EQ(U8(kept.DefValue.text()), "earlier");

  EXPECT_EQ(kept.DefinePsudoOp(u".X", u"Other", Datum::Number(3), u"Me"), False);
  EXPECT_EQ(platform.Texts(), (Texts{"Blocked psudoOp (re)define"}));
  EXPECT_EQ(U8(kept.location), "Gen_U16");
}

TEST(UserDatum, NamedOnce) {
  RecordingPlatform platform;
  UserDatum d;
  d.SetName(u"A");
  EXPECT_TRUE(platform.boxes.empty());
  // SetName works only while the entry has no name. ReName is the way to change an existing one;
  // it gives no message and ignores an empty text.
  d.SetName(u"B");
  EXPECT_EQ(platform.Texts(), (Texts{"Blocked data rename attempt"}));
  EXPECT_EQ(U8(d.Name()), "A");
  d.ReName(u"");
  EXPECT_EQ(U8(d.Name()), "A");
  d.ReName(u"C");
  EXPECT_EQ(U8(d.Name()), "C");
  EXPECT_EQ(platform.boxes.size(), 1u);
  EXPECT_EQ(d.Define(u"D", Datum(), u""), False);  // a named entry is defined
}

TEST(UserDatum, LetMeCopiesEverything) {
  RecordingPlatform platform;
  UserDatum src;
  src.Define(u"Src", Datum::Number(5), u"Z0L2");
  src.DefValue = Datum::Number(6);
  src.location = u"Z0L7";
  auto held = std::make_shared<Thing>();
  UserDatum d;
  // Define puts the object into both value and DefValue, so LetMe has two references to replace.
  // The message tells that the old object was dropped without being released.
  d.Define(u"Old", Datum::Obj(held), u"Z0L1");
  EXPECT_EQ(d.LetMe(&src), True);
  EXPECT_EQ(platform.Texts(), (Texts{"Not release object in UserDatum LetMe"}));
  EXPECT_EQ(held->releases, 0);
  EXPECT_EQ(held.use_count(), 1);  // both references dropped
  EXPECT_EQ(U8(d.Name()), "Src");
  EXPECT_EQ(d.value.number(), 5);
  EXPECT_EQ(d.DefValue.number(), 6);
  EXPECT_EQ(U8(d.location), "Z0L7");
  EXPECT_EQ(U8(d.DefLocation), "Z0L2");

  platform.Clear();
  UserDatum plain;
  plain.value = Datum::Nothing();  // refers to no object: no message
  EXPECT_EQ(plain.LetMe(&src), True);
  EXPECT_EQ(plain.LetMe(nullptr), False);
  EXPECT_EQ(platform.Texts(), (Texts{"Can't let UserDatum to nothing"}));
}

TEST(UserDatum, LetMeOfItselfKeepsItsValue) {
  RecordingPlatform platform;
  auto held = std::make_shared<Thing>();
  UserDatum d;
  d.Define(u"Self", Datum::Obj(held), u"Z0L1");
  // Source and target are the same entry here. Clearing the target before reading the source would
  // lose the object, so both references and the name are checked.
  EXPECT_EQ(d.LetMe(&d), True);
  EXPECT_EQ(d.value.object(), held);
  EXPECT_EQ(d.DefValue.object(), held);
  EXPECT_EQ(U8(d.Name()), "Self");
}

// One row of the two tables below: a defining location and whether PassReset leaves it in place.
struct ResetCase {
  const char16_t* defLoc;
  bool kept;
};

TEST(UserDatum, PassResetKeepsOnlyMetaDefinitions) {
  // To be kept, the text must begin with "Me" in exactly this case. The exception is "Meta"
  // followed by M and a digit, which is a source line: "MetaM0L3" is cleared, but "MetaM" and
  // "MetaScanner" stay.
  const ResetCase cases[] = {
      {u"Meta.CPUs[\"6502\"]", true},
      {u"MetaState", true},
      {u"Me", true},
      {u"me.CPUs", false},
      {u"ME", false},
      {u"M0L3", false},
      {u"Z0L5", false},
      {u"", false},
      // Lines of the test text: a macro opened at "Meta".
      {u"MetaM0L3", false},
      {u"MetaM1FL2K5", false},
      {u"MetaM0L3Z1L2", false},
      {u"MetaScanner", true},
      {u"MetaM", true},
  };
  for (const auto& c : cases) {
    UserDatum d;
    d.Define(u"X", Datum::Number(1), c.defLoc);
    // Differs from the value just defined, so the change from 1 to 2 shows that the reset copies
    // DefValue back, whether or not the location is kept.
    d.DefValue = Datum::Number(2);
    d.location = u"Z0L9";
    d.PassReset();
    EXPECT_EQ(U8(d.DefLocation), c.kept ? U8(c.defLoc) : "") << U8(c.defLoc);
    EXPECT_EQ(d.value.number(), 2) << U8(c.defLoc);
    EXPECT_TRUE(d.location.empty()) << U8(c.defLoc);
  }
}

TEST(UserMacro, PassResetKeepsDefinitionsAtM) {
  // For macros a capital M at the start is enough, so "M0L3" is kept here although it is cleared
  // for a UserDatum. Source lines such as "MetaM0L3" are cleared for both.
  const ResetCase cases[] = {
      {u"M0L3", true},
      {u"Meta", true},
      {u"M", true},
      {u"m0L3", false},
      {u"Z0L4", false},
      {u"", false},
      // Lines of the test text are source locations, defined afresh every pass.
      {u"MetaM0L3", false},
      {u"MetaM1FL2", false},
      {u"MetaM0L3Z00L1", false},
      {u"MetaScanner", true},
  };
  for (const auto& c : cases) {
    UserMacro m;
    m.DefLocation = c.defLoc;
    m.DefValue = u"text";
    m.value = u"changed";
    m.location = u"K2";
    m.PassReset();
    EXPECT_EQ(U8(m.DefLocation), c.kept ? U8(c.defLoc) : "") << U8(c.defLoc);
    // A location that is cleared moves to Pass1Loc; one that is kept leaves Pass1Loc empty.
    EXPECT_EQ(U8(m.Pass1Loc), c.kept ? "" : U8(c.defLoc)) << U8(c.defLoc);
    EXPECT_EQ(U8(m.value), "text");
    EXPECT_TRUE(m.location.empty());
  }
}

TEST(UserMacro, Pass1LocIsSetOnce) {
  UserMacro m;
  m.DefLocation = u"Z0L4";
  m.PassReset();
  EXPECT_EQ(U8(m.Pass1Loc), "Z0L4");
  m.DefLocation = u"Z0L8";  // defined again in the next pass
  m.PassReset();
  // The second reset clears "Z0L8" but must not overwrite the location saved by the first one.
  EXPECT_EQ(U8(m.Pass1Loc), "Z0L4");
  EXPECT_TRUE(m.DefLocation.empty());
  // This location begins with M and so stays in DefLocation; Pass1Loc still holds the text from
  // the first pass.
  m.DefLocation = u"M1L1";
  m.PassReset();
  EXPECT_EQ(U8(m.DefLocation), "M1L1");
  EXPECT_EQ(U8(m.Pass1Loc), "Z0L4");
}

TEST(UserMacro, NamedOnce) {
  RecordingPlatform platform;
  UserMacro m;
  m.SetName(u"MacTest");
  m.SetName(u"Other");
  EXPECT_EQ(platform.Texts(), (Texts{"Blocked data rename attempt"}));
  m.ReName(u"");
  EXPECT_EQ(U8(m.Name()), "MacTest");
  m.ReName(u"New");
  EXPECT_EQ(U8(m.Name()), "New");
}

TEST(UserMacro, ValueIsText) {
  UserMacro m;
  m.SetValue(Datum::FromText(u"LDA #1"));
  EXPECT_EQ(U8(m.GetValue().text()), "LDA #1");
  m.SetValue(Datum::Number(12));
  EXPECT_EQ(U8(m.value), "12");
  // Null leaves the text as it was, while the default Datum further down empties it. The two must
  // not be treated alike.
  m.SetValue(Datum::Null());
  EXPECT_EQ(U8(m.value), "12");
  m.SetValue(Datum());
  EXPECT_TRUE(m.value.empty());
}

}  // namespace
}  // namespace kl
