#include "defs/user_operator.h"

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

}  // namespace

void UserOperator::LetValue(const UserOperator& src) {
  if (&src == this) return;
  // The lists stay the source's: this record only refers to them.
  Begins = src.Begins;
  Ends = src.Ends;
  ownsLists_ = false;
  DefLocation = src.DefLocation;
  DefValue = src.DefValue;
  location = src.location;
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
