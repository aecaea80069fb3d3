// The program's allocator for small blocks.
//
// A compile keeps hundreds of thousands of small records (symbols, scopes,
// keys, location texts) for its whole run; malloc's header and 16-byte rounding
// cost about a fifth of that memory. Here blocks of up to kMaxSmall bytes come
// from slabs that each hold blocks of one size, in steps of 8 bytes, with no
// header. Blocks whose size is a multiple of 16 are aligned to 16; smaller
// steps are aligned to 8, which is all an object of such a size can need.
// Larger blocks, and every block once the reserved address range is used up
// or cannot be had, come from malloc; Deallocate tells them apart by address.
//
// Thread-safe: each size has its own lock, taken once the process has a
// second thread. Freed blocks are kept for blocks of the same size and never
// go back to the system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kl::alloc {

inline constexpr std::size_t kMaxSmall = 256;

// size bytes (at least one), or null when no memory is left.
void* Allocate(std::size_t size) noexcept;
// A block from Allocate, or a block from malloc, or null.
void Deallocate(void* block) noexcept;
// Whether the block lies in a slab (and so came from a slab, not malloc).
bool InSlab(const void* block) noexcept;

// The blocks the program takes itself, not through operator new (the key
// sets' entries): Allocate and Deallocate, except in the sanitizer and fuzz
// builds, where they come from malloc, so that the sanitizers see every
// block. Whether this build is one of those.
void* ProgramAllocate(std::size_t size) noexcept;
void ProgramDeallocate(void* block) noexcept;
bool SystemAllocator() noexcept;

// A block in a slab has a number of 32 bits, never 0: tables of many blocks
// keep the number in half the room of a pointer.
namespace detail {
extern std::uintptr_t gSlabBase;  // set with the first slab; never changes after
}
// The block's number, or 0 when it is not in a slab.
std::uint32_t SlabNumber(const void* block) noexcept;
// The block of a number from SlabNumber.
inline void* SlabBlock(std::uint32_t number) noexcept {
  return reinterpret_cast<void*>(detail::gSlabBase + (std::uintptr_t{number} - 1) * 8);
}

}  // namespace kl::alloc
