/*
 * Tests the video check from its sampling arithmetic up to whole runs of run_frame_check. The plan
 * tests work on numbers alone. Most of the run tests put a shell script in place of ffmpeg, which
 * answers the metadata probe and then writes a chosen number of raw bytes, exits or hangs, while
 * the detection model is a real one. They compare the frames, the error text and the progress
 * messages, and some also look up the child's process id to see that it has ended. The last tests
 * probe real clips with the installed ffmpeg.
 */
#include "video_inference/frame_check.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>

#include "host/video_inference/clips.hpp"
#include "host/video_inference/support.hpp"
#include "video_inference/extraction_child.hpp"
#include "video_inference/video_probe.hpp"
#include "video_trim/ffmpeg_runner.hpp"
#include "video_trim/input_guard.hpp"

using namespace video_inference;
using vi_test::model_path;

namespace {

using Progress = vi_test::ProgressLog;

// The messages expected while pictures arrive, with both ends included: counting(1, 5, 30) gives
// five of them, all with a total of 30.
std::vector<std::string> counting(std::uint32_t from, std::uint32_t to, std::uint32_t total) {
  std::vector<std::string> out;
  for (std::uint32_t i = from; i <= to; ++i) out.push_back(progress_text(i, total));
  return out;
}

// The video path can be /dev/null because the scripts never open their input. What a run sees is
// decided by the script's output and the duration it reports.
FrameCheckJob fake_job(const std::string& ffmpeg, Progress& progress) {
  FrameCheckJob job;
  job.ffmpeg_path = ffmpeg;
  job.model_path = model_path("colour-tracker");
  job.video_path = "/dev/null";
  job.input_size = 8;  // 192 bytes a picture
  job.progress = progress.sink();
  return job;
}

// Signal 0 only asks whether the process exists. A child that has ended but was not waited for
// still does, so ESRCH proves that it was reaped as well. If the file is missing or unreadable,
// pid is 0 and the answer is false, without a kill(0) that would address the test's own process
// group.
bool process_gone(const std::string& pid_file) {
  std::ifstream in(pid_file);
  pid_t pid = 0;
  in >> pid;
  return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

// The frame count is duration times rate, capped by max_frames but never under two. 10.03 s at 3
// gives 30 frames, and the rate is then recomputed as 30 / 10.03 = 2.991027 so that they spread
// over the whole clip. 100 s would give 300 and is capped to 120, one every 0.8333 s. A zero or
// negative rate and a cap of 0 or 1 all end at two frames.
TEST(SamplingPlan, FramesIntervalRateAndTimes) {
  struct Case {
    double duration, sps;
    std::uint64_t max_frames, frames;
    const char* filter;
    std::vector<std::uint64_t> first_times;
  } cases[] = {
      {10.03, 3, 120, 30, "fps=2.991027,scale=384:384:flags=bilinear,format=rgb24", {0, 334, 669, 1003, 1337, 1672}},
      {100, 3, 120, 120, "fps=1.200000,scale=384:384:flags=bilinear,format=rgb24", {0, 833, 1667, 2500}},
      {0.5, 3, 120, 2, "fps=4.000000,scale=384:384:flags=bilinear,format=rgb24", {0, 250}},
      {10, 3, 0, 2, nullptr, {}},
      {10, 3, 1, 2, nullptr, {}},
      {10, 0, 120, 2, nullptr, {}},
      {10, -4, 120, 2, nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.duration);
    const auto plan = plan_samples(c.duration, c.sps, c.max_frames);
    EXPECT_EQ(plan.frames, c.frames);
    const auto args = extraction_arguments("/v.mp4", plan, 384);
    ASSERT_EQ(args.size(), 21u);
    // Pins positions in the argument list: six input arguments from index 5 with the path as the
    // last, then the filter at 15 and the frame count at 17. An option added in front shifts them
    // all.
    EXPECT_EQ(std::vector(args.begin() + 5, args.begin() + 11), video_trim::video_input("/v.mp4"));
    EXPECT_EQ(args[10], "/v.mp4");
    EXPECT_EQ(args[17], std::to_string(c.frames));
    if (c.filter) {
      EXPECT_EQ(args[15], c.filter);
    }
    for (std::size_t i = 0; i < c.first_times.size(); ++i)
      EXPECT_EQ(round_u64(static_cast<double>(i) * plan.interval * 1000), c.first_times[i]) << i;
  }
  EXPECT_EQ(round_u64(10.03 * 1000), 10030u);
  // Converting a negative, NaN or too large double straight to an unsigned integer is undefined
  // behaviour, so these values are clamped: to 0 for the first two and to the maximum for the
  // last.
  EXPECT_EQ(saturate_u64(-1), 0u);
  EXPECT_EQ(saturate_u64(std::nan("")), 0u);
  EXPECT_EQ(saturate_u64(1e30), std::numeric_limits<std::uint64_t>::max());
  // Halves round up; rounding to even would give 2.
  EXPECT_EQ(round_u64(2.5), 3u);
}

TEST(SamplingPlan, ProbePoints) {
  const auto n120 = plan_samples(100, 3, 120);  // T = 0.8333 s
  // The step is 120 / 24 = 5 frames, so the second probe sits on frame 5 at 5 x 833.33 = 4167 ms
  // and the last on 23 x 5 = 115.
  auto points = plan_probe_points(n120, 24);
  ASSERT_EQ(points.size(), 24u);
  EXPECT_EQ(points[1].frame_index, 5u);
  EXPECT_EQ(points.back().frame_index, 115u);
  EXPECT_EQ(points[1].time_ms, 4167.0);
  EXPECT_EQ(points[2].time_ms, 8333.0);
  // The step is rounded down, so more probes than asked can come out: 130 / 24 gives step 5 and 26
  // points, and 30 / 24 gives step 1 and 30 points.
  EXPECT_EQ(plan_probe_points(plan_samples(130 / 3.0, 3, 130), 24).size(), 26u);  // step 5
  EXPECT_EQ(plan_probe_points(plan_samples(10, 3, 120), 24).size(), 30u);         // step 1
  EXPECT_TRUE(plan_probe_points(n120, 0).empty());
}

// A picture is 192 bytes, so 7680 bytes are 40 pictures, and 3364 are 17 with 100 bytes left over,
// which are dropped. Once a single whole picture has arrived the check succeeds, whatever way
// ffmpeg ended. With none, a clean exit is an empty result, and a bad exit or a signal is an error
// carrying the tail of stderr.
TEST(ExtractionChild, ShortReadsExitCodesAndErrorTails) {
  vi_test::TempDir dir;
  // Seven lines with CRLF ends. The error keeps only the last five, l3 to l7, and without the
  // carriage returns.
  const std::string seven_lines = "printf 'l1\\r\\nl2\\r\\nl3\\r\\nl4\\r\\nl5\\r\\nl6\\r\\nl7\\r\\n' >&2";
  struct Case {
    const char* name;
    std::string extraction;
    std::string duration;
    std::size_t frames;  // read
    std::string error;   // empty: success
    std::vector<std::string> progress;
  } cases[] = {
      {"40 of 60, exit 1", "head -c 7680 /dev/zero; exit 1", "00:00:20.00", 40, "",
       [] {
         auto p = counting(1, 40, 60);
         // A run that falls short of its plan adds one closing message with the real count as the
         // total, so the page's progress reaches its end. The "every frame" case has no such extra
         // message.
         p.push_back(progress_text(40, 40));
         return p;
       }()},
      {"17 of 30 then a stream ending mid-picture", "head -c 3364 /dev/zero; exit 0", "00:00:10.00", 17, "",
       [] {
         auto p = counting(1, 17, 30);
         p.push_back(progress_text(17, 17));
         return p;
       }()},
      {"no frame, exit 0", "exit 0", "00:00:10.00", 0, "", {progress_text(0, 1)}},
      {"no frame, seven lines, exit 1",
       seven_lines + "; exit 1",
       "00:00:10.00",
       0,
       "ffmpeg frame extraction failed: l3\nl4\nl5\nl6\nl7",
       {}},
      {"no frame, not UTF-8, exit 1",
       "printf 'bad \\377 byte\\n' >&2; exit 1",
       "00:00:10.00",
       0,
       "ffmpeg frame extraction failed: ",
       {}},
      {"every frame", "head -c 5760 /dev/zero", "00:00:10.00", 30, "", counting(1, 30, 30)},
      // ffmpeg dying in the middle of its output: what came before it counts.
      {"5 of 30, then killed", "head -c 1000 /dev/zero; kill -9 $$", "00:00:10.00", 5, "",
       [] {
         auto p = counting(1, 5, 30);
         p.push_back(progress_text(5, 5));
         return p;
       }()},
      {"no frame, killed",
       "printf 'gone\\n' >&2; kill -9 $$",
       "00:00:10.00",
       0,
       "ffmpeg frame extraction failed: gone",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Progress progress;
    auto job = fake_job(vi_test::fake_ffmpeg(dir.path.string(), c.extraction, c.duration), progress);
    auto result = run_frame_check(std::move(job));
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(result->frames.size(), c.frames);
      // This is the 64 x 64 the script reports to the probe, not the 8-pixel size the pictures are
      // scaled to.
      EXPECT_EQ(result->video_width, 64u);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_EQ(progress.messages, c.progress);
  }
}

// 100 s plans 120 pictures, but 9600 bytes hold only 50. The script writes all 120 probes before
// the first picture, so 70 of them belong to frames that never come and must not reach the result.
TEST(ExtractionChild, ProbesOfFramesNeverReadAreDropped) {
  vi_test::TempDir dir;
  Progress progress;
  // 50 of 120 planned pictures; every planned frame gets a probe.
  auto job =
      fake_job(vi_test::fake_ffmpeg(dir.path.string(), "head -c 9600 /dev/zero; exit 1", "00:01:40.00", 120), progress);
  job.motion_probes = 120;
  auto r = run_frame_check(std::move(job));
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->frames.size(), 50u);
  for (const auto& f : r->frames) {
    ASSERT_TRUE(f.motion.has_value()) << f.frame_index;
    EXPECT_EQ(f.motion->width, 96u);
    // Ties a probe to its own frame: the first of its times has to be the time of the frame it is
    // attached to.
    EXPECT_EQ(f.motion->times_ms[0], static_cast<double>(f.time_ms));
  }
  EXPECT_EQ(progress.messages.back(), progress_text(50, 50));
}

// The script writes its id and then uses exec, so cat runs under the same id and the file names
// the process that does the writing. Since cat never ends by itself, the run can only return if
// the check stops it after two pictures.
TEST(ExtractionChild, AChildThatWritesMoreThanAskedIsStopped) {
  vi_test::TempDir dir;
  Progress progress;
  // 0.5 s plans two pictures; the child would write forever.
  auto job = fake_job(
      vi_test::fake_ffmpeg(dir.path.string(), "echo $$ > " + (dir / "pid") + "; exec cat /dev/zero", "00:00:00.50"),
      progress);
  auto result = run_frame_check(std::move(job));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->frames.size(), 2u);
  EXPECT_TRUE(process_gone(dir / "pid"));
}

TEST(ExtractionChild, AFailedCheckEndsAndReapsARunningChild) {
  vi_test::TempDir dir;
  Progress progress;
  auto job = fake_job(vi_test::fake_ffmpeg(dir.path.string(), "echo $$ > " + (dir / "pid") + "; exec cat /dev/zero"),
                      progress);
  int calls = 0;
  job.detect = [&](DetectionSession& s, std::vector<float> v, std::uint32_t S, float t) {
    // The post-increment makes the sixth call fail after five good ones, which is why the progress
    // stops at 5 of 30. The child is still writing at that moment.
    if (calls++ == 5) return std::expected<FrameObjects, std::string>(std::unexpected("ort run: injected"));
    return run_detection(s, std::move(v), S, t);
  };
  auto result = run_frame_check(std::move(job));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "ort run: injected");
  EXPECT_EQ(progress.messages, counting(1, 5, 30));
  EXPECT_TRUE(process_gone(dir / "pid"));
}

