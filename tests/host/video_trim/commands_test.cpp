// The two commands through the program's command table: arguments from the
// page, the app's folders, ffmpeg found on PATH, and bodies on the blocking pool.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "host/lib/call_support.hpp"
#include "shell/app_core.hpp"
#include "video_fixture.hpp"

namespace video_trim_test {
namespace {

using lib_test::dispatch;
using shell::Json;
using namespace std::chrono_literals;

class VideoCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", tmp.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (tmp / "cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (tmp / "state").c_str(), 1);
    data = tmp / "data" / "com.ostrand.velmora";
    fs::create_directories(data);
    fs::create_directories(tmp / "bin");
    // Found through the program search: nothing named ffmpeg is beside the test binary.
    setenv("PATH", ((tmp / "bin").string() + ":" + getenv("PATH")).c_str(), 1);
    auto core = std::make_shared<shell::AppCore>();
    core->paths = shell::PathResolver("com.ostrand.velmora");
    core->state = std::make_shared<shell::StateRegistry>();
    core->state->manage(std::make_shared<acl::UserPickedPaths>());
    app = std::make_shared<shell::AppHandle>(core);
  }

  TempDir tmp;
  fs::path data;
  std::shared_ptr<shell::AppHandle> app;
};

TEST_F(VideoCommands, WaitingFfmpegRunsHoldNoTaskWorker) {
  // Each fake run waits for a release file, then writes its output.
  auto release = tmp / "release";
  write_script(tmp / "bin" / "ffmpeg",
               "while [ ! -e '" + release.string() +
                   "' ]; do sleep 0.05; done\nfor a; do last=$a; done\n: > \"${last#file:}\"\n");
  auto in = data / "in.mp4";
  write_file(in, "x");
  const unsigned calls = std::max(2u, std::thread::hardware_concurrency()) + 2;
  std::vector<lib_test::Dispatched> trims;
  for (unsigned i = 0; i < calls; ++i) {
    auto out = (data / ("trim_" + std::to_string(i) + ".mp4")).string();
    Json args = {{"inputPath", in.string()}, {"outputPath", out}, {"startMs", 0}, {"endMs", 1000},
                 {"cutStartMs", -1},         {"cutEndMs", -1}};
    trims.push_back(dispatch(lib::app_command_table(), *app, i % 2 ? "trim_video" : "transcode_video_for_compatibility",
                             i % 2 ? args : Json{{"inputPath", in.string()}, {"outputPath", out}}));
    ASSERT_TRUE(trims.back().taken);
  }
  // More waiting runs than task workers, yet another task command answers.
  auto other = dispatch(lib::app_command_table(), *app, "get_fcm_token", Json::object());
  EXPECT_TRUE(other.log->wait(5s).has_value());
  for (auto& t : trims) EXPECT_EQ(t.log->count(), 0u);

  write_file(release, "");
  for (unsigned i = 0; i < calls; ++i) {
    auto answer = trims[i].log->wait(20s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok) << answer->value.dump();
    EXPECT_EQ(answer->value, Json((data / ("trim_" + std::to_string(i) + ".mp4")).string()));
  }
}

TEST_F(VideoCommands, AnswersOfThePage) {
  auto in = data / "clip.mp4";
  make_clip(in, 3);
  struct Case {
    std::string command;
    Json args;
    bool ok;
    Json value;
  } cases[] = {
      {"trim_video",
       {{"inputPath", in.string()},
        {"outputPath", (data / "t.mp4").string()},
        {"startMs", 0},
        {"endMs", 2000},
        {"cutStartMs", 500},
        {"cutEndMs", 1000}},
       true,
       (data / "t.mp4").string()},
      {"transcode_video_for_compatibility",
       {{"inputPath", in.string()}, {"outputPath", (data / "c.mp4").string()}},
       true,
       (data / "c.mp4").string()},
      {"trim_video",
       {{"inputPath", "/etc/hostname"},
        {"outputPath", (data / "t.mp4").string()},
        {"startMs", 0},
        {"endMs", 2000},
        {"cutStartMs", -1},
        {"cutEndMs", -1}},
       false,
       "Input path is not a file the user chose or one in the app's folders"},
      {"transcode_video_for_compatibility",
       {{"inputPath", in.string()}, {"outputPath", in.string()}},
       false,
       "Compatibility output must differ from the input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto d = dispatch(lib::app_command_table(), *app, c.command, c.args);
    auto answer = d.log->wait(30s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->ok, c.ok);
    EXPECT_EQ(answer->value, c.value);
  }
  EXPECT_TRUE(fs::is_regular_file(data / "t.mp4"));
}

}  // namespace
}  // namespace video_trim_test
