// The small-block allocator reserves a large address range up front. Where that
// cannot be had (a limit on the address space), every block comes from malloc
// and the key sets run without their hash tables: the compile must give the
// same bytes, messages and symbol dump.
#include <gtest/gtest.h>

#include "trust/program_gen.h"
#include "trust/run_program.h"

namespace kl::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = false;  // the sanitizer's allocator serves the program
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kOwnAllocator = false;
#else
constexpr bool kOwnAllocator = true;
#endif
#else
constexpr bool kOwnAllocator = true;
#endif

TEST(SmallMemoryTest, CompileWithoutReservedRangeMatches) {
  if (!kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator serves this build";
  const GeneratedProgram p = GenerateProgram(7, 3000);
  ProgramRun runs[2];
  std::string bytes[2];
  for (int limited = 0; limited < 2; ++limited) {
    const auto dir = FreshFolder(limited ? "small_memory/limited" : "small_memory/free");
    WriteFile(dir / GeneratedProgram::kMainName[kKolvane], p.main[kKolvane]);
    WriteFile(dir / GeneratedProgram::kIncludeName[kKolvane], p.include[kKolvane]);
    // 1 GiB: far more than the compile needs, less than the range the allocator asks for.
    runs[limited] = RunProgram({KOLVANE_HEADLESS, "--dump", GeneratedProgram::kMainName[kKolvane], "out.bin"},
                               dir, 120, limited ? std::size_t{1} << 30 : 0);
    ASSERT_FALSE(runs[limited].timedOut);
    ASSERT_EQ(runs[limited].signal, 0) << runs[limited].err.substr(0, 2000);
    ASSERT_EQ(runs[limited].status, 0) << runs[limited].err.substr(0, 2000);
    bytes[limited] = ReadFile(dir / "out.bin");
  }
  EXPECT_EQ(bytes[1].size(), p.size);
  EXPECT_TRUE(bytes[0] == bytes[1]) << "the output differs under the limit";
  EXPECT_EQ(runs[0].out, runs[1].out);
  EXPECT_EQ(runs[0].err, runs[1].err);
}

}  // namespace
}  // namespace kl::test
