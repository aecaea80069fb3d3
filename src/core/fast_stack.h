// FastStack: the growable stack of tagged values (evaluator stacks, scanner
// candidates, include nest, conditional stack, saved program counters).
// Index 0 is the bottom; capacity grows in steps of 16 and never shrinks.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/object.h"

namespace kl {

class FastStack : public Object {
 public:
  FastStack();
  TextView ClassName() const override { return u"FastStack"; }

  std::int32_t count() const { return count_; }
  std::int32_t capacity() const { return static_cast<std::int32_t>(slots_.size()); }

  // Returns the new count; -1 on failure ("Push failed").
  std::int32_t Push(Datum v) {
    // Every stack of the engine is pushed per token: the common case stays inline.
    if (count_ >= 0 && count_ < capacity()) {
      slots_[static_cast<size_t>(count_)] = std::move(v);
      return ++count_;
    }
    return PushGrowing(std::move(v));
  }
  // Push(Datum::Obj(o)) without the value in between, whose dropping (a
  // reference moved from) would take a call: for the stacks pushed per token.
  std::int32_t PushObj(ObjRef o) {
    if (count_ >= 0 && count_ < capacity()) {
      slots_[static_cast<size_t>(count_)].SetObj(std::move(o));
      return ++count_;
    }
    return PushGrowing(Datum::Obj(std::move(o)));
  }
  // Push(Datum::EmptyString()) in place: the evaluator pushes one for every literal and text.
  std::int32_t PushEmptyText() {
    if (count_ >= 0 && count_ < capacity()) {
      slots_[static_cast<size_t>(count_)].SetEmptyText();
      return ++count_;
    }
    return PushGrowing(Datum::EmptyString());
  }
  // Item assign (plain value or object): an index outside 0..count-1 is ignored.
  void SetItem(std::int32_t index, Datum v) {
    if (Datum* p = ItemPtr(index)) *p = std::move(v);
  }
  // Item read: outside, "Bad fast stack index" and Null.
  Datum Item(std::int32_t index) const;
  // Read without copying; nullptr outside (no message).
  const Datum* ItemPtr(std::int32_t index) const {
    return index >= 0 && index < count_ ? &slots_[static_cast<size_t>(index)] : nullptr;
  }
  Datum* ItemPtr(std::int32_t index) {
    return index >= 0 && index < count_ ? &slots_[static_cast<size_t>(index)] : nullptr;
  }
  void PutItem(std::int32_t index, Datum replace);
  void GetItem(std::int32_t index, Datum& target) const;
  // Top assign: empty stack: nothing.
  void SetTop(Datum v) {
    if (Datum* p = ItemPtr(count_ - 1)) *p = std::move(v);
  }
  Datum Top() const;  // empty: "Empty fast stack top" and Null
  void PutTop(Datum replace);
  void GetTop(Datum& target) const;
  Datum Pop();  // empty: "Empty fast stack pop" and Null
  void GetPop(Datum& target);
  void FastPop() {
    if (count_ <= 0) return;
    --count_;
    // Emptied in place: most slots popped hold a plain value or a reference.
    slots_[static_cast<size_t>(count_)].Clear();
  }
  void PopAll();
  // Releases every object still referred to by a slot, then count 0.
  void Release() override;

 private:
  // Push when the slots are full (or the stack is broken).
  std::int32_t PushGrowing(Datum v);

  std::vector<Datum> slots_;
  std::int32_t count_ = 0;
};

}  // namespace kl
