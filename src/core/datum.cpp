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

void Datum::TakeMember(Datum& o) noexcept {
  switch (o.kind_) {
    case DatumKind::Bytes:
      std::construct_at(&bytes_, std::move(o.bytes_));
      break;
    case DatumKind::String:
      std::construct_at(&text_, std::move(o.text_));
      break;
    case DatumKind::Object:
      std::construct_at(&obj_, std::move(o.obj_));
      break;
    case DatumKind::WeakObject:
      std::construct_at(&weak_, std::move(o.weak_));
      break;
    default:
      std::construct_at(&s_, o.s_);
      break;
  }
  kind_ = o.kind_;
}

void Datum::CopyFrom(const Datum& o) {
  switch (o.kind_) {
    case DatumKind::Bytes:
      std::construct_at(&bytes_, o.bytes_);
      break;
    case DatumKind::String:
      std::construct_at(&text_, o.text_);
      break;
    case DatumKind::Object:
      std::construct_at(&obj_, o.obj_);
      break;
    case DatumKind::WeakObject:
      std::construct_at(&weak_, o.weak_);
      break;
    default:
      std::construct_at(&s_, o.s_);
      break;
  }
  kind_ = o.kind_;
}

void Datum::MoveFrom(Datum& o) noexcept {
  TakeMember(o);
}

void Datum::CopyAssign(const Datum& o) {
  if (kind_ != o.kind_) {
    // Copied first: o may be held by what this value drops.
    Datum copy(o);
    DestroyMember();
    TakeMember(copy);
    return;
  }
  switch (kind_) {
    case DatumKind::Bytes:
      bytes_ = o.bytes_;
      break;
    case DatumKind::String:
      text_ = o.text_;
      break;
    case DatumKind::Object:
      obj_ = o.obj_;
      break;
    case DatumKind::WeakObject:
      weak_ = o.weak_;
      break;
    default:
      s_ = o.s_;
      break;
  }
}

void Datum::MoveAssign(Datum& o) noexcept {
  if (kind_ != o.kind_) {
    DestroyMember();
    TakeMember(o);
    return;
  }
  switch (kind_) {
    case DatumKind::Bytes:
      bytes_ = std::move(o.bytes_);
      break;
    case DatumKind::String:
      text_ = std::move(o.text_);
      break;
    case DatumKind::Object:
      obj_ = std::move(o.obj_);
      break;
    case DatumKind::WeakObject:
      weak_ = std::move(o.weak_);
      break;
    default:
      s_ = o.s_;
      break;
  }
}

void Datum::Destroy() noexcept {
  DestroyMember();
}

}  // namespace kl