// A stop asked while the frame loop waits for a picture that never comes: the
// check ends at once, and its ffmpeg and reader with it.
TEST(ExtractionChild, ACancelledCheckEndsItsChildAndReader) {
  vi_test::TempDir dir;
  Progress progress;
  std::promise<void> second;
  auto job = fake_job(
      vi_test::fake_ffmpeg(dir.path.string(), "echo $$ > " + (dir / "pid") + "; head -c 384 /dev/zero; exec sleep 600"),
      progress);
  std::stop_source stop;
  job.stop = stop.get_token();
  // Wraps the recording sink so that the second picture also fires the promise. A promise can be
  // set only once, so this relies on that message coming a single time.
  job.progress = [&, sink = progress.sink()](const std::string& message) {
    sink(message);
    if (message == progress_text(2, 30)) second.set_value();
  };
  // The stop comes from another thread, because run_frame_check keeps this one busy. The 384 bytes
  // are exactly two pictures, and the sleeping child then holds its output open, so neither data
  // nor an end of stream would wake the frame loop.
  std::jthread canceller([&, ready = second.get_future()]() mutable {
    ready.wait();
    stop.request_stop();
  });
  auto result = run_frame_check(std::move(job));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "video check cancelled");
  EXPECT_EQ(progress.messages, counting(1, 2, 30));
  EXPECT_TRUE(process_gone(dir / "pid"));
}

