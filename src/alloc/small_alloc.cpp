#include "alloc/small_alloc.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/single_threaded.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace kl::alloc {

namespace detail {
std::uintptr_t gSlabBase = 0;
}

namespace {

constexpr std::size_t kGrain = 8;
constexpr std::size_t kClasses = kMaxSmall / kGrain;
constexpr std::size_t kSlabBytes = std::size_t{64} << 10;
// Address space only: slabs are made usable one at a time.
constexpr std::size_t kRegionBytes = std::size_t{4} << 30;
constexpr std::size_t kSlabs = kRegionBytes / kSlabBytes;
static_assert(kRegionBytes / kGrain < std::size_t{0xFFFFFFFF}, "block numbers fit 32 bits");

class SpinLock {
 public:
  void lock() noexcept {
    while (held_.exchange(true, std::memory_order_acquire))
      while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
  }
  void unlock() noexcept { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

struct FreeBlock {
  FreeBlock* next;
};

struct SizeClass {
  SpinLock lock;
  FreeBlock* free = nullptr;
  std::uintptr_t next = 0;  // the unused part of the class's newest slab
  std::uintptr_t end = 0;
};

SizeClass gClasses[kClasses];
std::uint8_t gSlabClass[kSlabs];
std::atomic<std::size_t> gSlabsTaken{0};

// The reserved range, or 0 when it could not be reserved.
std::uintptr_t Region() noexcept {
  static const std::uintptr_t region = [] {
    // Blocks from 128 KiB up come from and go back to the system at once: the
    // old array of a grown table is not left behind in the heap.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    void* p = mmap(nullptr, kRegionBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    const std::uintptr_t at = p == MAP_FAILED ? std::uintptr_t{0} : reinterpret_cast<std::uintptr_t>(p);
    detail::gSlabBase = at;
    return at;
  }();
  return region;
}

// Gives the class a fresh slab; false when none is left.
bool NewSlab(SizeClass& k, std::size_t c) noexcept {
  const std::uintptr_t region = Region();
  if (!region) return false;
  const std::size_t index = gSlabsTaken.fetch_add(1, std::memory_order_relaxed);
  if (index >= kSlabs) return false;
  const std::uintptr_t slab = region + index * kSlabBytes;
  if (mprotect(reinterpret_cast<void*>(slab), kSlabBytes, PROT_READ | PROT_WRITE) != 0) return false;
  gSlabClass[index] = static_cast<std::uint8_t>(c);
  const std::size_t bytes = (c + 1) * kGrain;
  k.next = slab;
  k.end = slab + kSlabBytes / bytes * bytes;
  return true;
}

// A block of the class, or null when no slab can be had; the caller holds the class.
void* Take(SizeClass& k, std::size_t c, std::size_t bytes) noexcept {
  if (FreeBlock* b = k.free) {
    k.free = b->next;
    return b;
  }
  if (k.end - k.next >= bytes || NewSlab(k, c)) {
    void* p = reinterpret_cast<void*>(k.next);
    k.next += bytes;
    return p;
  }
  return nullptr;
}

}  // namespace

bool InSlab(const void* block) noexcept {
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t region = Region();
  return region && at >= region && at - region < kRegionBytes;
}

std::uint32_t SlabNumber(const void* block) noexcept {
  if (!InSlab(block)) return 0;
  // Every block starts at a multiple of 8 from the region's start.
  return static_cast<std::uint32_t>((reinterpret_cast<std::uintptr_t>(block) - Region()) / 8 + 1);
}

void* Allocate(std::size_t size) noexcept {
  if (size == 0) size = 1;
  if (size > kMaxSmall) return std::malloc(size);
  const std::size_t c = (size - 1) / kGrain;
  const std::size_t bytes = (c + 1) * kGrain;
  SizeClass& k = gClasses[c];
  void* p = nullptr;
  // Until a second thread starts, no one else can be in here: no lock.
  if (__libc_single_threaded) {
    p = Take(k, c, bytes);
  } else {
    std::lock_guard<SpinLock> hold(k.lock);
    p = Take(k, c, bytes);
  }
  return p ? p : std::malloc(size);
}

bool SystemAllocator() noexcept {
#ifdef KOLVANE_SYSTEM_ALLOCATOR
  return true;
#else
  return false;
#endif
}

void* ProgramAllocate(std::size_t size) noexcept {
  if (SystemAllocator()) return std::malloc(size == 0 ? 1 : size);
  return Allocate(size);
}

void ProgramDeallocate(void* block) noexcept {
  if (SystemAllocator()) return std::free(block);
  Deallocate(block);
}

void Deallocate(void* block) noexcept {
  if (!block) return;
  if (!InSlab(block)) {
    std::free(block);
    return;
  }
  const std::size_t index = (reinterpret_cast<std::uintptr_t>(block) - Region()) / kSlabBytes;
  SizeClass& k = gClasses[gSlabClass[index]];
  auto* b = static_cast<FreeBlock*>(block);
  const auto give = [&k, b] {
    b->next = k.free;
    k.free = b;
  };
  if (__libc_single_threaded) return give();
  std::lock_guard<SpinLock> hold(k.lock);
  give();
}

}  // namespace kl::alloc
