// MetaData (a box holding one tagged value or an object, possibly another box),
// MetaList (objects and boxes under case-insensitive names, in insertion order)
// and BankMI (a plain record built on them).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/object.h"

namespace kl {

class MetaData : public Object, public std::enable_shared_from_this<MetaData> {
 public:
  TextView ClassName() const override { return u"MetaData"; }

  // Class codes: 0 Empty, 1 error value, 2 other plain value, 3 object of an
  // unlisted class, 4 Nothing, 5 MetaList, 6 UnnamedList, 7 UnnamedStack.
  std::int32_t GetClass() const;

  // `value`, the default member.
  bool HasValue() const override { return true; }
  Datum GetValue() const override;
  void SetValue(const Datum& v) override;
  // `Pointer` assign: the content refers to the object.
  void SetPointer(const ObjRef& obj);
  // Pointer assign taking a Datum, so that a plain value gives "not object with Set".
  void SetPointer(const Datum& v);

  std::shared_ptr<MetaData> MakeRef(const std::shared_ptr<MetaData>& obj);
  static std::shared_ptr<MetaData> MakeErr(std::int32_t errnum);

  void Release() override;

  // The raw content (for the owner's inspection and tests).
  const Datum& content() const { return content_; }

  // A new box holding a plain value.
  static std::shared_ptr<MetaData> Box(Datum v);

 private:
  Datum content_;
};

class MetaList : public Object {
 public:
  MetaList();
  TextView ClassName() const override { return u"MetaList"; }

  Text defType = u"MetaData";

  Truth Exists(TextView name) const;
  // The object stored, or a new box with the error value 1 when refused.
  ObjRef Add(const Datum& value, TextView name);
  // The entry; missing: "MetaList Bad Name" and nullptr (Nothing).
  ObjRef Item(TextView name) const;
  // The entry without a message; nullptr when missing.
  ObjRef Find(TextView name) const;
  ObjRef ItemByNdx(const Datum& index) const;
  // `MetaPtr` assign.
  void SetMetaPtr(TextView name, const Datum& vData);
  void SetMetaPtr(TextView name, const ObjRef& vData) { SetMetaPtr(name, Datum::Obj(vData)); }
  std::int32_t count() const { return static_cast<std::int32_t>(entries_.size()); }
  void Remove(TextView name);
  // Entries in insertion order (NewEnum).
  const std::vector<std::pair<Text, ObjRef>>& entries() const { return entries_; }
  void Release() override;

 private:
  std::int32_t IndexOf(TextView name) const;
  std::vector<std::pair<Text, ObjRef>> entries_;
};

class BankMI : public Object {
 public:
  BankMI();
  TextView ClassName() const override { return u"BankMI"; }
  std::shared_ptr<MetaList> m_span;
  ObjRef Item(TextView name) const;
  void SetItem(TextView name, const ObjRef& obj);
  void Release() override;

 private:
  std::shared_ptr<MetaList> list_;
};

}  // namespace kl
