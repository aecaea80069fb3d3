#include "core/fast_stack.h"

#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

#include "core/platform.h"

namespace kl {

namespace {
constexpr std::int32_t kGrowth = 16;
}

FastStack::FastStack() : slots_(kGrowth) {}

std::int32_t FastStack::PushGrowing(Datum v) {
  if (count_ < 0) {
    MsgBox(u"Push failed");
    return -1;
  }
  if (count_ == capacity()) {
    if (capacity() > std::numeric_limits<std::int32_t>::max() - kGrowth) {
      MsgBox(u"Push failed");
      return -1;
    }
    try {
      // The vector grows its storage geometrically; the slot count steps by 16.
      slots_.resize(slots_.size() + kGrowth);
    } catch (const std::bad_alloc&) {
      MsgBox(u"Push failed");
      return -1;
    } catch (const std::length_error&) {
      MsgBox(u"Push failed");
      return -1;
    }
  }
  slots_[static_cast<size_t>(count_)] = std::move(v);
  return ++count_;
}

Datum FastStack::Item(std::int32_t index) const {
  if (const Datum* p = ItemPtr(index)) return *p;
  MsgBox(u"Bad fast stack index");
  return Datum::Null();
}

void FastStack::PutItem(std::int32_t index, Datum replace) {
  SetItem(index, std::move(replace));
}

void FastStack::GetItem(std::int32_t index, Datum& target) const {
  target = Datum::Nothing();
  if (const Datum* p = ItemPtr(index)) {
    target = *p;
    return;
  }
  MsgBox(u"Empty fast stack getItem");
  target = Datum::Null();
}

Datum FastStack::Top() const {
  if (const Datum* p = ItemPtr(count_ - 1)) return *p;
  MsgBox(u"Empty fast stack top");
  return Datum::Null();
}

void FastStack::PutTop(Datum replace) {
  SetItem(count_ - 1, std::move(replace));
}

void FastStack::GetTop(Datum& target) const {
  target = Datum::Nothing();
  if (const Datum* p = ItemPtr(count_ - 1)) {
    target = *p;
    return;
  }
  MsgBox(u"Empty fast stack get top");
  target = Datum::Null();
}

Datum FastStack::Pop() {
  if (count_ <= 0) {
    MsgBox(u"Empty fast stack pop");
    return Datum::Null();
  }
  --count_;
  // Moving out leaves the slot without any object reference.
  return std::move(slots_[static_cast<size_t>(count_)]);
}

void FastStack::GetPop(Datum& target) {
  target = Datum::Nothing();
  if (count_ <= 0) {
    MsgBox(u"Empty fast stack get pop");
    target = Datum::Null();
    return;
  }
  --count_;
  target = std::move(slots_[static_cast<size_t>(count_)]);
}

void FastStack::PopAll() {
  // Each slot is left Empty, as FastPop leaves it, without a temporary to move from.
  while (count_ > 0) {
    Datum& slot = slots_[static_cast<size_t>(--count_)];
    std::destroy_at(&slot);
    std::construct_at(&slot);
  }
}

void FastStack::Release() {
  for (size_t i = slots_.size(); i > 0; --i) {
    Datum& slot = slots_[i - 1];
    // Only owning references are released; a back-reference belongs to someone else.
    ObjRef o = slot.kind() == DatumKind::Object ? slot.object() : nullptr;
    // Cleared before the call, so an object whose Release touches this stack sees a sound one.
    slot = Datum();
    if (o) {
      try {
        o->Release();
      } catch (...) {
        // A failing Release must not stop the others.
      }
    }
  }
  count_ = 0;
}

}  // namespace kl
