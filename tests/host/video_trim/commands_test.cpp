// The two commands through the program's command table: arguments from the
// page, the app's folders, ffmpeg found on PATH, and bodies on the blocking pool.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "host/app/call_support.hpp"
#include "shell/app_core.hpp"
#include "shell/runtime.hpp"
#include "video_fixture.hpp"

namespace video_trim_test {
namespace {

using app_test::dispatch;
using shell::Json;
using namespace std::chrono_literals;

// Each test gets its own app whose folders all lie under one temporary directory. SetUp writes the
// environment first and builds the PathResolver after it, so a variable set later in a test may
// come too late for the paths.
class VideoCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", tmp.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (tmp / "cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (tmp / "state").c_str(), 1);
    data = tmp / "data" / "com.ostrand.velmora";
    fs::create_directories(data);
    // This bin folder goes to the front of PATH, so a script named ffmpeg in it wins over the
    // installed one. A test that writes no script there falls through to the real ffmpeg.
    fs::create_directories(tmp / "bin");
    // Found through the program search: nothing named ffmpeg is beside the test binary.
    setenv("PATH", ((tmp / "bin").string() + ":" + getenv("PATH")).c_str(), 1);
    auto core = std::make_shared<shell::AppCore>();
    core->paths = shell::PathResolver("com.ostrand.velmora");
    core->state = std::make_shared<shell::StateRegistry>();
    // PlaylistsFifosAndHugePathsAreRefusedInTime fetches this same object through try_state to add
    // picked files, so it has to be registered before the handle is used.
    core->state->manage(std::make_shared<acl::UserPickedPaths>());
    app = std::make_shared<shell::AppHandle>(core);
  }

  // Declared before app and therefore destroyed after it: the handle is released while its folders
  // still exist.
  TempDir tmp;
  fs::path data;
  std::shared_ptr<shell::AppHandle> app;
};

TEST_F(VideoCommands, WaitingFfmpegRunsHoldNoTaskWorker) {
  // Each fake run waits for a release file, then writes its output.
  auto release = tmp / "release";
  // The for loop leaves the last argument in $last, which is the output. The "file:" prefix is
  // stripped and ": >" creates an empty file there, so "file:/x/trim_0.mp4" yields /x/trim_0.mp4.
  write_script(tmp / "bin" / "ffmpeg",
               "while [ ! -e '" + release.string() +
                   "' ]; do sleep 0.05; done\nfor a; do last=$a; done\n: > \"${last#file:}\"\n");
  auto in = data / "in.mp4";
  write_file(in, "x");
  // Two more calls than hardware threads: 8 threads give 10 calls. hardware_concurrency may return
  // 0 when the number is unknown, and the lower bound of 2 then still gives 4.
  const unsigned calls = std::max(2u, std::thread::hardware_concurrency()) + 2;
  std::vector<app_test::Dispatched> trims;
  for (unsigned i = 0; i < calls; ++i) {
    auto out = (data / ("trim_" + std::to_string(i) + ".mp4")).string();
    Json args = {{"inputPath", in.string()}, {"outputPath", out}, {"startMs", 0}, {"endMs", 1000},
                 {"cutStartMs", -1},         {"cutEndMs", -1}};
    // Odd numbers trim and even ones transcode, so both commands are waiting at the same time. The
    // transcode takes only the two paths.
    trims.push_back(dispatch(app::app_command_table(), *app, i % 2 ? "trim_video" : "transcode_video_for_compatibility",
                             i % 2 ? args : Json{{"inputPath", in.string()}, {"outputPath", out}}));
    ASSERT_TRUE(trims.back().taken);
  }
  // More waiting runs than task workers, yet another task command answers,
  // and the blocking pool that file and token calls use still has room.
  auto other = dispatch(app::app_command_table(), *app, "get_fcm_token", Json::object());
  EXPECT_TRUE(other.log->wait(5s).has_value());
  std::promise<void> file_call;
  shell::TaskRuntime::instance().spawn_blocking([&] { file_call.set_value(); });
  EXPECT_EQ(file_call.get_future().wait_for(5s), std::future_status::ready);
  // Shows that the runs were still waiting while the two calls above were answered. Without this
  // check those could pass simply because the runs had already ended.
  for (auto& t : trims) EXPECT_EQ(t.log->count(), 0u);

  // Lets all the scripts go at once; each looks for this file every 0.05 s.
  write_file(release, "");
  for (unsigned i = 0; i < calls; ++i) {
    auto answer = trims[i].log->wait(20s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok) << answer->value.dump();
    // A successful command answers with the output path it was given, as a plain string.
    EXPECT_EQ(answer->value, Json((data / ("trim_" + std::to_string(i) + ".mp4")).string()));
  }
}

