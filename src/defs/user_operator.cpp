#include "defs/user_operator.h"

#include <array>
#include <cmath>
#include <limits>

#include "core/kl_utility.h"
#include "core/platform.h"

namespace kl {

namespace {

// The integer reading of a value the way a checked conversion takes it:
// rounded half to even; false when there is no numeric reading or it is
// outside [lo, hi].
bool ToInteger(const Datum& v, double lo, double hi, double& out) {
  double x = 0;
  if (!NumericReading(v, x) || !std::isfinite(x)) return false;
  x = std::nearbyint(x);
  if (x < lo || x > hi) return false;
  out = x;
  return true;
}

// The text reading of a value; false for values without one (Null, errors, arrays).
bool ToText(const Datum& v, Text& out) {
  switch (v.kind()) {
    case DatumKind::Empty:
      out.clear();
      return true;
    case DatumKind::String:
      out = v.text();
      return true;
    case DatumKind::Boolean:
      out = v.truth() ? u"True" : u"False";
      return true;
    case DatumKind::Number:
    case DatumKind::ErrorBytes:
    case DatumKind::Integer:
    case DatumKind::Byte: {
      double x = 0;
      if (!NumericReading(v, x)) return false;
      out = NumText(x);
      return true;
    }
    default:
      return false;
  }
}

bool InRange(std::int32_t v, std::int32_t lo, std::int32_t hi) {
  return v >= lo && v <= hi;
}

// By code, in the order of OpRole.
constexpr std::array<TextView, kOpRoleCount> kRoleTexts = {
    u"",
    u"String_Begin",
    u"Digit",
    u"Hex_Digit",
    u"Roman_Digit",
    u"Radix_Suffix_8",
    u"Radix_Suffix_10",
    u"Radix_Suffix_16",
    u"Double_Quote",
    u"String_End",
    u"Add",
    u"Subtract",
    u"Multiply",
    u"IntDivide",
    u"Bitwise_Or",
    u"Item_Seperator",
    u"Blank",
    u"New_Line",
    u"Scope_Begin",
    u"Scope_End",
    u"Comment_EOL",
    u"Comment_Multi",
    u"Comment_Begin",
    u"Extend_Line",
    u"Multi_Op",
    u"Eval_Begin",
    u"Radix_Prefix_2",
    u"Radix_Prefix_16",
    u"Negate",
    u"Low_Byte",
    u"High_Byte",
    u"Bank_Byte",
    u"CPU_PC",
    u"Eval_End",
    u"Bitwise_And",
    u"Bitwise_Xor",
    u"Equal",
    u"Not_Equal",
    u"Shift_Left",
    u"Modulus",
    u"Comment_End",
    u"EOF",
    u"NumVal",
    u"Pop_Val",
    u"PsudoPC",
    u"IsDef",
    u"IsLabelDef",
    u"Radix_Prefix_8",
    u"Radix_Prefix_10",
    u"Scope_Redo",
};

// The codes in an open-addressed table hashed on the length and three
// letters folded to upper case, so that both look-ups probe a slot or two.
constexpr std::size_t kRoleSlots = 256;

constexpr std::size_t RoleSlot(TextView r) {
  const std::size_t h =
      r.size() * 131 + UpperAscii(r[0]) * 31 + UpperAscii(r[r.size() / 2]) * 7 + UpperAscii(r.back());
  return h & (kRoleSlots - 1);
}

constexpr std::array<std::uint8_t, kRoleSlots> kRoleTable = [] {
  std::array<std::uint8_t, kRoleSlots> table{};
  for (std::size_t code = 1; code < kOpRoleCount; ++code) {
    std::size_t slot = RoleSlot(kRoleTexts[code]);
    while (table[slot] != 0) slot = (slot + 1) & (kRoleSlots - 1);
    table[slot] = static_cast<std::uint8_t>(code);
  }
  return table;
}();

template <bool NoCase>
OpRole FindRole(TextView r) {
  if (r.empty()) return OpRole::Other;
  for (std::size_t slot = RoleSlot(r); kRoleTable[slot] != 0; slot = (slot + 1) & (kRoleSlots - 1)) {
    const TextView text = kRoleTexts[kRoleTable[slot]];
    // Most tokens are met as they are spelt: the plain compare first.
    if (text == r || (NoCase && EqualsNoCase(text, r))) return static_cast<OpRole>(kRoleTable[slot]);
  }
  return OpRole::Other;
}

}  // namespace

TextView OpRoleText(OpRole role) {
  const auto code = static_cast<std::size_t>(role);
  return code < kOpRoleCount ? kRoleTexts[code] : TextView();
}

OpRole OpRoleOf(TextView roleTag) {
  return FindRole<false>(roleTag);
}

OpRole OpRoleOfNoCase(TextView roleTag) {
  return FindRole<true>(roleTag);
}

void UserOperator::SetRole(const Text& roleTag) {
  location = roleTag;
  role = OpRoleOf(location);
}

void UserOperator::LetValue(const UserOperator& src) {
  if (&src == this) return;
  // The lists stay the source's: this record only refers to them.
  Begins = src.Begins;
  Ends = src.Ends;
  ownsLists_ = false;
  DefLocation = src.DefLocation;
  DefValue = src.DefValue;
  location = src.location;
  // Read again from the text: the source's location may have been written without its code.
  role = OpRoleOf(location);
  mname = src.Name();
  ModeMask = src.ModeMask;
  NewMode = src.NewMode;
  mType = src.mType;
  PrefixSpace = src.PrefixSpace;
  Priority = src.Priority;
  PrioAlt = src.PrioAlt;
  Transform = src.Transform;
  value = src.value;
}

void UserOperator::SetItem(TextView name, const std::shared_ptr<MetaData>& vData) {
  if (!vData) {
    MsgBox(u"Bad pointer");
    return;
  }
  const Datum v = vData->GetValue();
  if (v.IsObject()) {
    MsgBox(u"Can't Let a non-userOperator object");
    return;
  }
  const Text key = UpperAscii(name);
  constexpr double kI16Lo = std::numeric_limits<Int16>::min();
  constexpr double kI16Hi = std::numeric_limits<Int16>::max();
  constexpr double kI32Lo = std::numeric_limits<std::int32_t>::min();
  constexpr double kI32Hi = std::numeric_limits<std::int32_t>::max();
  std::int32_t* int32Member = nullptr;
  if (key == u"TYPE") {
    int32Member = &mType;
  } else if (key == u"MODEMASK") {
    int32Member = &ModeMask;
  } else if (key == u"NEWMODE") {
    int32Member = &NewMode;
  } else if (key == u"PREFIXSPACE") {
    int32Member = &PrefixSpace;
  }
  double x = 0;
  if (key == u"PRIORITY") {
    if (!ToInteger(v, kI16Lo, kI16Hi, x)) {
      MsgBox(u"Bad variant for property");
      return;
    }
    Priority = static_cast<Int16>(x);
  } else if (int32Member) {
    if (!ToInteger(v, kI32Lo, kI32Hi, x)) {
      MsgBox(u"Bad variant for property");
      return;
    }
    *int32Member = static_cast<std::int32_t>(x);
  } else if (key == u"TRANSFORM") {
    Text t;
    if (!ToText(v, t)) {
      MsgBox(u"Bad variant for property");
      return;
    }
    Transform = std::move(t);
  } else if (key == u"NAME") {
    MsgBox(u"Blocked operator rename attempt");
  } else {
    MsgBox(u"Bad name for operator property");
  }
}

ObjRef UserOperator::Item(TextView name) const {
  const Text key = UpperAscii(name);
  // The 32-bit members are boxed as plain numbers: a 32-bit integer Datum
  // would read as a count of unknown bytes.
  if (key == u"NAME") return MetaData::Box(Datum::FromText(mname));
  if (key == u"PRIORITY") return MetaData::Box(Datum::Integer(Priority));
  if (key == u"TYPE") return MetaData::Box(Datum::Number(mType));
  if (key == u"MODEMASK") return MetaData::Box(Datum::Number(ModeMask));
  if (key == u"NEWMODE") return MetaData::Box(Datum::Number(NewMode));
  if (key == u"PREFIXSPACE") return MetaData::Box(Datum::Number(PrefixSpace));
  if (key == u"TRANSFORM") return MetaData::Box(Datum::FromText(Transform));
  if (key == u"BEGINS") return Begins;
  if (key == u"ENDS") return Ends;
  MsgBox(u"Bad name for operator property");
  return nullptr;
}

void UserOperator::SetName(const Text& newName) {
  if (!mname.empty()) {
    MsgBox(u"Blocked data rename attempt");
    return;
  }
  mname = newName;
}

void UserOperator::ReName(const Text& newName) {
  if (!newName.empty()) mname = newName;
}

void UserOperator::Release() {
  // A copy refers to the lists of the row it was made from and must leave
  // them intact; only the defining record releases them.
  if (!ownsLists_ || !Begins) return;
  Begins->Release();
  if (Ends) Ends->Release();
}

Truth UserOperator::Define(const Text& name, const Text& nice, const Text& val, const Text& defLoc,
                           Int16 prio1, Int16 prio2, std::int32_t opType, std::int32_t modeMsk,
                           std::int32_t modeNew, std::int32_t prfxSpc, const Text& xform, UserListRef begList,
                           UserListRef endList) {
  if (!mname.empty()) {
    MsgBox(u"Blocked data define");
    return False;
  }
  mname = name;
  value = Datum::FromText(val);
  DefValue = Datum::FromText(val);
  location = nice;
  role = OpRoleOf(location);
  DefLocation = defLoc;
  bool ok = InRange(prio1, 0, 127);
  if (ok) Priority = prio1;
  ok = ok && InRange(prio2, 0, 127);
  if (ok) PrioAlt = prio2;
  ok = ok && InRange(opType, 1, 6);
  if (ok) mType = opType;
  ok = ok && InRange(modeMsk, 0, 31);
  if (ok) ModeMask = modeMsk;
  ok = ok && InRange(modeNew, 0, 31);
  if (ok) NewMode = modeNew;
  if (!ok) {
    MsgBox(u"Error defining operator");
    value = Datum::FromText(Text());
    return False;
  }
  PrefixSpace = prfxSpc;
  Transform = xform;
  // Lists this record got from elsewhere (LetValue) are not its own to release.
  if (Begins && ownsLists_) Begins->Release();
  Begins = std::move(begList);
  if (Ends && ownsLists_) Ends->Release();
  Ends = std::move(endList);
  ownsLists_ = true;
  return True;
}

}  // namespace kl
