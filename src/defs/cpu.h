// CPU: one target processor (name, address width, byte order, instruction-set
// tables, flavors). CPUid: the five instruction-set tables of a CPU, each a
// scope tree, reachable by member and, once InitFlavor registered them, by name.
#pragma once

#include <cstdint>
#include <memory>

#include "core/meta_data.h"
#include "core/object.h"
#include "core/scope_tree.h"
#include "core/user_list.h"

namespace kl {

class CPUid : public Object {
 public:
  CPUid();
  TextView ClassName() const override { return u"CPUid"; }

  ScopeRootRef Mnemonics;
  ScopeRootRef AdrsModes;
  ScopeRootRef Registers;
  ScopeRootRef Opcodes;
  ScopeRootRef flags;

  // `Item` set: stores the tree in the named entry of the by-name view.
  void SetItem(TextView name, const ScopeRootRef& vData);
  // The named table; nullptr when unregistered, unknown ("MetaList Bad Name") or released.
  ScopeRootRef Item(TextView name) const;
  // `MetaPtr` set: registers vData under name in the by-name view.
  void SetMetaPtr(TextView name, const ObjRef& vData);
  void Release() override;

 private:
  std::shared_ptr<MetaList> view_;
};

using CPUidRef = std::shared_ptr<CPUid>;

class CPU : public Object {
 public:
  CPU();
  TextView ClassName() const override { return u"CPU"; }

  std::shared_ptr<MetaData> AddressSize8;  // Int16 2: address width in bytes
  std::shared_ptr<MetaData> BigEndian;     // Truth False: little-endian data
  CPUidRef CPUset;                         // shared by every flavor as NowCPU
  std::shared_ptr<MetaData> indexFlavor;   // Int16 -1 until the registry sets it
  UserListRef flavors;                     // MetaFlavor items; item 0 is the one used

  // The name stored by InitCPU ("" before).
  const Text& Name() const override { return name_; }
  void SetItem(TextView name, const ObjRef& vData);
  ScopeRootRef Item(TextView name) const;
  // The settings entry ("Name", "AddressSize8", "BigEndian", "CPUset", "IndexFlavor", "Flavors").
  ObjRef Meta(TextView name) const;
  void Release() override;

  // Fills the CPU from its built-in table ("6502" or "8080", exact).
  Truth InitCPU(const Text& cpuType);
  // Tags and registers the tables, creates the "Default" flavor; its index or a negative value.
  std::int32_t InitFlavor();
  // The CPU's part of the symbol dump.
  Text DumpSym(Text txtInd) const;

 private:
  Text name_;
  std::shared_ptr<MetaData> nameBox_;
  std::shared_ptr<MetaList> settings_;
};

using CPURef = std::shared_ptr<CPU>;

}  // namespace kl
