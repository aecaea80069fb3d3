// The one polymorphic base of every class that a Datum or a list can refer to.
//
// Ownership: objects are held by std::shared_ptr. "Dropped" means a reference
// goes away; "released" means Release() is called. Release() is explicit
// tear-down by the owner: it is idempotent and safe on an object that was never
// initialised. A destructor never releases what the object only refers to;
// memory goes with the last reference.
#pragma once

#include <memory>
#include <type_traits>
#include <typeinfo>

#include "core/datum.h"

namespace kl {

class Object {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object();

  // The class name shown by FormatDatum and the dumps ("UserDatum", "FoundVar" ...).
  virtual TextView ClassName() const = 0;
  // Releases what the object owns and clears its references. Idempotent.
  virtual void Release() {}

  // Named-item protocol of the lists (Name, ReName).
  virtual const Text& Name() const;
  virtual void ReName(const Text& newName);

  // The `value` member, for the value helpers, the boxes and the dumps.
  // HasValue() tells whether the object has one to read.
  virtual bool HasValue() const { return false; }
  virtual Datum GetValue() const { return Datum(); }
  virtual void SetValue(const Datum& /*v*/) {}

  // The `location` and `DefLocation` members, where the class has them.
  virtual const Text& GetLocation() const;
  virtual const Text& GetDefLocation() const;

  // Per-pass reset of an item of a scope tree.
  virtual void PassReset() {}
};

// The empty text, for accessors that return a reference.
const Text& EmptyText();

// shared_ptr of a concrete class from `this`, for the few classes that need
// one and derive from std::enable_shared_from_this themselves (the object must
// be held by a shared_ptr). Object itself carries no such back-reference: it
// would cost every symbol 16 bytes.
template <class T>
std::shared_ptr<T> SharedFrom(T* self) {
  return std::static_pointer_cast<T>(self->shared_from_this());
}

// Casts to a class of the object model. Most name the object's own class, and
// a check of the exact type is far cheaper than dynamic_cast's walk of the
// class tree; the result is the same.
template <class T>
[[gnu::always_inline]] inline bool IsExactly(const Object& o) {
  if constexpr (std::is_base_of_v<Object, T>) {
    return typeid(o) == typeid(T);
  } else {
    return false;
  }
}
template <class T>
std::shared_ptr<T> As(const ObjRef& o) {
  if (o && IsExactly<T>(*o)) return std::static_pointer_cast<T>(o);
  return std::dynamic_pointer_cast<T>(o);
}
template <class T>
T* AsPtr(Object* o) {
  if (o && IsExactly<T>(*o)) return static_cast<T*>(o);
  return dynamic_cast<T*>(o);
}
template <class T>
std::shared_ptr<T> As(const Datum& d) {
  return As<T>(d.object());
}

}  // namespace kl