TEST(ExtractionChild, LaunchAndProbeFailures) {
  vi_test::TempDir dir;
  Progress progress;
  auto missing = fake_job(dir / "no-ffmpeg-here", progress);
  auto r = run_frame_check(std::move(missing));
  ASSERT_FALSE(r.has_value());
  // A program that cannot be started is reported with the system's error text, while one that ran
  // and failed, as below, is reported with its exit code.
  EXPECT_EQ(r.error(), "ffmpeg metadata probe launch failed: No such file or directory");

  const std::string path = dir / "ffmpeg";
  std::ofstream(path) << "#!/bin/sh\nexit 3\n";
  ::chmod(path.c_str(), 0755);
  r = run_frame_check(fake_job(path, progress));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "ffmpeg metadata probe failed (exit code: 3)");
  EXPECT_TRUE(progress.messages.empty());
}

TEST(FrameCheck, RefusesOptionsItCannotRun) {
  Progress progress;
  // The ffmpeg path does not exist, so getting this message and not a launch failure shows that
  // the size is checked first. 37838 is the smallest size whose size x size x 3 bytes,
  // 4,295,142,732, no longer fit in 32 bits.
  for (std::uint32_t size : {0u, kMaxInputSize + 1, 37838u}) {
    auto job = fake_job("/nonexistent/ffmpeg", progress);
    job.input_size = size;
    auto r = run_frame_check(std::move(job));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), fmt::format("invalid input size {}: expected 1 to {}", size, kMaxInputSize));
  }
  vi_test::TempDir dir;
  auto job = fake_job(vi_test::fake_ffmpeg(dir.path.string(), "exit 0", "10:00:00.00"), progress);
  // Ten hours are 36,000 s, so the wanted count is 3.6e34, far beyond 64 bits, and a max_frames at
  // the type's maximum does not bring it down. The fixed limit kMaxFrames has to stop it before
  // anything is sized by the count.
  job.samples_per_second = 1e30;
  job.max_frames = std::numeric_limits<std::uint64_t>::max();
  auto r = run_frame_check(std::move(job));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), fmt::format("invalid maxFrames {}: expected at most {}",
                                   std::numeric_limits<std::uint64_t>::max(), kMaxFrames));
  // Options past the bounds are refused before any ffmpeg runs (this one would fail to start).
  job = fake_job("/nonexistent/ffmpeg", progress);
  job.motion_probes = kMaxMotionProbes + 1;
  r = run_frame_check(std::move(job));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            fmt::format("invalid motionProbes {}: expected at most {}", kMaxMotionProbes + 1, kMaxMotionProbes));
}

