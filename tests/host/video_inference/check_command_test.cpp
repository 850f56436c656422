// The command `validate_video_frames`: its options, the model lookup, and whole
// calls through the program's command table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "acl/picked_paths.hpp"
#include "app/bodies/video_check.hpp"
#include "commands/command_records.hpp"
#include "host/app/call_support.hpp"
#include "host/support/env_guard.hpp"
#include "host/video_inference/clips.hpp"
#include "host/video_inference/support.hpp"
#include "shell/app_core.hpp"
#include "video_inference/model_path.hpp"

using shell::Json;

namespace {

// Builds the arguments as the page sends them. The marker object under onProgress stands for
// channel 1, the same id the direct job below is given.
Json call_args(Json opts, const std::string& path = "/v.mp4") {
  return {{"path", path}, {"opts", std::move(opts)}, {"onProgress", {{"__velmoraChannel", 1}}}};
}

// Runs in the given folder and comes back.
struct InFolder {
  // Read by the member initialiser, so it is taken before the constructor body changes the folder.
  // Declare an InFolder after the temporary folder it enters: locals go in reverse order, so the
  // process leaves the folder before that object is destroyed.
  std::filesystem::path before = std::filesystem::current_path();
  explicit InFolder(const std::filesystem::path& p) { std::filesystem::current_path(p); }
  ~InFolder() { std::filesystem::current_path(before); }
};

}  // namespace

// Feeds the same options to the reader directly and, when they are bad, through the command table
// too. Null and absent keys take the defaults, and unknown keys are ignored. An array is read by
// position and must have all five elements, though a null in it still means the default. Integers
// widen to floats, but a number written with a point is no u32, not even 5.0.
TEST(CheckCommand, ReadsItsOptions) {
  struct Case {
    const char* name;
    Json opts;
    float sps;
    std::uint32_t max_frames, input_size;
    float threshold;
    std::uint32_t probes;
    std::string error;  // the reader's part of the message
  } cases[] = {
      {"all null", Json::parse(R"({"samplesPerSecond":null,"maxFrames":null,"inputSize":null,
        "scoreThreshold":null,"motionProbes":null})"),
       3.0f, 120, 384, 0.45f, 0, ""},
      {"empty", Json::object(), 3.0f, 120, 384, 0.45f, 0, ""},
      {"unknown key only", {{"fast", true}}, 3.0f, 120, 384, 0.45f, 0, ""},
      {"integer for a float", {{"samplesPerSecond", 2}}, 2.0f, 120, 384, 0.45f, 0, ""},
      {"array form", Json::parse("[1.5, 60, null, 0.3, 24]"), 1.5f, 60, 384, 0.3f, 24, ""},
      {"short array", Json::parse("[1.5, 60]"), 0, 0, 0, 0, 0,
       "invalid length 2, expected struct FrameExtractOpts with 5 elements"},
      {"fraction for an integer",
       {{"maxFrames", 1.5}},
       0,
       0,
       0,
       0,
       0,
       "invalid type: floating point `1.5`, expected u32"},
      {"whole number with a point", Json::parse(R"({"maxFrames":5.0})"), 0, 0, 0, 0, 0,
       "invalid type: floating point `5.0`, expected u32"},
      {"negative", {{"maxFrames", -1}}, 0, 0, 0, 0, 0, "invalid value: integer `-1`, expected u32"},
      {"above u32",
       {{"motionProbes", 4294967296LL}},
       0,
       0,
       0,
       0,
       0,
       "invalid value: integer `4294967296`, expected u32"},
      {"string for a float", {{"samplesPerSecond", "3"}}, 0, 0, 0, 0, 0, "invalid type: string \"3\", expected f32"},
      {"null", nullptr, 0, 0, 0, 0, 0, "invalid type: null, expected struct FrameExtractOpts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = commands::read_value<commands::FrameExtractOpts>(c.opts);
    // An error text in the table marks a case that must fail; the number columns of such a row are
    // not looked at.
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
      // Through the command table the call is refused before anything runs.
      auto answer = app_test::call_and_wait(app_test::make_app(), "validate_video_frames", call_args(c.opts));
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, "invalid args `opts` for command `validate_video_frames`: " + c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error();
    auto job = app::make_frame_check_job(app_test::make_app(), {"/v.mp4", *r, shell::Channel({}, 1)});
    EXPECT_EQ(job.samples_per_second, static_cast<double>(c.sps));  // widened, not re-read
    EXPECT_EQ(job.max_frames, c.max_frames);
    EXPECT_EQ(job.input_size, c.input_size);
    EXPECT_EQ(job.score_threshold, c.threshold);
    EXPECT_EQ(job.motion_probes, c.probes);
    EXPECT_EQ(job.video_path, "file:/proc/self/fd/3");  // the checked file, opened by the host
  }
}

