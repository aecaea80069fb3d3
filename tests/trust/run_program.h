// Runs a program in a folder with a time limit; its output goes to files, so a
// chatty child cannot block on a full pipe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace kl::test {

struct ProgramRun {
  int status = -1;        // exit status when the program exited
  int signal = 0;         // the signal that ended it, 0 when it exited
  bool timedOut = false;  // killed at the time limit
  double seconds = 0;
  std::string out, err;
};

// argv[0] is the program's path. Returns after the program ended or was killed.
// addressSpace > 0 limits the program's address space to that many bytes;
// env: further "NAME=value" settings of its environment.
ProgramRun RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                      double timeLimit, std::size_t addressSpace = 0, const std::vector<std::string>& env = {});

std::string ReadFile(const std::filesystem::path& p);
void WriteFile(const std::filesystem::path& p, const std::string& bytes);

// The program found on PATH, or "".
std::string OnPath(const std::string& name);

// A fresh, empty folder under the build tree.
std::filesystem::path FreshFolder(const std::string& name);

}  // namespace kl::test