TEST(VideoProbe, RealClip) {
  // Clips are shared by name alone: a different plan under "two-pass" would silently get the clip
  // that was made first. SizeAsShown uses the same one.
  const std::string& clip = vi_test::shared_clip({}, "two-pass");
  auto probe = probe_video("ffmpeg", clip);
  ASSERT_TRUE(probe.has_value()) << probe.error();
  EXPECT_NEAR(probe->duration, 6.0, 0.05);
  EXPECT_EQ(probe->width, 320u);
  EXPECT_EQ(probe->height, 240u);
  auto missing = probe_video("ffmpeg", "/nonexistent/clip.mp4");
  ASSERT_FALSE(missing.has_value());
  // Only the start of the message is compared, which leaves the exit code to the installed ffmpeg.
  EXPECT_TRUE(missing.error().starts_with("ffmpeg metadata probe failed (exit code: ")) << missing.error();
}

// The size the page judges the picture by is the one shown, as the decoded frames are: a
// 960x720 clip of 4:3 pixels is 1280x720, a phone's landscape-stored portrait clip stands upright.
TEST(VideoProbe, SizeAsShown) {
  const std::string& clip = vi_test::shared_clip({}, "two-pass");
  vi_test::TempDir dir;
  // Runs through the shell with the paths in single quotes, so a path must not contain one itself.
  // It returns 0 when ffmpeg succeeded.
  const auto ffmpeg = [](const std::string& in, const std::string& args, const std::string& out) {
    const std::string command = "ffmpeg -v error -nostdin -y -i '" + in + "' " + args + " '" + out + "'";
    return std::system(command.c_str());
  };
  // 960 stored columns of pixels 4/3 as wide as high are shown as 1280.
  ASSERT_EQ(ffmpeg(clip, "-vf scale=960:720,setsar=4/3 -c:v libx264 -preset ultrafast", dir / "anamorphic.mp4"), 0);
  // The setsar=1 matters: scaling a 4:3 source to 1280 x 720 makes ffmpeg adjust the pixel shape
  // to keep the old proportions, and the clip would then not be shown 1280 wide.
  ASSERT_EQ(ffmpeg(clip, "-vf scale=1280:720,setsar=1 -c:v libx264 -preset ultrafast", dir / "stored.mp4"), 0);
  // The stream is copied, so its coded pictures stay 1280 x 720. Only the rotation tag differs
  // from stored.mp4, and it alone must swap width and height.
  ASSERT_EQ(ffmpeg(dir / "stored.mp4", "-c copy -metadata:s:v rotate=90", dir / "turned.mp4"), 0);
  struct Case {
    const char* name;
    std::uint32_t width, height;
  } cases[] = {{"anamorphic.mp4", 1280, 720}, {"stored.mp4", 1280, 720}, {"turned.mp4", 720, 1280}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto probe = probe_video("ffmpeg", dir / c.name);
    ASSERT_TRUE(probe.has_value()) << probe.error();
    EXPECT_EQ(probe->width, c.width);
    EXPECT_EQ(probe->height, c.height);
  }
}
