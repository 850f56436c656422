// Shared helpers of the video-check suites: generated models, temporary folders.
#pragma once
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vi_test {

inline std::string model_path(const std::string& name) {
  return std::string(VELMORA_BINARY_DIR) + "/test-models/" + name + ".onnx";
}

// Collects a check's progress messages with the time each arrived.
struct ProgressLog {
  std::mutex mutex;
  std::vector<std::string> messages;
  std::vector<std::chrono::steady_clock::time_point> at;
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& m) {
      std::lock_guard lock(mutex);
      messages.push_back(m);
      at.push_back(std::chrono::steady_clock::now());
    };
  }
};

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-vi-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

}  // namespace vi_test

// Inside a death-test child: report and leave with status 1 on a failed check.
#define CHILD_EXPECT(cond) CHILD_EXPECT_MSG(cond, std::string())
#define CHILD_EXPECT_MSG(cond, text)                                                         \
  do {                                                                                       \
    if (!(cond)) {                                                                           \
      std::fprintf(stderr, "child check failed: %s %s\n", #cond, std::string(text).c_str()); \
      std::_Exit(1);                                                                         \
    }                                                                                        \
  } while (0)
