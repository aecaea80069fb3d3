/*
 * Takes CPU objects through their life: picking a type with InitCPU, the settings and tables this
 * fills, registration by InitFlavor, the text dump, and Release. A RecordingPlatform stands first
 * in every test, so error boxes from later calls are captured and compared along with the returned
 * result. Tests that need full tables start from test::BuiltCPU, while others use a bare CPU and
 * put tables into its CPUset by hand. Many checks compare object identity rather than content,
 * because the keyed lists must hand out the same objects as the members.
 */
#include "defs/cpu.h"

#include <gtest/gtest.h>

#include "defs/defs_fixture.h"
#include "support/recording_platform.h"

namespace kl {
namespace {

using test::FlavorOf;
using test::RecordingPlatform;
using test::U8;

TEST(CPUInit, KnownRepeatedAndUnknownTypes) {
  RecordingPlatform rp;
  struct Step {
    const char16_t* type;
    Truth want;
    const char* message;  // nullptr: no box at all
    // Stays empty after an unknown type, so that CPU can still be given a known one. Once a type
    // is accepted the name no longer changes.
    const char* nameAfter;
  };
  // One CPU taken through the steps in order.
  const Step steps[] = {
      {u"Z80", False, "Unknown CPU Z80", ""},
      {u"6502 ", False, "Unknown CPU 6502 ", ""},
      {u"6502", True, nullptr, "6502"},
      {u"6502", False, "Error: Re-Init CPU 6502 as 6502", "6502"},
      {u"8080", False, "Error: Re-Init CPU 6502 as 8080", "6502"},
  };
  CPU cpu;
  // The steps depend on each other: the two unknown types must leave the CPU unset, or "6502" in
  // the third step would be refused as a second initialisation. The trailing blank in "6502 "
  // shows that type names are not trimmed.
  for (const Step& s : steps) {
    SCOPED_TRACE(U8(s.type));
    // Cleared for each step, so the comparison below sees only the boxes that this call raised.
    rp.Clear();
    EXPECT_EQ(cpu.InitCPU(s.type), s.want);
    if (s.message) {
      EXPECT_EQ(rp.Texts(), std::vector<std::string>{s.message});
    } else {
      EXPECT_TRUE(rp.boxes.empty()) << (rp.boxes.empty() ? "" : U8(rp.boxes[0].text));
    }
    EXPECT_EQ(U8(cpu.Name()), s.nameAfter);
  }
  // The repeat left the CPU as it was: one flavor.
  EXPECT_EQ(cpu.flavors->count(), 1);

  // Needs a fresh object, because the first CPU is bound to "6502" and refuses "8080" as a second
  // initialisation.
  CPU i8080;
  rp.Clear();
  EXPECT_EQ(i8080.InitCPU(u"8080"), True);
  EXPECT_TRUE(rp.boxes.empty());
  EXPECT_EQ(i8080.Name(), u"8080");
}

TEST(CPUInit, NameIsStoredBeforeTheBuilderRuns) {
  RecordingPlatform rp;
  auto cpu = test::BuiltCPU(u"6502");
  // The path quotes the CPU name, and rows carry such a path as their DefLocation, so the name has
  // to be in place before the flavor is set up.
  EXPECT_EQ(FlavorOf(*cpu)->MetaPath(), u"Meta.CPUs[\"6502\"].Flavors[\"Default\"]");
  EXPECT_EQ(As<MetaData>(cpu->Meta(u"Name"))->GetValue().text(), u"6502");
}

TEST(CPUSettings, EntriesAreTheMembers) {
  RecordingPlatform rp;
  CPU cpu;
  EXPECT_EQ(cpu.Name(), u"");
  EXPECT_EQ(cpu.Meta(u"AddressSize8"), cpu.AddressSize8);
  // Keys are matched without regard to case: "bigendian" finds the entry for BigEndian.
  EXPECT_EQ(cpu.Meta(u"bigendian"), cpu.BigEndian);
  EXPECT_EQ(cpu.Meta(u"CPUset"), cpu.CPUset);
  EXPECT_EQ(cpu.Meta(u"IndexFlavor"), cpu.indexFlavor);
  EXPECT_EQ(cpu.Meta(u"Flavors"), cpu.flavors);
  EXPECT_TRUE(As<MetaData>(cpu.Meta(u"Name"))->GetValue().IsEmpty());
  const Datum size = cpu.AddressSize8->GetValue();
  // Fatal on purpose: the typed read that follows means something only when the value has this
  // kind.
  ASSERT_TRUE(size.IsInt16());
  EXPECT_EQ(size.int16(), 2);
  const Datum big = cpu.BigEndian->GetValue();
  ASSERT_TRUE(big.IsTruth());
  EXPECT_EQ(big.truth(), False);
  ASSERT_TRUE(cpu.indexFlavor->GetValue().IsInt16());
  // With no flavors yet the index is -1; 0 would already name the first flavor.
  EXPECT_EQ(cpu.indexFlavor->GetValue().int16(), -1);
  EXPECT_EQ(cpu.flavors->count(), 0);
  // Proves that the look-ups so far were silent, so the one text expected below comes from "Bogus"
  // alone.
  EXPECT_TRUE(rp.boxes.empty());
  EXPECT_EQ(cpu.Meta(u"Bogus"), nullptr);
  EXPECT_EQ(rp.Texts(), std::vector<std::string>{"MetaList Bad Name"});
}

// Gives each table a NameRule of its own. InitFlavor writes the label type into the rule, so two
// tables sharing one rule could not hold two different tags.
ScopeRootRef NewTable(const char16_t* name) {
  auto tree = std::make_shared<ScopeRoot>();
  tree->Init(name, std::make_shared<NameRule>(), nullptr);
  return tree;
}

// A builder may leave any table out; InitFlavor tags and registers only those present.
TEST(CPUInitFlavor, AbsentTablesAreSkipped) {
  RecordingPlatform rp;
  CPU bare;
  EXPECT_EQ(bare.InitFlavor(), 0);
  EXPECT_EQ(bare.flavors->count(), 1);
  for (const char16_t* key : {u"Mnemonics", u"AdrsModes", u"Registers", u"Opcodes", u"Flags"}) {
    // These keys are known even when their table is absent, so the look-up gives null without a
    // box. An unknown key also gives null but raises "MetaList Bad Name".
    EXPECT_EQ(bare.Item(key), nullptr) << U8(key);
  }
  EXPECT_TRUE(rp.boxes.empty());

  CPU some;
  // Filling CPUset directly does what a builder would do. Item still finds nothing until
  // InitFlavor registers the tables.
  some.CPUset->Mnemonics = NewTable(u"Mnemonics");
  some.CPUset->flags = NewTable(u"Flags");
  EXPECT_EQ(some.Item(u"Mnemonics"), nullptr);  // not registered yet
  EXPECT_EQ(some.InitFlavor(), 0);
  EXPECT_EQ(some.Item(u"Mnemonics"), some.CPUset->Mnemonics);
  EXPECT_EQ(some.CPUset->Mnemonics->rule->labelType, ltMnemonics);
  EXPECT_EQ(some.Item(u"Flags"), some.CPUset->flags);
  EXPECT_EQ(some.CPUset->flags->rule->labelType, ltFlags);
  EXPECT_EQ(some.Item(u"Registers"), nullptr);
  EXPECT_EQ(some.Item(u"Opcodes"), nullptr);
  EXPECT_TRUE(rp.boxes.empty());
}

TEST(CPUInitFlavor, SecondDefaultFlavorIsRefused) {
  RecordingPlatform rp;
  auto cpu = test::BuiltCPU(u"6502");
  auto first = FlavorOf(*cpu);
  rp.Clear();
  // BuiltCPU has already added a flavor named "Default", so this call meets a duplicate name. The
  // result is -1, and the existing flavor object stays in the list instead of being replaced.
  EXPECT_EQ(cpu->InitFlavor(), -1);
  EXPECT_EQ(rp.Texts(), std::vector<std::string>{"Blocked duplicate add"});
  EXPECT_EQ(cpu->flavors->count(), 1);
  EXPECT_EQ(FlavorOf(*cpu), first);
}

TEST(CPUInitFlavor, TablesAreTaggedAndRegistered) {
  RecordingPlatform rp;
  auto cpu = test::BuiltCPU(u"6502");
  const CPUid& set = *cpu->CPUset;
  struct Tag {
    const char16_t* key;
    ScopeRootRef tree;
    // Held as a plain number rather than an lt constant, so renumbering those constants makes this
    // test fail.
    std::int32_t labelType;
  } tags[] = {{u"Mnemonics", set.Mnemonics, 8},
              {u"AdrsModes", set.AdrsModes, 10},
              {u"Registers", set.Registers, 11},
              {u"Opcodes", set.Opcodes, 9}};
  for (const auto& t : tags) {
    ASSERT_TRUE(t.tree) << U8(t.key);
    EXPECT_EQ(cpu->Item(t.key), t.tree);
    EXPECT_EQ(t.tree->rule->labelType, t.labelType);
  }
  EXPECT_EQ(set.flags, nullptr);
  EXPECT_EQ(cpu->Item(u"Flags"), nullptr);
  // The flavor refers to the CPU's own table set, not to a copy, so both see the same tables.
  EXPECT_EQ(FlavorOf(*cpu)->NowCPU, cpu->CPUset);
  EXPECT_TRUE(rp.boxes.empty());
  EXPECT_EQ(cpu->Item(u"Nonsense"), nullptr);
  EXPECT_EQ(rp.Texts(), std::vector<std::string>{"MetaList Bad Name"});
}

TEST(CPUDump, BeginsWithRegistersAndHasNoFlags) {
  RecordingPlatform rp;
  auto cpu = test::BuiltCPU(u"6502");
  const std::string dump = U8(cpu->DumpSym(u""));
  // Fixes the order, the four-blank steps of indentation and the CRLF line ends from the first
  // character on. A and Acc are two names for register number 0.
  const std::string head =
      "CPU: 6502\r\n"
      "    Registers:\r\n"
      "        4 identifier(s) in scope \"\":\r\n"
      "            \"A\" := Integer 0\r\n"
      "            \"X\" := Integer 1\r\n"
      "            \"Y\" := Integer 2\r\n"
      "            \"Acc\" := Integer 0\r\n"
      "    AdrsModes:\r\n"
      "        13 identifier(s) in scope \"\":\r\n"
      "            \"IX\" := String \"(\" adrs.u8 \",\" Registers[1] \")\"\r\n"
      "            \"Z\" := String adrs.u8\r\n";
  EXPECT_EQ(dump.substr(0, head.size()), head);
  EXPECT_EQ(dump.find("Flags:"), std::string::npos);
  // The leading line break and exact blanks tie the match to a section heading, so the same word
  // deeper in the dump cannot satisfy it.
  const size_t mnemonics = dump.find("\r\n    Mnemonics:\r\n        56 identifier(s) in scope \"\":\r\n");
  const size_t opcodes = dump.find("\r\n    Opcodes:\r\n        155 identifier(s) in scope \"\":\r\n");
  // Both positions must be real before they are compared: npos is the largest size_t, so a lost
  // Opcodes section would otherwise pass the less-than check.
  ASSERT_NE(mnemonics, std::string::npos);
  ASSERT_NE(opcodes, std::string::npos);
  EXPECT_LT(mnemonics, opcodes);
  for (const char* line :
       {"            \"ORA\" := Undef\r\n", "            \"NOP\" := Byte(s):$ EA\r\n",
        "        31 children in scope \"\":\r\n", "            \"ora.a\" := Byte(s):$ 0D 00 00\r\n",
        "            \"BEQ.R\" := Word: $00F0\r\n", "            \"asl.acc\" := Byte(s):$ 0A\r\n"}) {
    EXPECT_NE(dump.find(line), std::string::npos) << line;
  }
  // The indentation is passed on.
  const std::string indented = "> CPU: 6502\r\n>     Registers:\r\n>         4 identifier(s)";
  EXPECT_EQ(U8(cpu->DumpSym(u"> ")).substr(0, indented.size()), indented);
}

TEST(CPURelease, ReleasesTablesAndFlavorsOnce) {
  RecordingPlatform rp;
  auto cpu = test::BuiltCPU(u"6502");
  // Extra references are taken before Release, because the CPU drops its own. They keep the
  // objects alive, so the test can see that the tables and the flavor were released themselves and
  // not just let go.
  auto mnemonics = cpu->CPUset->Mnemonics;
  auto flavor = FlavorOf(*cpu);
  cpu->Release();
  EXPECT_EQ(mnemonics->root, nullptr);
  EXPECT_EQ(flavor->Blanks, nullptr);
  EXPECT_EQ(cpu->CPUset, nullptr);
  EXPECT_EQ(cpu->flavors, nullptr);
  EXPECT_EQ(cpu->Name(), u"");
  EXPECT_EQ(cpu->Meta(u"Name"), nullptr);
  EXPECT_EQ(cpu->Item(u"Mnemonics"), nullptr);
  EXPECT_EQ(cpu->DumpSym(u""), u"CPU: \r\n");
  // A second Release has nothing left to do and must stay silent.
  cpu->Release();
  EXPECT_TRUE(rp.boxes.empty());
  // A released CPU has no tables to fill; it says so by its result.
  EXPECT_EQ(cpu->InitCPU(u"6502"), False);
  EXPECT_EQ(cpu->InitFlavor(), -1);
  CPUid set;
  set.Release();
  set.Release();
  EXPECT_EQ(set.Item(u"Mnemonics"), nullptr);
}

TEST(CPU8080, PlaceholderTables) {
  RecordingPlatform rp;
  auto cpu = test::BuiltCPU(u"8080");
  EXPECT_TRUE(rp.boxes.empty());
  const CPUid& set = *cpu->CPUset;
  EXPECT_EQ(test::Names(set.Registers->root->List()),
            (std::vector<std::string>{"A", "B", "C", "D", "E", "H", "L", "M"}));
  // Rows are listed with A first, but the values are the 8080's register numbers: B to M are 0 to
  // 6 and A is 7. Position and value therefore differ for every row.
  const Int16 codes[] = {7, 0, 1, 2, 3, 4, 5, 6};
  for (std::int32_t i = 0; i < 8; ++i) {
    auto row = As<UserDatum>(set.Registers->root->List()->Item(i));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->value.int16(), codes[i]);
    EXPECT_EQ(row->DefLocation, u"Meta.CPUs[\"8080\"]");
  }
  EXPECT_EQ(test::Names(set.AdrsModes->root->List()), (std::vector<std::string>{"ib", "iw", "aw"}));
  EXPECT_EQ(test::Show(test::ValueOf(set.AdrsModes->root->List(), u"aw")), "Text:\"(\" adrs:u16 \")\"");
  EXPECT_EQ(test::Show(test::ValueOf(set.AdrsModes->root->List(), u"IB")), "Text:val:u8");
  EXPECT_EQ(test::Names(set.Mnemonics->root->List()),
            (std::vector<std::string>{"NOP", "STA", "LDA", "XCHG"}));
  EXPECT_EQ(test::Show(test::ValueOf(set.Mnemonics->root->List(), u"XCHG")), "Integer 48");
  EXPECT_EQ(set.Opcodes, nullptr);
  EXPECT_EQ(set.flags, nullptr);
  EXPECT_EQ(set.Registers->rule->labelType, ltRegisters);
  EXPECT_EQ(set.Registers->rule->labelCase, 1);
  EXPECT_EQ(set.Registers->rule->ExtraChars, u"");

