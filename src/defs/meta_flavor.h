// MetaFlavor: one syntax dialect of a CPU. Its public members hold the
// settings and terminal-symbol tables; the same objects are reachable by key
// through the settings list, which is how most of the engine reads them.
// Init always builds the Default dialect (default_flavor.cpp); a CPU's table
// builder then extends it.
#pragma once

#include <cstdint>
#include <memory>

#include "core/meta_data.h"
#include "core/object.h"
#include "core/user_list.h"
#include "defs/cpu.h"

namespace kl {

// Characters 13, 10, 9, 12, then every printable non-letter ASCII character in
// code order: the first and further characters of every operator name.
const Text& OperatorChars();

class MetaFlavor : public Object {
 public:
  TextView ClassName() const override { return u"MetaFlavor"; }

  CPUidRef ModCPU;                            // never set
  CPUidRef NowCPU;                            // the CPU's CPUset; shared, not owned
  std::shared_ptr<MetaData> Radix;            // Int16 10
  std::shared_ptr<MetaData> BlankLine;        // Int16 0
  std::shared_ptr<MetaList> LineNumber;       // "Use", "Validate"
  std::shared_ptr<MetaList> Identifier;       // label field, "Commands", user name rules
  std::shared_ptr<MetaData> VariableAsLabel;  // Int16 0, inside "Identifier"
  std::shared_ptr<MetaData> LabelAsVariable;  // Int16 -1, inside "Identifier"
  std::shared_ptr<MetaList> Operation;        // operation field, "Directives", "PsudoOps"
  std::shared_ptr<MetaList> Parameter;        // operand field, "Operators", "Functions", list separators
  std::shared_ptr<MetaList> scope;            // "Column1", "AfterOp", "Symbols"
  std::shared_ptr<MetaList> Comment;          // "Auto", "EOLs", "Blocks"
  UserListRef Blanks;
  UserListRef MultiOps;
  UserListRef NewLines;
  UserListRef ExtendLines;
  UserListRef EOFs;

  // `Item` set: stores the object in the named settings entry.
  void SetItem(TextView name, const ObjRef& vData);
  // The settings entry; nullptr when unset, or after "MetaList Bad Name".
  ObjRef Item(TextView name) const;
  const Text& Name() const override { return name_; }
  Truth Custom() const { return custom_; }
  // The defining location of the rows Init made: Meta.CPUs["cpu"].Flavors["name"].
  const Text& MetaPath() const { return metaPath_; }
  void Release() override;

  // Builds the flavor for aCPU under name; True when all of it is built.
  Truth Init(const CPU* aCPU, const Text& name);

 private:
  // The settings, trees and rows of the Default dialect, in order.
  Truth BuildDefault(const CPU& aCPU);

  Text name_;
  std::shared_ptr<MetaData> nameBox_;
  Truth custom_ = False;
  Text metaPath_;
  std::shared_ptr<MetaList> settings_;
};

using MetaFlavorRef = std::shared_ptr<MetaFlavor>;

}  // namespace kl
