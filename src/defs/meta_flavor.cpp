/*
 * Sets up, serves and tears down one syntax dialect. Init checks its inputs, records the name and
 * path, then has BuildDefault fill settings_; Item and SetItem work on that list by key and do
 * nothing while it is null. Init refuses an object that already has a name or a list. Release
 * drops the members first, then takes the CPU's tables out of the list before releasing it.
 */
#include "defs/meta_flavor.h"

#include "core/platform.h"
#include "defs/release_member.h"

namespace kl {

namespace {

// The 4 control characters plus the 43 non-letters among codes 32 to 126 make 47 characters.
Text MakeOperatorChars() {
  Text s = {13, 10, 9, 12};
  for (char16_t c = 32; c <= 126; ++c) {
    if (!IsAsciiLetter(c)) s.push_back(c);
  }
  return s;
}

}  // namespace

const Text& OperatorChars() {
  static const Text chars = MakeOperatorChars();
  return chars;
}

void MetaFlavor::SetItem(TextView name, const ObjRef& vData) {
  if (!settings_) return;
  settings_->SetMetaPtr(name, vData);
}

ObjRef MetaFlavor::Item(TextView name) const {
  if (!settings_) return nullptr;
  return settings_->Item(name);
}

void MetaFlavor::Release() {
  ReleaseMember(nameBox_);
  name_.clear();
  ReleaseMember(ModCPU);
  NowCPU.reset();  // the CPU owns its tables
  ReleaseMember(Radix);
  ReleaseMember(BlankLine);
  ReleaseMember(LineNumber);
  ReleaseMember(Identifier);
  ReleaseMember(VariableAsLabel);
  ReleaseMember(LabelAsVariable);
  ReleaseMember(Operation);
  ReleaseMember(Parameter);
  ReleaseMember(scope);
  ReleaseMember(Comment);
  ReleaseMember(Blanks);
  ReleaseMember(MultiOps);
  ReleaseMember(NewLines);
  ReleaseMember(ExtendLines);
  ReleaseMember(EOFs);
  if (settings_) {
    // The list releases the objects it holds; the CPU's tables are not ours.
    if (settings_->Find(u"NowCPU")) settings_->SetMetaPtr(u"NowCPU", ObjRef());
    ReleaseMember(settings_);
  }
}

Truth MetaFlavor::Init(const CPU* aCPU, const Text& name) {
  if (!aCPU) {
    MsgBox(u"Missing CPU for flavor");
    return False;
  }
  if (name.empty()) {
    MsgBox(u"Missing Name for flavor");
    return False;
  }
  if (!nameBox_) nameBox_ = std::make_shared<MetaData>();
  if (!name_.empty() || settings_) {
    MsgBox(u"Flavor " + name + u" already init for CPU " + aCPU->Name());
    return False;
  }
  name_ = name;
  nameBox_->SetValue(Datum::FromText(name));
  // Must come before BuildDefault, which reads the path for its rows. CPU "8080" and flavor
  // "Default" give Meta.CPUs["8080"].Flavors["Default"].
  metaPath_ = u"Meta.CPUs[\"" + aCPU->Name() + u"\"].Flavors[\"" + name + u"\"]";
  return BuildDefault(*aCPU);
}

}  // namespace kl
