#include "core/meta_data.h"

#include <algorithm>
#include <cmath>

#include "core/platform.h"
#include "core/source_data.h"

namespace kl {

namespace {

// The box that a box's content refers to, or nullptr when the content is no box.
MetaData* InnerBox(const Datum& content) {
  return content.IsObject() ? AsPtr<MetaData>(content.objectPtr()) : nullptr;
}

// The last box of the chain that starts at `box` (the one whose content is no
// box). A chain that comes back to a box already visited shows "Found circular
// nest" and gives nullptr. Brent's cycle detection: no allocation, linear time.
template <class Box>
Box* ChainEnd(Box* box) {
  Box* slow = box;
  Box* fast = box;
  std::size_t power = 1, steps = 0;
  for (;;) {
    Box* next = InnerBox(fast->content());
    if (!next) return fast;
    fast = next;
    if (fast == slow) {
      MsgBox(u"Found circular nest");
      return nullptr;
    }
    if (++steps == power) {
      slow = fast;
      power *= 2;
      steps = 0;
    }
  }
}

// Whether some box of the chain from `box` already holds `obj` (the chain is known
// to end).
bool ChainHolds(const MetaData* box, const Object* obj) {
  for (;;) {
    const Datum& c = box->content();
    if (!c.IsObject()) return false;
    Object* o = c.objectPtr();
    if (o == obj) return true;
    box = AsPtr<MetaData>(o);
    if (!box) return false;
  }
}

// The class code of a content that is not a box.
std::int32_t ClassOf(const Datum& c) {
  if (!c.IsObject()) {
    if (c.IsError()) return 1;
    return c.IsEmpty() ? 0 : 2;
  }
  Object* o = c.objectPtr();
  if (!o) return 4;
  if (AsPtr<MetaList>(o)) return 5;
  if (AsPtr<UnnamedList>(o)) return 6;
  if (AsPtr<UnnamedStack>(o)) return 7;
  MsgBox(u"Todo... other types");
  return 3;
}

}  // namespace

std::shared_ptr<MetaData> MetaData::Box(Datum v) {
  auto b = std::make_shared<MetaData>();
  b->content_ = std::move(v);
  return b;
}

std::int32_t MetaData::GetClass() const {
  // A box in a cycle reads as Null, a plain value.
  const MetaData* end = ChainEnd(this);
  return end ? ClassOf(end->content_) : 2;
}

Datum MetaData::GetValue() const {
  const MetaData* end = ChainEnd(this);
  return end ? end->content_ : Datum::Null();
}

void MetaData::SetValue(const Datum& vData) {
  if (vData.IsObject()) {
    ObjRef obj = vData.object();
    if (!obj) {
      MsgBox(u"Let with Nothing");
      return;
    }
    auto* src = AsPtr<MetaData>(obj.get());
    if (!src || content_.IsObject()) {
      MsgBox(u"is object with Let");
      return;
    }
    const MetaData* end = ChainEnd(src);
    if (!end) return;
    if (ClassOf(end->content_) >= 3) {
      MsgBox(u"is object with Let");
      return;
    }
    content_ = end->content_;
    return;
  }
  MetaData* target = this;
  if (InnerBox(content_)) {
    target = ChainEnd(this);
    if (!target) return;
  }
  // The new value is in place before the old object is released, so that a
  // release that comes back to this box finds it settled.
  Datum old = std::exchange(target->content_, vData);
  if (Object* o = old.objectPtr()) o->Release();
}

void MetaData::SetPointer(const Datum& v) {
  if (!v.IsObject()) {
    MsgBox(u"not object with Set");
    return;
  }
  SetPointer(v.object());
}

void MetaData::SetPointer(const ObjRef& obj) {
  MetaData* target = this;
  if (InnerBox(content_)) {
    target = ChainEnd(this);
    if (!target) return;
  }
  // Assigning what the box (or a box it forwards to) already holds changes nothing.
  if (ChainHolds(this, obj.get())) return;
  Datum old = std::exchange(target->content_, Datum::Obj(obj));
  if (Object* o = old.objectPtr()) o->Release();
}

std::shared_ptr<MetaData> MetaData::MakeRef(const std::shared_ptr<MetaData>& obj) {
  if (obj.get() == this) {
    MsgBox(u"Blocked circular creation (no error)");
    return SharedFrom(this);
  }
  return obj;
}

std::shared_ptr<MetaData> MetaData::MakeErr(std::int32_t errnum) {
  return Box(Datum::Error(errnum));
}

void MetaData::Release() {
  if (!content_.IsObject() || !content_.objectPtr()) return;
  // Taken out first, so that the release of a cycle of boxes ends here.
  ObjRef obj = content_.object();
  content_ = Datum::Nothing();
  if (obj.get() == this) {
    MsgBox(u"Found circular nest");
    return;
  }
  try {
    obj->Release();
  } catch (...) {
    // a failing release leaves this box empty of objects all the same
  }
}

// MetaList

MetaList::MetaList() = default;

std::int32_t MetaList::IndexOf(TextView name) const {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (EqualsNoCase(entries_[i].first, name)) return static_cast<std::int32_t>(i);
  return -1;
}

Truth MetaList::Exists(TextView name) const {
  return ToTruth(IndexOf(name) >= 0);
}

ObjRef MetaList::Add(const Datum& value, TextView name) {
  if (name.empty() || IndexOf(name) >= 0) return MetaData::MakeErr(1);
  ObjRef entry = value.IsObject() ? value.object() : MetaData::Box(value);
  entries_.emplace_back(Text(name), entry);
  return entry;
}

ObjRef MetaList::Find(TextView name) const {
  std::int32_t i = IndexOf(name);
  return i < 0 ? nullptr : entries_[static_cast<std::size_t>(i)].second;
}

ObjRef MetaList::Item(TextView name) const {
  std::int32_t i = IndexOf(name);
  if (i < 0) {
    MsgBox(u"MetaList Bad Name");
    return nullptr;
  }
  return entries_[static_cast<std::size_t>(i)].second;
}

namespace {

// The number a numeric kind carries.
double NumberOf(const Datum& v) {
  switch (v.kind()) {
    case DatumKind::Number:
      return v.number();
    case DatumKind::Bytes: {
      double r = 0, scale = 1;
      for (std::uint8_t b : v.bytes()) {
        r += b * scale;
        scale *= 256;
      }
      return r;
    }
    case DatumKind::ErrorBytes:
      return v.errorBytes();
    case DatumKind::Integer:
      return v.int16();
    case DatumKind::Byte:
      return v.byte();
    case DatumKind::Boolean:
      return v.truth();
    default:
      return std::nan("");
  }
}

}  // namespace

ObjRef MetaList::ItemByNdx(const Datum& index) const {
  if (index.IsNumericKind()) {
    double pos = std::nearbyint(NumberOf(index));
    if (!(pos >= 0 && pos < static_cast<double>(entries_.size()))) return nullptr;
    return entries_[static_cast<std::size_t>(pos)].second;
  }
  if (index.IsText()) return Item(index.text());
  if (index.IsEmpty()) return Item(TextView());
  return nullptr;
}

void MetaList::SetMetaPtr(TextView name, const Datum& vData) {
  if (!vData.IsObject()) {
    MsgBox(u"not object with Set");
    return;
  }
  ObjRef obj = vData.object();
  std::int32_t i = IndexOf(name);
  if (i < 0) {
    // Not registered yet: the name is added at the end.
    entries_.emplace_back(Text(name), std::move(obj));
    return;
  }
  auto it = entries_.begin() + i;
  if (!it->second && !obj) return;
  // The name moves to the end of the insertion order; the old entry is dropped.
  std::rotate(it, it + 1, entries_.end());
  entries_.back().first.assign(name);
  entries_.back().second = std::move(obj);
}

void MetaList::Remove(TextView name) {
  MsgBox(u"Remove Danger");
  std::int32_t i = IndexOf(name);
  if (i >= 0) entries_.erase(entries_.begin() + i);
}

void MetaList::Release() {
  // One entry at a time from the end: the entries before it stay visible while it
  // is released, and a list that holds itself ends.
  while (!entries_.empty()) {
    ObjRef obj = std::move(entries_.back().second);
    entries_.pop_back();
    if (obj && !AsPtr<MetaData>(obj.get())) obj->Release();
  }
}

// BankMI

BankMI::BankMI() : m_span(std::make_shared<MetaList>()), list_(std::make_shared<MetaList>()) {
  list_->Add(Datum(), u"Base");
  list_->Add(Datum(), u"Limit");
  list_->Add(Datum::Integer(-1), u"IndexSpan");
  list_->Add(Datum::Obj(m_span), u"Spans");
}

ObjRef BankMI::Item(TextView name) const {
  if (!list_) {
    MsgBox(u"MetaList Bad Name");
    return nullptr;
  }
  return list_->Item(name);
}

void BankMI::SetItem(TextView name, const ObjRef& obj) {
  if (ObjRef entry = Item(name)) entry->SetValue(Datum::Obj(obj));
}

void BankMI::Release() {
  if (auto s = std::move(m_span)) s->Release();
  if (auto l = std::move(list_)) l->Release();
}

}  // namespace kl
