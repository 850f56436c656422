// Real clips made by ffmpeg's lavfi sources, probes of what a command wrote,
// a fake ffmpeg that records its argument lists, and folders standing in for
// the app's data and cache folders plus one the user picked.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "acl/picked_paths.hpp"
#include "support.hpp"
#include "video_trim/subprocess.hpp"
#include "video_trim/video_job.hpp"

namespace video_trim_test {

using Args = std::vector<std::string>;

// A clip with a key frame every second (stream copy cuts at key frames).
inline void make_clip(const fs::path& out, int seconds, const std::string& size = "160x120", bool video = true,
                      bool audio = true) {
  std::string d = std::to_string(seconds);
  Args args = {"-hide_banner", "-loglevel", "error"};
  if (video) args.insert(args.end(), {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25:duration=" + d});
  if (audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + d});
  if (video) args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p"});
  if (audio) args.insert(args.end(), {"-c:a", "aac"});
  args.insert(args.end(), {"-y", out.string()});
  auto run = video_trim::run_capture("ffmpeg", args);
  ASSERT_TRUE(run.has_value() && run->status.success()) << (run ? run->stderr_bytes : run.error().message);
}

inline std::string ffprobe(const fs::path& file, const std::string& entries, const std::string& select = "") {
  Args args = {"-v", "error"};
  if (!select.empty()) args.insert(args.end(), {"-select_streams", select});
  args.insert(args.end(), {"-show_entries", entries, "-of", "default=nw=1", file.string()});
  auto run = video_trim::run_capture("ffprobe", args);
  return run ? run->stdout_bytes : "";
}

inline double duration_s(const fs::path& file) {
  auto text = ffprobe(file, "format=duration");
  auto eq = text.find('=');
  return eq == std::string::npos ? -1 : std::stod(text.substr(eq + 1));
}

// Names in a folder, sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Runs of the fake ffmpeg, one argument per line, runs separated by "--".
inline std::vector<Args> recorded_runs(const fs::path& log) {
  std::vector<Args> runs;
  std::istringstream in(read_file(log));
  std::string line;
  Args current;
  while (std::getline(in, line)) {
    if (line == "--") {
      runs.push_back(current);
      current.clear();
    } else {
      current.push_back(line);
    }
  }
  return runs;
}

class VideoFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    data = tmp / "data";
    cache = tmp / "cache";
    picked = tmp / "picked";
    elsewhere = tmp / "elsewhere";
    for (const auto& d : {data, cache, picked, elsewhere}) fs::create_directories(d);
    auto chosen = std::make_shared<acl::UserPickedPaths>();
    chosen->add_folder(picked);
    env.paths = {{data, cache}, chosen, std::nullopt};
    env.find_ffmpeg = [] { return std::string("ffmpeg"); };
  }

  // A fake ffmpeg that logs its arguments, copies a concat list it is given,
  // creates its output (the last argument) and exits with `code`, failing
  // only when one argument contains `fail_on` (if given).
  void use_fake_ffmpeg(int code = 0, const std::string& fail_on = "") {
    log = tmp / "runs.log";
    std::string body = "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() +
                       "'; last=$a; done\n"
                       "echo -- >> '" +
                       log.string() +
                       "'\n"
                       "prev=; for a in \"$@\"; do [ \"$prev\" = -i ] && case $a in *_trim_list_*) "
                       "cp \"${a#file:}\" '" +
                       (tmp / "list.copy").string() + "';; esac; prev=$a; done\n";
    if (!fail_on.empty())
      body += "for a in \"$@\"; do case $a in *" + fail_on + "*) echo 'fake failure' >&2; exit 1;; esac; done\n";
    body += ": > \"${last#file:}\"\necho 'diagnostics' >&2\nexit " + std::to_string(code) + "\n";
    auto fake = write_script(tmp / "fake-ffmpeg", body);
    env.find_ffmpeg = [fake] { return fake.string(); };
  }

  TempDir tmp;
  fs::path data, cache, picked, elsewhere, log;
  video_trim::VideoToolEnv env;
};

}  // namespace video_trim_test