// Runs real clips through both commands and compares the whole answer: the output path on success,
// the exact refusal text otherwise. In the first case 500 to 1000 ms is taken out of the range 0
// to 2000 ms; -1 for both cut ends means that nothing is taken out.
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
    auto d = dispatch(app::app_command_table(), *app, c.command, c.args);
    auto answer = d.log->wait(30s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->ok, c.ok);
    EXPECT_EQ(answer->value, c.value);
  }
  // The third case names this same output and is refused, so this also checks that a refusal
  // leaves the earlier result in place.
  EXPECT_TRUE(fs::is_regular_file(data / "t.mp4"));
}

// What a hostile page might name: each is refused in time, with no ffmpeg left
// running and nothing written.
TEST_F(VideoCommands, PlaylistsFifosAndHugePathsAreRefusedInTime) {
  auto private_video = tmp / "private" / "secret.mp4";
  fs::create_directories(private_video.parent_path());
  // A real, playable clip: if a playlist were followed, ffmpeg would have something to write and
  // the check for a missing output would notice.
  make_clip(private_video, 2);
  // A playlist the page wrote into its own folder, naming the private video.
  auto playlist = data / "list.mp4";
  write_file(playlist,
             "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:2,\nfile:" + private_video.string() + "\n#EXT-X-ENDLIST\n");
  // The same bytes under the usual playlist extension, so the refusal is checked for both names.
  write_file(data / "list.m3u8", read_file(playlist));
  auto fifo = data / "pipe.mp4";
  // Nothing ever writes to this fifo. A plain blocking open for reading would wait for a writer
  // without end, which the time check below would show.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto picked = app->try_state<acl::UserPickedPaths>();
  // Being picked is not enough: both paths are in the user's set and are still expected to be
  // refused, as neither is a regular file on disk.
  picked->add_file("/proc/self/fd/1");
  picked->add_file("/dev/zero");
  const std::string refused = "Input path is not a file the user chose or one in the app's folders";
  // One slash and 32768 letters make 32769 bytes, well past the limit of 4096 named in the
  // expected error.
  const std::string long_path = "/" + std::string(32 * 1024, 'a');
  struct Case {
    std::string name;
    std::string input;
    std::string error;  // empty: an ffmpeg error
  } cases[] = {
      {"playlist", playlist.string(), ""},
      {"playlist by its own name", (data / "list.m3u8").string(), ""},
      {"fifo", fifo.string(), refused},
      {"standard output", "/proc/self/fd/1", refused},
      {"a device", "/dev/zero", refused},
      {"the private video itself", private_video.string(), refused},
      {"32 KB path", long_path, "Input path is longer than 4096 bytes"},
      {"8 MB path", "/" + std::string(8 << 20, 'b'), "Input path is longer than 4096 bytes"},
  };
  for (const auto& c : cases) {
    for (const std::string command : {"trim_video", "transcode_video_for_compatibility"}) {
      SCOPED_TRACE(c.name + " " + command);
      auto out = data / "out.mp4";
      Json args = {{"inputPath", c.input}, {"outputPath", out.string()}};
      // Only the trim takes times, so its four fields are added to the two shared paths.
      if (command == "trim_video") args.update({{"startMs", 0}, {"endMs", 1000}, {"cutStartMs", -1}, {"cutEndMs", -1}});
      auto start = std::chrono::steady_clock::now();
      // The wait is longer than the 10 s allowed below, so an answer after 12 s is reported as
      // late and not as missing.
      auto answer = dispatch(app::app_command_table(), *app, command, args).log->wait(20s);
      ASSERT_TRUE(answer.has_value());
      EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
      EXPECT_FALSE(answer->ok);
      const auto text = answer->value.get<std::string>();
      // Only the prefix is fixed for these cases, since the rest is ffmpeg's own wording.
      if (c.error.empty())
        EXPECT_TRUE(text.starts_with("ffmpeg error: ")) << text;
      else
        EXPECT_EQ(text, c.error);
      EXPECT_LT(text.size(), 1000u);  // never the page's text echoed back whole
      // All cases share this output path, so a file left by one would also fail those after it.
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

}  // namespace
}  // namespace video_trim_test
