// write_program SEED LINES FOLDER: writes the generated program in Kolvane's
// dialect (main.asm and its include file) into FOLDER. The build runs a compile
// of it for its run-time profile.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "trust/program_gen.h"
#include "trust/run_program.h"

int main(int argc, char** argv) {
  using kl::test::GeneratedProgram;
  if (argc != 4) {
    std::fprintf(stderr, "usage: write_program SEED LINES FOLDER\n");
    return 2;
  }
  const auto seed = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 0));
  const auto lines = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 0));
  const std::filesystem::path dir = argv[3];
  const GeneratedProgram p = kl::test::GenerateProgram(seed, lines);
  kl::test::WriteFile(dir / GeneratedProgram::kMainName[kl::test::kKolvane], p.main[kl::test::kKolvane]);
  kl::test::WriteFile(dir / GeneratedProgram::kIncludeName[kl::test::kKolvane], p.include[kl::test::kKolvane]);
  return 0;
}
