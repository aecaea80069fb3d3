/*
 * Runs a program as a child process and hands back its exit status or signal, its run time and all
 * it printed, with the file and folder helpers such a run needs. The child's stdout and stderr go
 * to two files in the working folder, which are read back and removed once it has ended. The
 * caller's thread polls for the end, so a time limit can be enforced.
 */
#include "trust/run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace kl::test {

ProgramRun RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                      double timeLimit, std::size_t addressSpace, const std::vector<std::string>& env) {
  ProgramRun r;
  const std::string outName = (folder / ".run-stdout").string();
  const std::string errName = (folder / ".run-stderr").string();
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    // Opened before chdir, so a relative folder names the same files here as in the parent.
    const int o = open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || chdir(folder.c_str()) != 0) _exit(127);
    // Zero leaves the address space unlimited.
    if (addressSpace > 0) {
      const rlimit limit{addressSpace, addressSpace};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    }
    for (const std::string& setting : env) putenv(const_cast<char*>(setting.c_str()));
    dup2(o, 1);
    dup2(e, 2);
    // execv does not search PATH, so argv[0] must be a path, and a relative one is resolved from
    // the new folder.
    execv(args[0], args.data());
    // Reached only when execv fails; the caller then sees status 127, as for a failed setup step.
    _exit(127);
  }
  int ws = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &ws, WNOHANG);
    if (done == pid) break;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (done < 0) return r;
    if (took.count() > timeLimit) {
      kill(pid, SIGKILL);
      // Reaps the killed child and fills ws, so signal reads SIGKILL beside timedOut.
      waitpid(pid, &ws, 0);
      r.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  r.seconds = took.count();
  if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
  r.out = ReadFile(outName);
  r.err = ReadFile(errName);
  std::filesystem::remove(outName);
  std::filesystem::remove(errName);
  return r;
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string s;
  // A short last read fails but still counts: 70000 bytes arrive as 65536, then 4464.
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) s.append(buf, static_cast<size_t>(in.gcount()));
  return s;
}

void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::filesystem::path p = std::filesystem::path(dir) / name;
    // Empty PATH entries are skipped, and the first match wins.
    if (!dir.empty() && std::filesystem::exists(p) && !std::filesystem::is_directory(p)) return p.string();
  }
  return "";
}

std::filesystem::path FreshFolder(const std::string& name) {
  const std::filesystem::path p = std::filesystem::path(KOLVANE_TRUST_WORK) / name;
  std::error_code ec;
  std::filesystem::remove_all(p, ec);
  std::filesystem::create_directories(p);
  return p;
}

}  // namespace kl::test
