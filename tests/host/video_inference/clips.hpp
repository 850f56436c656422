// Generated inputs for the check's suites: lavfi clips made by the real ffmpeg,
// and small fake ffmpeg scripts for exit codes, short reads and error tails.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "video_trim/subprocess.hpp"

namespace vi_test {

// A red 64 x 48 box on gray at 320 x 240, 25 fps: it crosses left to right in
// the first 5/12 of the clip, is off frame for 1/6, and crosses back.
struct ClipPlan {
  double seconds = 6;
  bool rider = false;         // a green box on the red one
  bool second_horse = false;  // a blue box standing still
};

inline std::string make_clip(const std::string& path, const ClipPlan& plan = {}) {
  const double pass = plan.seconds * 5 / 12, gap = plan.seconds / 6;
  const std::string x = fmt::format("if(lt(t,{0}),-64+t*384/{0},if(lt(t,{2}),1000,320-(t-{2})*384/{0}))", pass, gap,
                                    pass + gap);
  std::string graph = fmt::format("[0][1]overlay=x='{}':y=96:eval=frame[a]", x);
  std::string last = "a";
  if (plan.rider) {
    graph += fmt::format(";[a][2]overlay=x='{}+22':y=100:eval=frame[b]", x);
    last = "b";
  }
  if (plan.second_horse) {
    graph += fmt::format(";[{}][3]overlay=x=130:y=10[c]", last);
    last = "c";
  }
  const std::string d = fmt::format("{}", plan.seconds);
  std::vector<std::string> args{"-y", "-v", "error", "-f", "lavfi", "-i", "color=c=0x646464:s=320x240:r=25:d=" + d,
                                "-f", "lavfi", "-i", "color=c=0xE01010:s=64x48:r=25:d=" + d,
                                "-f", "lavfi", "-i", "color=c=0x10C810:s=20x16:r=25:d=" + d,
                                "-f", "lavfi", "-i", "color=c=0x1010E0:s=48x40:r=25:d=" + d,
                                "-filter_complex", graph, "-map", "[" + last + "]", "-c:v", "libx264",
                                "-pix_fmt", "yuv420p", "-g", "25", path};
  auto run = video_trim::run_capture("ffmpeg", args);
  if (!run || !run->status.success()) return "ffmpeg failed: " + (run ? run->stderr_bytes : run.error().message);
  return {};
}

// A clip made once per test binary and shared by the cases that only read it.
inline const std::string& shared_clip(const ClipPlan& plan, const std::string& name) {
  static std::mutex mutex;
  static std::vector<std::pair<std::string, std::string>> made;
  std::lock_guard lock(mutex);
  for (const auto& [n, p] : made)
    if (n == name) return p;
  std::string path = std::string(VELMORA_BINARY_DIR) + "/test-clips";
  ::mkdir(path.c_str(), 0755);
  path += "/" + name + ".mp4";
  // ctest runs every case in a process of its own, side by side: each makes its
  // copy under a name of its own and renames it into place, so no case ever
  // reads a clip another one is still writing.
  const std::string part = fmt::format("{}.{}.part.mp4", path, ::getpid());
  std::string error = make_clip(part, plan);
  if (error.empty() && std::rename(part.c_str(), path.c_str()) != 0) error = "rename failed: " + path;
  if (!error.empty()) throw std::runtime_error(error);
  made.emplace_back(name, path);
  return made.back().second;
}

// A fake ffmpeg: answers the probe with `duration` and 64 x 64, makes no
// motion probe, and for the extraction runs `extraction` (shell commands).
inline std::string fake_ffmpeg(const std::string& dir, const std::string& extraction,
                               const std::string& duration = "00:00:10.00") {
  const std::string path = dir + "/ffmpeg";
  std::ofstream(path) << "#!/bin/sh\n"
                      << "case \"$*\" in\n"
                      << "  *framecrc*) echo '  Duration: " << duration << ", start: 0.000000' >&2;"
                      << " echo '#dimensions 0: 64x64'; exit 0;;\n"
                      << "  *quiet*) exit 1;;\n"
                      << "esac\n"
                      << extraction << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

}  // namespace vi_test
