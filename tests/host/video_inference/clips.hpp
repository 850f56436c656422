// Generated inputs for the check's suites: lavfi clips made by the real ffmpeg,
// and small fake ffmpeg scripts for exit codes, short reads and error tails.
#pragma once
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "host/support/clips.hpp"
#include "host/video_inference/support.hpp"

namespace vi_test {

// The two-pass box clip at 320 x 240, 25 fps (tests/host/support/clips.hpp).
using ClipPlan = test_clips::BoxClip;

inline std::string make_clip(const std::string& path, const ClipPlan& plan = {}) {
  return test_clips::make_box_clip(path, plan);
}

// A clip made once per test binary and shared by the cases that only read it.
inline const std::string& shared_clip(const ClipPlan& plan, const std::string& name) {
  // Per process: suites run side by side must never read a clip another one is writing.
  static TempDir folder;
  static std::mutex mutex;
  static std::map<std::string, std::string> made;
  std::lock_guard lock(mutex);
  if (auto it = made.find(name); it != made.end()) return it->second;
  std::string path = folder / (name + ".mp4");
  std::string error = make_clip(path, plan);
  if (!error.empty()) throw std::runtime_error(error);
  return made.emplace(name, std::move(path)).first->second;
}

// A fake ffmpeg: answers the probe with `duration` and 64 x 64, and for the
// decode runs `extraction` (shell commands; the probes' output, when asked
// for, is descriptor 3). With `probes`, `probes` whole 96 x 96 probes (opaque
// gray) are written there first.
inline std::string fake_ffmpeg(const std::string& dir, const std::string& extraction,
                               const std::string& duration = "00:00:10.00", std::size_t probes = 0) {
  const std::string path = dir + "/ffmpeg";
  std::ofstream(path) << "#!/bin/sh\n"
                      << "case \"$*\" in\n"
                      << "  *framecrc*) echo '  Duration: " << duration << ", start: 0.000000' >&2;"
                      << " echo '#dimensions 0: 64x64'; exit 0;;\n"
                      << "esac\n"
                      << (probes ? "head -c " + std::to_string(probes * 3 * 2 * 96 * 96) +
                                       " /dev/zero | tr '\\0' '\\377' >&3\n"
                                 : std::string())
                      << extraction << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

}  // namespace vi_test
