/*
 * Describes one processor: address width, byte order, five instruction tables and the list of
 * syntax flavors. The constructor creates the parts and enters them in a settings list, so they
 * can be reached by member or by name. InitCPU then selects a builder by processor name; the 6502
 * builder fills the tables and calls InitFlavor, which registers them and creates the default
 * flavor. A CPU accepts one InitCPU call, since a stored name blocks the next.
 */
#include "defs/cpu.h"

#include "core/platform.h"
#include "defs/cpu6502.h"
#include "defs/cpu8080.h"
#include "defs/meta_flavor.h"
#include "defs/release_member.h"

namespace kl {

namespace {

// Keys of the by-name view of a CPUid, in order.
constexpr TextView kTableKeys[] = {u"Mnemonics", u"AdrsModes", u"Registers", u"Opcodes", u"Flags"};

}  // namespace

// ---- CPUid ----

CPUid::CPUid() : view_(std::make_shared<MetaList>()) {
  // The names are entered with no value yet; InitFlavor puts the trees into these entries once a
  // builder has made them.
  for (TextView key : kTableKeys) view_->Add(Datum::Nothing(), key);
}

void CPUid::SetItem(TextView name, const ScopeRootRef& vData) {
  if (!view_) return;
  view_->SetMetaPtr(name, ObjRef(vData));
}

ScopeRootRef CPUid::Item(TextView name) const {
  if (!view_) return nullptr;
  return As<ScopeRoot>(view_->Item(name));
}

void CPUid::SetMetaPtr(TextView name, const ObjRef& vData) {
  if (!view_) return;
  view_->SetMetaPtr(name, vData);
}

void CPUid::Release() {
  ReleaseMember(Mnemonics);
  ReleaseMember(AdrsModes);
  ReleaseMember(Registers);
  ReleaseMember(Opcodes);
  ReleaseMember(flags);
  ReleaseMember(view_);
}

// ---- CPU ----

CPU::CPU()
    : AddressSize8(MetaData::Box(Datum::Integer(2))),
      BigEndian(MetaData::Box(Datum::TruthValue(False))),
      CPUset(std::make_shared<CPUid>()),
      indexFlavor(MetaData::Box(Datum::Integer(-1))),
      flavors(std::make_shared<UserList>()),
      nameBox_(std::make_shared<MetaData>()),
      settings_(std::make_shared<MetaList>()) {
  // The list refuses additions until it is initialised, and InitFlavor adds to it. Flavor names
  // must be unique.
  flavors->Init(std::make_shared<NameRule>(), nullptr, True);
  settings_->Add(Datum::Obj(nameBox_), u"Name");
  settings_->Add(Datum::Obj(AddressSize8), u"AddressSize8");
  settings_->Add(Datum::Obj(BigEndian), u"BigEndian");
  settings_->Add(Datum::Obj(CPUset), u"CPUset");
  settings_->Add(Datum::Obj(indexFlavor), u"IndexFlavor");
  settings_->Add(Datum::Obj(flavors), u"Flavors");
}

void CPU::SetItem(TextView name, const ObjRef& vData) {
  if (!CPUset) return;
  CPUset->SetItem(name, As<ScopeRoot>(vData));
}

ScopeRootRef CPU::Item(TextView name) const {
  if (!CPUset) return nullptr;
  return CPUset->Item(name);
}

ObjRef CPU::Meta(TextView name) const {
  if (!settings_) return nullptr;
  return settings_->Item(name);
}

void CPU::Release() {
  ReleaseMember(flavors);
  ReleaseMember(indexFlavor);
  ReleaseMember(CPUset);
  ReleaseMember(BigEndian);
  ReleaseMember(AddressSize8);
  ReleaseMember(nameBox_);
  name_.clear();
  // Let go last, as its entries refer to the same boxes and tables as the members above.
  ReleaseMember(settings_);
}

Truth CPU::InitCPU(const Text& cpuType) {
  if (!name_.empty()) {
    MsgBox(u"Error: Re-Init CPU " + name_ + u" as " + cpuType);
    return False;
  }
  Truth (*builder)(CPU&) = nullptr;
  if (cpuType == u"6502") {
    builder = Init6502;
  } else if (cpuType == u"8080") {
    builder = Init8080;
  } else {
    MsgBox(u"Unknown CPU " + cpuType);
    return False;
  }
  // The name is stored before the builder runs, so a CPU whose builder failed stays named and
  // refuses another InitCPU.
  name_ = cpuType;
  if (nameBox_) nameBox_->SetValue(Datum::FromText(cpuType));
  return builder(*this);
}

std::int32_t CPU::InitFlavor() {
  if (!CPUset || !flavors) return -1;
  CPUid& set = *CPUset;
  // Tag and register every table that is present; an absent one leaves its
  // entry empty.
  struct Table {
    ScopeRootRef* tree;
    std::int32_t labelType;
    TextView key;
  };
  const Table tables[] = {
      {&set.Mnemonics, ltMnemonics, u"Mnemonics"},
      {&set.AdrsModes, ltAdrsModes, u"AdrsModes"},
      {&set.Registers, ltRegisters, u"Registers"},
      {&set.Opcodes, ltOpcodes, u"Opcodes"},
      {&set.flags, ltFlags, u"Flags"},
  };
  for (const Table& t : tables) {
    const ScopeRootRef& tree = *t.tree;
    // The tag goes on the tree's own rule, so it replaces the type the builder gave that rule.
    if (tree && tree->rule) tree->rule->labelType = t.labelType;
    set.SetMetaPtr(t.key, ObjRef(tree));
  }
  auto flavor = std::make_shared<MetaFlavor>();
  // The flavor is handed this CPU, which is why the tables are tagged and registered beforehand.
  if (flavor->Init(this, u"Default") != True) {
    MsgBox(u"Failed to create default flavor");
    return -1;
  }
  // The first flavor gets index 0; a negative result of Add is passed on as the failure value.
  return flavors->Add(flavor, False);
}

Text CPU::DumpSym(Text txtInd) const {
  Text out = txtInd + u"CPU: " + name_ + Text(kCRLF);
  if (!CPUset) return out;
  const CPUid& set = *CPUset;
  struct Table {
    const ScopeRootRef* tree;
    TextView label;
  };
  const Table tables[] = {
      {&set.Registers, u"Registers:"}, {&set.flags, u"Flags:"},     {&set.AdrsModes, u"AdrsModes:"},
      {&set.Mnemonics, u"Mnemonics:"}, {&set.Opcodes, u"Opcodes:"},
  };
  // Indentation builds on the caller's: four blanks for a table's label and eight for its content,
  // with absent tables left out.
  const Text inner = txtInd + u"        ";
  for (const Table& t : tables) {
    if (!*t.tree) continue;
    out += txtInd + u"    ";
    out += t.label;
    out += kCRLF;
    out += (*t.tree)->DumpSym(inner, False);
  }
  return out;
}

}  // namespace kl