  auto flavor = FlavorOf(*cpu);
  // A Default flavor has no EOFs rows of its own, so this one comes from setting up the 8080. Its
  // DefLocation below is accordingly the CPU's path and not the flavor's.
  ASSERT_EQ(flavor->EOFs->count(), 1);
  auto eof = As<UserOperator>(flavor->EOFs->Item(0));
  EXPECT_EQ(eof->Name(), Text(1, char16_t(24)));
  EXPECT_EQ(eof->location, u"EOF");
  EXPECT_EQ(eof->value.text(), u"end");
  EXPECT_EQ(eof->DefLocation, u"Meta.CPUs[\"8080\"]");
  EXPECT_EQ(eof->Priority, 0);
  EXPECT_EQ(eof->PrioAlt, 1);
  EXPECT_EQ(eof->mType, otVoid);
  EXPECT_EQ(eof->ModeMask, ModeSource | ModeSkip);
  EXPECT_EQ(eof->NewMode, 0);
  EXPECT_EQ(eof->PrefixSpace, 0);
  EXPECT_EQ(eof->Transform, u"");
  EXPECT_EQ(eof->Ends, nullptr);
  // The mark is a control character, not a letter, so the list's name rule has to carry it among
  // the extra first characters.
  EXPECT_EQ(flavor->EOFs->mkeys->mRule->FirstExtra.back(), char16_t(24));

  const std::string dump = U8(cpu->DumpSym(u""));
  // 28 characters are 11 for the CPU line, 16 for the Registers heading and one blank of the line
  // after it, line ends included.
  EXPECT_EQ(dump.substr(0, 28), "CPU: 8080\r\n    Registers:\r\n ");
  const size_t modes = dump.find("\r\n    AdrsModes:\r\n");
  const size_t mnemonics = dump.find("\r\n    Mnemonics:\r\n");
  ASSERT_NE(modes, std::string::npos);
  ASSERT_NE(mnemonics, std::string::npos);
  EXPECT_LT(modes, mnemonics);
  EXPECT_EQ(dump.find("Flags:"), std::string::npos);
  EXPECT_EQ(dump.find("Opcodes:"), std::string::npos);
}

}  // namespace
}  // namespace kl
