// UserDatum: the named entry of every name space (labels, variables,
// mini-macros, table rows, CPU list entries). UserMacro: a named text.
#pragma once

#include <memory>

#include "core/object.h"

namespace kl {

class UserDatum : public Object {
 public:
  TextView ClassName() const override { return u"UserDatum"; }

  Datum value;       // the value of this pass
  Text location;     // first reference in this pass, or the RoleTag of a row
  Datum DefValue;    // the value at the definition, carried to the next pass
  Text DefLocation;  // where defined in this pass ("Me..." for the meta model)

  const Text& Name() const override { return name_; }
  // `Name` assign: only while the name is empty, else "Blocked data rename attempt".
  void SetName(const Text& newName);
  void ReName(const Text& newName) override;
  void Release() override {}
  Truth Define(const Text& name, const Datum& val, const Text& defLoc);
  Truth DefinePsudoOp(const Text& name, const Text& tokn, const Datum& val, const Text& defLoc);
  Truth LetMe(const UserDatum* ud);
  void PassReset() override;

  bool HasValue() const override { return true; }
  Datum GetValue() const override { return value; }
  void SetValue(const Datum& v) override { value = v; }
  const Text& GetLocation() const override { return location; }
  const Text& GetDefLocation() const override { return DefLocation; }

 private:
  Text name_;
};

class UserMacro : public Object {
 public:
  TextView ClassName() const override { return u"UserMacro"; }

  Text value;
  Text location;
  Text DefValue;
  Text DefLocation;
  Text Pass1Loc;

  const Text& Name() const override { return name_; }
  void SetName(const Text& newName);
  void ReName(const Text& newName) override;
  void Release() override {}
  void PassReset() override;

  bool HasValue() const override { return true; }
  Datum GetValue() const override { return Datum::FromText(value); }
  void SetValue(const Datum& v) override;
  const Text& GetLocation() const override { return location; }
  const Text& GetDefLocation() const override { return DefLocation; }

 private:
  Text name_;
};

using UserDatumRef = std::shared_ptr<UserDatum>;
using UserMacroRef = std::shared_ptr<UserMacro>;

}  // namespace kl
