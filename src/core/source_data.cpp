/*
 * Stores values paired with a text and releases the objects behind them. Additions through the
 * list or the stack end in UnnamedList::Add, which makes a fresh shared item and resolves one
 * level of alias. Release passes from stack to list to the objects held, and a flag in each list
 * and item stops it where references lead back.
 */
#include "core/source_data.h"

#include "core/platform.h"

namespace kl {

namespace {

// Marks a release under way for as long as it runs.
class ReleaseMark {
 public:
  // The destructor clears the flag on an exception too, so a failed release does not block later
  // ones.
  explicit ReleaseMark(bool& flag) : flag_(flag) { flag_ = true; }
  ~ReleaseMark() { flag_ = false; }
  ReleaseMark(const ReleaseMark&) = delete;
  ReleaseMark& operator=(const ReleaseMark&) = delete;

 private:
  bool& flag_;
};

}  // namespace

// SourceData

void SourceData::Release() {
  // A release that comes back here while under way (two items whose values
  // refer to each other) stops instead of recursing.
  if (releasing_) return;
  ObjRef obj = value.object();
  if (!obj) return;
  if (obj.get() == this) {
    MsgBox(u"Found circular nest");
    return;
  }
  ReleaseMark mark(releasing_);
  obj->Release();
}

void SourceData::PutValue(const Datum& v) {
  value = v;
}

// UnnamedList

std::int32_t UnnamedList::AddLoc(const Text& location) {
  SourceData data;
  data.location = location;
  return Add(data);
}

std::int32_t UnnamedList::Add2(const Datum& value, const Text& location) {
  SourceData data;
  data.value = value;
  data.location = location;
  return Add(data);
}

std::int32_t UnnamedList::Add(const SourceData& data) {
  auto item = std::make_shared<SourceData>();
  item->location = data.location;
  item->value = data.value;
  // An alias (an object whose value is an object) is stored as what it stands for.
  if (Object* obj = data.value.objectPtr(); obj && obj->HasValue()) {
    // An item wrapping a list is stored as the list itself; one wrapping the number 5 has no inner
    // object and stays wrapped.
    Datum inner = obj->GetValue();
    if (Object* innerObj = inner.objectPtr()) {
      // A second level is refused: the entry is still appended, but holds Nothing.
      if (innerObj->HasValue() && innerObj->GetValue().objectPtr()) {
        MsgBox(u"Discovered nested alias!!");
        item->value = Datum::Nothing();
      } else {
        item->value = std::move(inner);
      }
    }
  }
  items_.push_back(std::move(item));
  return count() - 1;
}

void UnnamedList::Remove(std::int32_t index) {
  if (index >= 0 && index < count()) items_.erase(items_.begin() + index);
}

void UnnamedList::Release() {
  if (releasing_) return;
  ReleaseMark mark(releasing_);
  for (std::int32_t i = count() - 1; i >= 0; --i) {
    if (i >= count()) continue;  // a release under way removed items
    // This copy keeps the item alive if the release below removes it from items_.
    SourceDataRef item = items_[static_cast<std::size_t>(i)];
    if (!item) continue;
    if (ObjRef obj = item->value.object()) {
      if (obj.get() == this) {
        MsgBox(u"Found circular nest");
      } else {
        try {
          obj->Release();
        } catch (...) {
          // a failing release does not stop the others
        }
      }
      // Entries stay in the list without their values, so a second Release does not reach the same
      // objects.
      item->value = Datum::Nothing();
    }
    try {
      item->Release();
    } catch (...) {
    }
  }
}

// UnnamedStack

UnnamedStack::UnnamedStack() : list_(std::make_shared<UnnamedList>()) {}

void UnnamedStack::Release() {
  list_->Release();
}

std::int32_t UnnamedStack::PushLoc(const Text& location) {
  return list_->AddLoc(location);
}

std::int32_t UnnamedStack::Push2(const Datum& value, const Text& location) {
  return list_->Add2(value, location);
}

std::int32_t UnnamedStack::Push(const SourceData& data) {
  return list_->Add(data);
}

SourceDataRef UnnamedStack::Pop() {
  std::int32_t p = count() - 1;
  if (p < 0) {
    auto sd = std::make_shared<SourceData>();
    sd->value = Datum::Null();
    return sd;
  }
  // Item returns a reference to the list's slot, so it is copied before Remove erases that slot.
  SourceDataRef item = list_->Item(p);
  list_->Remove(p);
  return item;
}

SourceDataRef UnnamedStack::Item(std::int32_t index) const {
  if (index >= 0 && index < count()) return list_->Item(index);
  return std::make_shared<SourceData>();
}

SourceDataRef UnnamedStack::RevItem(std::int32_t index) const {
  // Counts from the top: with three items, index 0 gives position 2 and index 3 gives -1, hence
  // the error value. 64 bits keep a large negative index from overflowing.
  std::int64_t pos = std::int64_t{count()} - index - 1;
  if (pos >= 0 && pos < count()) return list_->Item(static_cast<std::int32_t>(pos));
  auto sd = std::make_shared<SourceData>();
  sd->value = Datum::Error(42);
  return sd;
}

SourceDataRef UnnamedStack::Top() const {
  return count() ? list_->Item(count() - 1) : nullptr;
}

void UnnamedStack::SetTop(const ObjRef& sd) {
  if (!count()) {
    MsgBox(u"Set top of empty stack");
    return;
  }
  if (!sd) MsgBox(u"Setting collection item to Nothing!");
  // Changes the shared item in place, so earlier holders of it see the new value; a null sd is
  // reported but still assigned.
  list_->Item(count() - 1)->value = Datum::Obj(sd);
}

}  // namespace kl
