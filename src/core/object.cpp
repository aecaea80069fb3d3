/*
 * Fallbacks for objects without a name or location: accessors return a reference to one shared
 * empty text, and renaming is ignored.
 */
#include "core/object.h"

namespace kl {

Object::~Object() = default;

const Text& EmptyText() {
  static const Text empty;
  return empty;
}

const Text& Object::Name() const { return EmptyText(); }
void Object::ReName(const Text& /*newName*/) {}
const Text& Object::GetLocation() const { return EmptyText(); }
const Text& Object::GetDefLocation() const { return EmptyText(); }

}  // namespace kl
