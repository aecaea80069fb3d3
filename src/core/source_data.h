// SourceData (a value with its source location or list key), UnnamedList (an
// ordered list of them) and UnnamedStack (a stack on top of such a list).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/object.h"

namespace kl {

class SourceData : public Object {
 public:
  TextView ClassName() const override { return u"SourceData"; }

  Datum value;    // a Datum, a state, or an object reference
  Text location;  // where the value arose, or its key in a named list

  // Releases the object in `value` (not itself); `value` stays.
  void Release() override;
  void PutValue(const Datum& v);
  const Text& Name() const override { return location; }

  bool HasValue() const override { return true; }
  Datum GetValue() const override { return value; }
  void SetValue(const Datum& v) override { value = v; }
  const Text& GetLocation() const override { return location; }

 private:
  bool releasing_ = false;
};

using SourceDataRef = std::shared_ptr<SourceData>;

class UnnamedList : public Object {
 public:
  TextView ClassName() const override { return u"UnnamedList"; }

  std::int32_t AddLoc(const Text& location);
  std::int32_t Add2(const Datum& value, const Text& location = Text());
  void Release() override;
  // Appends a copy of data, collapsing one level of aliasing; returns its position.
  std::int32_t Add(const SourceData& data);
  // The stored item; index must lie in 0..count-1.
  const SourceDataRef& Item(std::int32_t index) const { return items_[static_cast<size_t>(index)]; }
  std::int32_t count() const { return static_cast<std::int32_t>(items_.size()); }
  void Remove(std::int32_t index);
  const std::vector<SourceDataRef>& items() const { return items_; }

 private:
  std::vector<SourceDataRef> items_;
  bool releasing_ = false;
};

class UnnamedStack : public Object {
 public:
  UnnamedStack();
  TextView ClassName() const override { return u"UnnamedStack"; }

  void Release() override;
  std::int32_t PushLoc(const Text& location);
  std::int32_t Push2(const Datum& value, const Text& location = Text());
  std::int32_t Push(const SourceData& data);
  // The top item; empty: a new SourceData with value Null and an empty location.
  SourceDataRef Pop();
  SourceDataRef Item(std::int32_t index) const;
  SourceDataRef RevItem(std::int32_t index) const;
  // nullptr when empty.
  SourceDataRef Top() const;
  // `Top` assign: the top item's value refers to sd.
  void SetTop(const ObjRef& sd);
  std::int32_t count() const { return list_->count(); }
  const UnnamedList& list() const { return *list_; }

 private:
  std::shared_ptr<UnnamedList> list_;
};

}  // namespace kl
