// Generated inputs for the check's suites: lavfi clips made by the real ffmpeg,
// and small fake ffmpeg scripts for exit codes, short reads and error tails.
#pragma once
#include <fmt/format.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/video_inference/support.hpp"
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
  const std::string x =
      fmt::format("if(lt(t,{0}),-64+t*384/{0},if(lt(t,{2}),1000,320-(t-{2})*384/{0}))", pass, gap, pass + gap);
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
  std::vector<std::string> args{"-y",
                                "-v",
                                "error",
                                "-f",
                                "lavfi",
                                "-i",
                                "color=c=0x646464:s=320x240:r=25:d=" + d,
                                "-f",
                                "lavfi",
                                "-i",
                                "color=c=0xE01010:s=64x48:r=25:d=" + d,
                                "-f",
                                "lavfi",
                                "-i",
                                "color=c=0x10C810:s=20x16:r=25:d=" + d,
                                "-f",
                                "lavfi",
                                "-i",
                                "color=c=0x1010E0:s=48x40:r=25:d=" + d,
                                "-filter_complex",
                                graph,
                                "-map",
                                "[" + last + "]",
                                "-c:v",
                                "libx264",
                                "-pix_fmt",
                                "yuv420p",
                                "-g",
                                "25",
                                path};
  auto run = video_trim::run_capture("ffmpeg", args);
  if (!run || !run->status.success()) return "ffmpeg failed: " + (run ? run->stderr_bytes : run.error().message);
  return {};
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

// A fake ffmpeg: answers the probe with `duration` and 64 x 64, makes no
// motion probe, and for the extraction runs `extraction` (shell commands).
inline std::string fake_ffmpeg(const std::string& dir, const std::string& extraction,
                               const std::string& duration = "00:00:10.00", bool probes = false) {
  const std::string path = dir + "/ffmpeg";
  std::ofstream(path) << "#!/bin/sh\n"
                      << "case \"$*\" in\n"
                      << "  *framecrc*) echo '  Duration: " << duration << ", start: 0.000000' >&2;"
                      << " echo '#dimensions 0: 64x64'; exit 0;;\n"
                      // Three 96 x 96 gray frames when probes are wanted.
                      << (probes ? "  *quiet*) head -c 27648 /dev/zero; exit 1;;\n" : "  *quiet*) exit 1;;\n")
                      << "esac\n"
                      << extraction << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

}  // namespace vi_test
