// Shared helpers of the engine tests: a scratch directory for source files and
// a fixture that installs a fresh run state as gState.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/globals.h"
#include "engine/meta_state.h"
#include "support/recording_platform.h"

namespace kl::test {

// A directory of its own for each test, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps runs of the same test in other build folders apart.
    std::string leaf =
        std::string("kl_") + info->test_suite_name() + "_" + info->name() + "_" + std::to_string(::getpid());
    for (char& c : leaf)
      if (c == '/') c = '_';
    dir_ = std::filesystem::temp_directory_path() / leaf;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Writes bytes exactly as given; returns the file's name.
  Text Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return Spec(name);
  }
  Text Spec(const std::string& name) const { return FromLatin1((dir_ / name).string()); }
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// Installs a new MetaState as gState for the test and tears it down after.
class StateTest : public ::testing::Test {
 protected:
  void SetUp() override { gState = std::make_shared<MetaState>(); }
  void TearDown() override {
    if (gState) gState->Release();
    gState.reset();
  }
  SourceSet& set() { return *gState->source; }

  RecordingPlatform platform;
};

inline UserMacroRef MakeMacro(const Text& name, const Text& text) {
  auto m = std::make_shared<UserMacro>();
  m->SetName(name);
  m->value = text;
  m->DefValue = text;
  return m;
}

// A box that refers, over `links` boxes, to `end`; all of them, `end` first.
inline std::vector<std::shared_ptr<MetaData>> BoxChain(std::shared_ptr<MetaData> end, int links) {
  std::vector<std::shared_ptr<MetaData>> boxes{std::move(end)};
  for (int i = 0; i < links; ++i) {
    auto b = std::make_shared<MetaData>();
    b->SetPointer(boxes.back());
    boxes.push_back(b);
  }
  return boxes;
}

}  // namespace kl::test
