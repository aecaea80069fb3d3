// Every operator new and delete of the program goes through the small-block
// allocator. Linked into the programs and tests, not into sanitizer builds,
// whose own allocator checks every block.
#include <new>

#include "alloc/small_alloc.h"

namespace {

void* AllocateOrThrow(std::size_t size) {
  for (;;) {
    if (void* p = kl::alloc::Allocate(size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* AllocateOrNull(std::size_t size) noexcept {
  try {
    return AllocateOrThrow(size);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) {
  return AllocateOrThrow(size);
}
void* operator new[](std::size_t size) {
  return AllocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size);
}

void operator delete(void* p) noexcept {
  kl::alloc::Deallocate(p);
}
void operator delete[](void* p) noexcept {
  kl::alloc::Deallocate(p);
}
void operator delete(void* p, std::size_t) noexcept {
  kl::alloc::Deallocate(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  kl::alloc::Deallocate(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  kl::alloc::Deallocate(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  kl::alloc::Deallocate(p);
}
