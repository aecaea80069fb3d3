// A placeholder 8080: registers, three addressing modes and four mnemonics
// without encodings, and an end-of-file operator in the Default flavor.
#include "defs/cpu8080.h"

#include "core/platform.h"
#include "core/scope_tree.h"
#include "core/user_datum.h"
#include "defs/meta_flavor.h"
#include "defs/user_operator.h"

namespace kl {

namespace {

// isText picks the value a row gets: text when it is true, number otherwise. The other field is
// ignored, so "ib" carries an unused 0 and "A" an unused empty text.
struct Row8080 {
  TextView name;
  bool isText;
  Int16 number;
  TextView text;
};

// The last register row is refused by the rule ("(" cannot begin a name).
constexpr Row8080 kRegisters[] = {
    {u"A", false, 7, u""}, {u"B", false, 0, u""}, {u"C", false, 1, u""},
    {u"D", false, 2, u""}, {u"E", false, 3, u""}, {u"H", false, 4, u""},
    {u"L", false, 5, u""}, {u"M", false, 6, u""}, {u"(HL)", false, 6, u""},
};

constexpr Row8080 kAdrsModes[] = {
    {u"ib", true, 0, u"val:u8"},
    {u"iw", true, 0, u"val:u16"},
    {u"aw", true, 0, u"\"(\" adrs:u16 \")\""},
};

constexpr Row8080 kMnemonics[] = {
    {u"NOP", false, 0, u""},
    {u"STA", false, 16, u""},
    {u"LDA", false, 32, u""},
    {u"XCHG", false, 48, u""},
};

constexpr char16_t kEofChar = 24;

// A null member gets a new tree, stored back through the reference; an existing tree is kept and
// the rows are appended to it. A tree without a root ends the fill with a message before any row
// is made.
template <size_t N>
bool FillTree(ScopeRootRef& member, TextView name, const Row8080 (&rows)[N], const Text& loc) {
  if (!member) {
    member = std::make_shared<ScopeRoot>();
    auto rule = std::make_shared<NameRule>();
    rule->labelCase = 1;
    rule->ExtraChars.clear();
    member->Init(Text(name), rule, nullptr);
  }
  if (!member->root) {
    MsgBox(u"No root scope!");
    return false;
  }
  member->SetScope(member->root);
  for (const Row8080& r : rows) {
    auto row = std::make_shared<UserDatum>();
    row->Define(Text(r.name), r.isText ? Datum::FromText(Text(r.text)) : Datum::Integer(r.number), loc);
    // The result of Add is not tested, so a refused name costs that one row and the loop goes on
    // with the rest.
    member->root->List()->Add(row, False);
  }
  return true;
}

}  // namespace

// Stops at the first step that fails and leaves the tables filled so far in place.
Truth Init8080(CPU& aCPU) {
  if (aCPU.AddressSize8) aCPU.AddressSize8->SetValue(Datum::Integer(2));
  if (aCPU.BigEndian) aCPU.BigEndian->SetValue(Datum::TruthValue(False));
  const Text loc(kMetaPath8080);
  if (!aCPU.CPUset) return False;
  CPUid& set = *aCPU.CPUset;
  if (!FillTree(set.Registers, u"Registers", kRegisters, loc)) return False;
  if (!FillTree(set.AdrsModes, u"AdrsModes", kAdrsModes, loc)) return False;
  if (!FillTree(set.Mnemonics, u"Mnemonics", kMnemonics, loc)) return False;

  const std::int32_t index = aCPU.InitFlavor();
  if (index < 0) return False;
  auto flavor = As<MetaFlavor>(aCPU.flavors->Item(index));
  if (!flavor || !flavor->EOFs) return False;
  auto eof = std::make_shared<UserOperator>();
  eof->Define(Text(1, kEofChar), u"EOF", u"end", loc, 0, 1, otVoid, ModeSource | ModeSkip, 0, 0, u"");
  // The operator characters are 13, 10, 9, 12 and the non-letters from 32 to 126, so 24 is not
  // among them. The rule of this list is widened before the row is added; the flavor's other
  // operator lists were made with rules of their own and do not change.
  flavor->EOFs->mkeys->mRule->FirstExtra.push_back(kEofChar);
  flavor->EOFs->Add(eof, True);
  return True;
}

}  // namespace kl
