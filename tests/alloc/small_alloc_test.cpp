#include "alloc/small_alloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

using kl::alloc::Allocate;
using kl::alloc::Deallocate;
using kl::alloc::InSlab;
using kl::alloc::kMaxSmall;

std::uintptr_t Addr(const void* p) {
  return reinterpret_cast<std::uintptr_t>(p);
}

// The blocks the program takes itself come from the slabs, or from malloc in
// the sanitizer and fuzz builds, so that the sanitizers see them.
TEST(SmallAlloc, ProgramBlocksComeFromTheBuildsAllocator) {
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_TRUE(kl::alloc::SystemAllocator());
#endif
  for (std::size_t size : {std::size_t{0}, std::size_t{24}, kMaxSmall, kMaxSmall + 1}) {
    auto* p = static_cast<unsigned char*>(kl::alloc::ProgramAllocate(size));
    ASSERT_NE(p, nullptr) << size;
    std::memset(p, 0x5A, std::max<std::size_t>(size, 1));
    EXPECT_EQ(InSlab(p), !kl::alloc::SystemAllocator() && size <= kMaxSmall) << size;
    kl::alloc::ProgramDeallocate(p);
  }
  kl::alloc::ProgramDeallocate(nullptr);
}

// Every size gets a block of its own that holds all its bytes, aligned to 16
// where the size is a multiple of 16, to 8 otherwise.
TEST(SmallAlloc, BlocksHoldTheirBytesAndAreAligned) {
  std::vector<std::pair<unsigned char*, std::size_t>> blocks;
  for (std::size_t size = 0; size <= kMaxSmall + 40; ++size) {
    for (int copy = 0; copy < 3; ++copy) {
      auto* p = static_cast<unsigned char*>(Allocate(size));
      ASSERT_NE(p, nullptr) << size;
      EXPECT_EQ(Addr(p) % (size != 0 && size % 16 == 0 ? 16 : 8), 0u) << size;
      EXPECT_EQ(InSlab(p), size <= kMaxSmall) << size;
      std::memset(p, static_cast<int>(size & 0xFF), std::max<std::size_t>(size, 1));
      blocks.emplace_back(p, size);
    }
  }
  // No two blocks overlap: each still holds its own pattern.
  for (const auto& [p, size] : blocks)
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(p[i], static_cast<unsigned char>(size & 0xFF)) << size;
  for (const auto& b : blocks) Deallocate(b.first);
}

TEST(SmallAlloc, FreedBlocksAreReusedForTheSameSize) {
  void* a = Allocate(40);
  Deallocate(a);
  void* b = Allocate(37);  // same step of 8 bytes
  EXPECT_EQ(a, b);
  void* c = Allocate(48);  // another step: another block
  EXPECT_NE(b, c);
  Deallocate(b);
  Deallocate(c);
  Deallocate(nullptr);
}

TEST(SmallAlloc, ManySlabsAndMallocBlocksMix) {
  // More than one slab of one size, interleaved with blocks malloc serves.
  std::vector<void*> small;
  std::vector<void*> large;
  for (int i = 0; i < 20000; ++i) {
    small.push_back(Allocate(24));
    if (i % 100 == 0) large.push_back(Allocate(kMaxSmall + 1 + static_cast<std::size_t>(i)));
  }
  std::set<void*> distinct(small.begin(), small.end());
  EXPECT_EQ(distinct.size(), small.size());
  for (void* p : large) EXPECT_FALSE(InSlab(p));
  for (void* p : small) Deallocate(p);
  for (void* p : large) Deallocate(p);
  // malloc's blocks are told apart by address and go back to free.
  void* m = std::malloc(16);
  EXPECT_FALSE(InSlab(m));
  Deallocate(m);
}

TEST(SmallAlloc, ThreadsAllocateAndFreeAtOnce) {
  // Blocks made on one thread and freed on another, all sizes, many at a time.
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<std::vector<void*>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &made] {
      std::vector<void*> own;
      for (int i = 0; i < kRounds; ++i) {
        const std::size_t size = static_cast<std::size_t>((i * 7 + t) % 64 + 1);
        auto* p = static_cast<unsigned char*>(Allocate(size));
        p[0] = static_cast<unsigned char>(t);
        p[size - 1] = static_cast<unsigned char>(t);
        own.push_back(p);
        if (i % 3 == 0) {
          Deallocate(own.back());
          own.pop_back();
        }
      }
      made[static_cast<std::size_t>(t)] = std::move(own);
    });
  }
  for (auto& th : threads) th.join();
  std::set<void*> all;
  for (const auto& own : made) all.insert(own.begin(), own.end());
  std::size_t total = 0;
  for (const auto& own : made) total += own.size();
  EXPECT_EQ(all.size(), total);
  threads.clear();
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &made] {
      for (void* p : made[static_cast<std::size_t>((t + 1) % kThreads)]) Deallocate(p);
    });
  for (auto& th : threads) th.join();
}

}  // namespace
