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

}  // namespace kl