TEST(CheckCommand, RefusesAPathWithANul) {
  // The explicit length of 10 keeps the NUL and the four characters after it. Built from the bare
  // literal, the string would stop at "/v.mp4" and hold no control character at all.
  auto answer = app_test::call_and_wait(app_test::make_app(), "validate_video_frames",
                                        call_args(Json::object(), std::string("/v.mp4\0 -f", 10)));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Input path contains a control character");
}

// The page names files it may not see, or files that are not videos: the check
// runs no probe of them, answers in time, and its answers tell nothing apart.
TEST(CheckCommand, APageSeesNothingOfFilesItMayNotName) {
  vi_test::TempDir dir;
  test_support::EnvGuard env;
  // All base folders point into the temporary one before the resolver is made, so the app's own
  // folders are under the test's control and the real home is not touched.
  env.set("HOME", dir.path.string());
  env.set("XDG_DATA_HOME", (dir.path / "data").string());
  env.set("XDG_CACHE_HOME", (dir.path / "cache").string());
  env.set("XDG_STATE_HOME", (dir.path / "state").string());
  auto app = app_test::make_app();
  app.core()->paths = shell::PathResolver("com.ostrand.velmora");
  auto picked = std::make_shared<acl::UserPickedPaths>();
  app.manage(picked);
  // The app's data folder: a file in here passes the path check without being picked. The playlist
  // case shows it, since that one gets as far as the probe.
  const auto data = dir.path / "data" / "com.ostrand.velmora";
  std::filesystem::create_directories(data);
  const std::string video = dir / "private.mp4";
  ASSERT_EQ(vi_test::make_clip(video, {.seconds = 2}), "");
  std::ofstream(dir.path / "picture.png") << "\x89PNG\r\n\x1a\n";
  // A playlist under a video's name, in a permitted folder, that points at the private clip. The
  // path check lets it through, so the probe itself has to refuse the format instead of following
  // the reference to a file the page may not name.
  std::ofstream(data / "playlist.mp4") << "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:2,\nfile:" << video
                                       << "\n#EXT-X-ENDLIST\n";
  // Opening a FIFO for reading blocks until a writer comes, and none ever does here. A check that
  // opened it in the plain way would hang, which the time limit in the loop would show.
  ASSERT_EQ(::mkfifo((data / "pipe.mp4").c_str(), 0600), 0);
  // Even a path recorded as picked is refused when it is the process's own standard output and not
  // a video file.
  picked->add_file("/proc/self/fd/1");
  const std::string refused = "Input path is not a file the user chose or one in the app's folders";
  const struct {
    std::string path;
    std::string error;  // empty: the probe's refusal of a format the check does not read
  } cases[] = {
      {video, refused},
      {dir / "picture.png", refused},
      {dir / "missing.mp4", refused},
      {(data / ".." / ".." / "private.mp4").string(), refused},
      {(data / "pipe.mp4").string(), refused},
      {(data / "missing.mp4").string(), refused},
      {"/proc/self/fd/1", refused},
      {(data / "playlist.mp4").string(), "ffmpeg metadata probe failed (exit code: 1)"},
      {"/" + std::string(32 * 1024, 'a'), "Input path is longer than 4096 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 200));
    const auto start = std::chrono::steady_clock::now();
    auto answer = app_test::call_and_wait(app, "validate_video_frames", call_args({{"motionProbes", 4}}, c.path));
    // Measured around the whole call, so a wait anywhere on the way, such as on the FIFO, counts.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(answer.ok);
    // The private clip, the picture and the missing file must give one and the same text; a
    // difference would tell the page which of them exists.
    EXPECT_EQ(answer.value, c.error);
  }
}

TEST(CheckCommand, FindsTheModel) {
  vi_test::TempDir dir;
  const auto resources = dir.path / "app";
  const auto work = dir.path / "work" / "inner";
  std::filesystem::create_directories(work);
  std::filesystem::create_directories(resources / "models");
  // From here relative candidates resolve against work/inner, so "../models" means work/models.
  InFolder in(work);
  using video_inference::resolve_model_path;
  // Nothing anywhere: the last candidate, unchecked.
  EXPECT_EQ(resolve_model_path(resources), "models/rfdetr-nano.onnx");
  EXPECT_EQ(resolve_model_path(std::nullopt), "models/rfdetr-nano.onnx");
  // One folder up from the working directory.
  std::filesystem::create_directories(dir.path / "work" / "models");
  std::ofstream(dir.path / "work" / "models" / "rfdetr-nano.onnx") << "x";
  EXPECT_EQ(resolve_model_path(resources), "../models/rfdetr-nano.onnx");
  // The resource folder first; any kind of entry counts.
  std::filesystem::create_directories(resources / "models" / "rfdetr-nano.onnx");
  // The copy in work/models is still there, so this shows the order of the candidates and not just
  // that the folder is searched.
  EXPECT_EQ(resolve_model_path(resources), (resources / "models" / "rfdetr-nano.onnx").string());
}

namespace {

// A whole call without any model file: the slot must be empty, so it runs in a child.
void call_without_model() {
  // Makes the same call twice in one process, first with no model and then with one in place. The
  // first failure must leave the session slot empty, or the second call could not succeed.
  vi_test::TempDir dir;
  InFolder in(dir.path);
  const std::string clip = dir / "short.mp4";
  CHILD_EXPECT(vi_test::make_clip(clip, {.seconds = 2}).empty());
  auto app = app_test::make_app();
  auto picked = std::make_shared<acl::UserPickedPaths>();
  // Without the pick the path check would refuse the clip, and the model lookup would not be
  // reached.
  picked->add_file(clip);
  app.manage(picked);
  auto answer =
      app_test::call_and_wait(app, "validate_video_frames", call_args({{"maxFrames", 4}, {"inputSize", 64}}, clip));
  CHILD_EXPECT(!answer.ok);
  // The lookup falls back to its last candidate without checking it, so the missing file is
  // reported by the load, with the relative path in the message.
  CHILD_EXPECT_MSG(answer.value == "ort load model: File at `models/rfdetr-nano.onnx` does not exist",
                   answer.value.dump());
  // Placed where the command looks, the model loads without a restart, and the
  // answer is the document itself, not a string.
  std::filesystem::create_directories(dir.path / "models");
  std::filesystem::copy_file(vi_test::model_path("colour-tracker"), dir.path / "models" / "rfdetr-nano.onnx");
  std::string text;
  bool ok = false;
  std::promise<void> done;
  // Uses a resolver of its own instead of call_and_wait in order to see which alternative the
  // response holds. Were it anything but JsonText, text would stay empty and the checks on it
  // below would fail.
  auto call = app_test::make_call("validate_video_frames", call_args({{"maxFrames", 4}, {"inputSize", 64}}, clip),
                                  shell::Resolver([&](bool good, shell::InvokeResponse v) {
                                    ok = good;
                                    if (auto* t = std::get_if<shell::JsonText>(&v)) text = t->text;
                                    done.set_value();
                                  }));
  CHILD_EXPECT(app::app_command_table().dispatch(app, call));
  // The resolver captures locals by reference, so this function must not go on until it has run.
  // The promise also orders its writes to ok and text before the reads below.
  done.get_future().wait();
  CHILD_EXPECT_MSG(ok, text);
  CHILD_EXPECT_MSG(text.starts_with("{\"durationMs\":2000,\"videoWidth\":320,\"videoHeight\":240,\"frames\":["
                                    "{\"frameIndex\":0,\"timeMs\":0,\"inferenceMs\":"),
                   text.substr(0, 200));
  // Two seconds at the default three samples a second would be six frames; maxFrames cuts them to
  // four.
  CHILD_EXPECT(Json::parse(text)["frames"].size() == 4);
  // _Exit runs no destructors, so the work of InFolder and TempDir is done by hand: first leave
  // the folder, then delete it.
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir.path);
  std::_Exit(0);
}

}  // namespace

TEST(CheckCommand, MissingModelTextThenTheDocument) {
  // The threadsafe style starts the test binary anew for the child instead of only forking. The
  // child therefore does not inherit a session that an earlier test in this process has loaded.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(call_without_model(), ::testing::ExitedWithCode(0), "");
}
