/*
 * Manages the lifetime of a tagged union by hand: kind_ tells which member is alive. Bytes,
 * String, Object and WeakObject each have a member that must be constructed and destroyed, and all
 * other kinds share s_, which needs no destruction. Assignment between equal kinds reuses the live
 * member; otherwise the old one is destroyed and a new one built.
 */
#include "core/datum.h"

namespace kl {

bool Datum::IsNumericKind() const {
  switch (kind()) {
    case DatumKind::Number:
    case DatumKind::Bytes:
    case DatumKind::ErrorBytes:
    case DatumKind::Integer:
    case DatumKind::Byte:
    case DatumKind::Boolean:
      return true;
    default:
      return false;
  }
}

// Leaves kind_ unchanged, so the caller must construct a new member next or be ending the value's
// life.
void Datum::DestroyMember() noexcept {
  switch (kind_) {
    case DatumKind::Bytes:
      std::destroy_at(&bytes_);
      break;
    case DatumKind::String:
      std::destroy_at(&text_);
      break;
    case DatumKind::Object:
      std::destroy_at(&obj_);
      break;
    case DatumKind::WeakObject:
      std::destroy_at(&weak_);
      break;
    default:
      break;
  }
}

// Serves copy and move alike, since std::forward makes the member an lvalue or an rvalue to match
// o. No member may be alive here. A moved-from o keeps its kind and still destroys its member
// later.
template <class D>
void Datum::ConstructFrom(D&& o) {
  switch (o.kind_) {
    case DatumKind::Bytes:
      std::construct_at(&bytes_, std::forward<D>(o).bytes_);
      break;
    case DatumKind::String:
      std::construct_at(&text_, std::forward<D>(o).text_);
      break;
    case DatumKind::Object:
      std::construct_at(&obj_, std::forward<D>(o).obj_);
      break;
    case DatumKind::WeakObject:
      std::construct_at(&weak_, std::forward<D>(o).weak_);
      break;
    default:
      std::construct_at(&s_, o.s_);
      break;
  }
  kind_ = o.kind_;
}

// Both kinds must be equal, so kind_ needs no update.
template <class D>
void Datum::AssignFrom(D&& o) {
  switch (kind_) {
    case DatumKind::Bytes:
      bytes_ = std::forward<D>(o).bytes_;
      break;
    case DatumKind::String:
      text_ = std::forward<D>(o).text_;
      break;
    case DatumKind::Object:
      obj_ = std::forward<D>(o).obj_;
      break;
    case DatumKind::WeakObject:
      weak_ = std::forward<D>(o).weak_;
      break;
    default:
      s_ = o.s_;
      break;
  }
}

void Datum::CopyFrom(const Datum& o) {
  ConstructFrom(o);
}

void Datum::MoveFrom(Datum& o) noexcept {
  ConstructFrom(std::move(o));
}

void Datum::CopyAssign(const Datum& o) {
  if (kind_ == o.kind_) {
    AssignFrom(o);
    return;
  }
  // Copied first: o may be held by what this value drops.
  Datum copy(o);
  DestroyMember();
  ConstructFrom(std::move(copy));
}

void Datum::MoveAssign(Datum& o) noexcept {
  if (kind_ == o.kind_) {
    AssignFrom(std::move(o));
    return;
  }
  DestroyMember();
  ConstructFrom(std::move(o));
}

void Datum::Destroy() noexcept {
  DestroyMember();
}

}  // namespace kl
