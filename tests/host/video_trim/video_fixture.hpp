// Real clips made by ffmpeg's lavfi sources (tests/host/support/clips.hpp),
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
#include "host/support/clips.hpp"
#include "support.hpp"
#include "video_trim/subprocess.hpp"
#include "video_trim/video_job.hpp"

namespace video_trim_test {

using Args = std::vector<std::string>;

// A clip with a key frame every second (stream copy cuts at key frames).
inline void make_clip(const fs::path& out, int seconds, const std::string& size = "160x120", bool video = true,
                      bool audio = true) {
  const std::string error = test_clips::make_test_card(
      out.string(),
      {.seconds = double(seconds), .size = size, .fps = 25, .video = video, .audio = audio, .keyframe_every = 25});
  ASSERT_EQ(error, "");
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
    env.private_base = tmp / "private";
    env.find_ffmpeg = [] { return std::string("ffmpeg"); };
  }

  // A fake ffmpeg that logs its arguments, copies a cut's list it is given,
  // creates its output (the last argument) and exits with `code`, failing
  // only when one argument contains `fail_on` (if given).
  void use_fake_ffmpeg(int code = 0, const std::string& fail_on = "") {
    log = tmp / "runs.log";
    std::string body = "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() +
                       "'; last=$a; done\n"
                       "echo -- >> '" +
                       log.string() +
                       "'\n"
                       "prev=; for a in \"$@\"; do [ \"$prev\" = -i ] && case $a in *parts.txt) "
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
