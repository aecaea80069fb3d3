#include "core/user_datum.h"

#include "core/platform.h"

namespace kl {

namespace {

// An entry is named once; later names come only through ReName.
void NameOnce(Text& name, const Text& newName) {
  if (!name.empty()) {
    MsgBox(u"Blocked data rename attempt");
    return;
  }
  name = Text(newName);  // exact size: assigning to an empty text reserves spare room
}

void ReNameUnlessEmpty(Text& name, const Text& newName) {
  if (!newName.empty()) name = newName;
}

constexpr bool IsHexDigit(char16_t c) {
  return IsAsciiDigit(c) || (c >= u'A' && c <= u'F');
}

// The test text is compiled as a macro opened at "Meta", so its lines sit at
// "MetaM<hex>...": those are source locations, defined afresh every pass.
bool IsTestTextLocation(const Text& loc) {
  return loc.size() > 5 && StartsWith(loc, u"MetaM") && IsHexDigit(loc[5]);
}

// Built-in rows are defined at "Me..." places of the model.
bool IsBuiltInLocation(const Text& loc) {
  return StartsWith(loc, u"Me") && !IsTestTextLocation(loc);
}

}  // namespace

// ---- UserDatum ----

void UserDatum::SetName(const Text& newName) {
  NameOnce(name_, newName);
}

void UserDatum::ReName(const Text& newName) {
  ReNameUnlessEmpty(name_, newName);
}

Truth UserDatum::Define(const Text& name, const Datum& val, const Text& defLoc) {
  if (!name_.empty()) {
    MsgBox(u"Blocked data define");
    return False;
  }
  // Copied at their exact size (assigning to an empty text reserves spare
  // room): every symbol keeps them.
  name_ = Text(name);
  value = val;
  location.clear();
  DefLocation = Text(defLoc);
  DefValue = val;
  return True;
}

Truth UserDatum::DefinePsudoOp(const Text& name, const Text& tokn, const Datum& val, const Text& defLoc) {
  if (!name_.empty()) {
    MsgBox(u"Blocked psudoOp (re)define");
    return False;
  }
  name_ = Text(name);
  value = val;
  if (DefValue.IsEmpty()) DefValue = val;
  location = Text(tokn);
  DefLocation = Text(defLoc);
  return True;
}

Truth UserDatum::LetMe(const UserDatum* ud) {
  if (!ud) {
    MsgBox(u"Can't let UserDatum to nothing");
    return False;
  }
  // Copied first: ud may be this entry, or hold the object dropped below.
  Text name = ud->name_;
  Datum val = ud->value;
  Datum defVal = ud->DefValue;
  Text loc = ud->location;
  Text defLoc = ud->DefLocation;
  if (value.objectPtr()) MsgBox(u"Not release object in UserDatum LetMe");
  // The objects referred to are dropped here, never released: they belong to whoever made them.
  value = Datum();
  DefValue = Datum();
  name_ = std::move(name);
  value = std::move(val);
  DefValue = std::move(defVal);
  location = std::move(loc);
  DefLocation = std::move(defLoc);
  return True;
}

void UserDatum::PassReset() {
  // Definitions of the meta model stay; everything else is defined again each pass.
  if (!IsBuiltInLocation(DefLocation)) DefLocation.clear();
  value = DefValue;  // a forward reference sees the last pass's value
  location.clear();
}

// ---- UserMacro ----

void UserMacro::SetName(const Text& newName) {
  NameOnce(name_, newName);
}

void UserMacro::ReName(const Text& newName) {
  ReNameUnlessEmpty(name_, newName);
}

void UserMacro::PassReset() {
  // Macros of the model keep their definition; those of the test text do not.
  if (!StartsWith(DefLocation, u"M") || IsTestTextLocation(DefLocation)) {
    if (Pass1Loc.empty()) Pass1Loc = DefLocation;
    DefLocation.clear();
  }
  value = DefValue;
  location.clear();
}

// The macro text is a text: a number is stored in its written form, Empty as
// the empty text; other values leave the text as it is.
void UserMacro::SetValue(const Datum& v) {
  switch (v.kind()) {
    case DatumKind::String:
      value = v.text();
      break;
    case DatumKind::Empty:
      value.clear();
      break;
    case DatumKind::Number:
      value = NumText(v.number());
      break;
    case DatumKind::Integer:
      value = NumText(v.int16());
      break;
    case DatumKind::Byte:
      value = NumText(v.byte());
      break;
    default:
      break;
  }
}

}  // namespace kl
