// Whole checks of generated clips with the colour-tracking model.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "host/video_inference/clips.hpp"
#include "host/video_inference/support.hpp"
#include "shell/base64.hpp"
#include "video_inference/frame_check.hpp"

using namespace video_inference;
using vi_test::model_path;

namespace {

using Recorder = vi_test::ProgressLog;

// The job reports into the given recorder, which the tests read after the run, so the recorder
// must outlive the check.
FrameCheckJob clip_job(const std::string& clip, Recorder& progress) {
  FrameCheckJob job;
  job.ffmpeg_path = "ffmpeg";
  job.model_path = model_path("colour-tracker");
  job.video_path = clip;
  job.input_size = 96;
  job.progress = progress.sink();
  return job;
}

// Text that does not decode counts as 0 bytes, so a size comparison fails on it.
std::size_t base64_bytes(const std::string& text) { return shell::base64_decode(text).value_or("").size(); }

}  // namespace

TEST(RealClipCheck, TwoPassesOfOneHorse) {
  Recorder progress;
  auto job = clip_job(vi_test::shared_clip({}, "two-pass"), progress);
  // Six probes over 18 frames fall on every third frame, as checked further down.
  job.motion_probes = 6;
  auto r = run_frame_check(std::move(job));
  ASSERT_TRUE(r.has_value()) << r.error();
  // 6 s at 3 samples a second: 18 frames, one every 333 ms.
  EXPECT_EQ(r->duration_ms, 6000u);
  EXPECT_EQ(r->video_width, 320u);
  EXPECT_EQ(r->video_height, 240u);
  ASSERT_EQ(r->frames.size(), 18u);
  std::vector<std::string> expected;
  // One message per frame, counted from 1, in frame order.
  for (std::uint32_t i = 1; i <= 18; ++i) expected.push_back(progress_text(i, 18));
  EXPECT_EQ(progress.messages, expected);

  std::vector<float> pass1, pass2;
  for (const auto& f : r->frames) {
    SCOPED_TRACE(f.frame_index);
    EXPECT_EQ(f.time_ms, round_u64(f.frame_index * (6.0 / 18) * 1000));
    // The windows below leave out the moments when the box is crossing the frame's edge. With
    // samples a third of a second apart, frames 1 to 7 fall in the first pass, 8 and 9 in the gap
    // and 11 to 17 in the second pass; frames 0 and 10 have no expected horse count.
    const double t = f.time_ms / 1000.0;
    EXPECT_TRUE(f.persons.empty());
    // The box is off frame at t = 0 and between 2.5 s and 3.5 s.
    if (t > 0.2 && t < 2.4) {
      ASSERT_EQ(f.horses.size(), 1u);
      pass1.push_back(f.horses[0].cx);
    } else if (t > 2.6 && t < 3.1) {
      EXPECT_TRUE(f.horses.empty());
    } else if (t > 3.6) {
      ASSERT_EQ(f.horses.size(), 1u);
      pass2.push_back(f.horses[0].cx);
    }
    if (f.horses.size() == 1) {
      EXPECT_NEAR(f.horses[0].cy, 120.0 / 240, 0.03);
      EXPECT_GT(f.horses[0].score, 0.99f);
    }
    // An appearance grid needs exactly one horse whose shorter side is at least 0.08 of the frame.
    const bool grid = f.horses.size() == 1 && std::min(f.horses[0].w, f.horses[0].h) >= 0.08f;
    EXPECT_EQ(f.appearance.has_value(), grid);
    // Probes at every third frame, 96 x 72 for a 320 x 240 video.
    if (f.frame_index % 3 == 0) {
      ASSERT_TRUE(f.motion.has_value());
      EXPECT_EQ(f.motion->width, 96u);
      EXPECT_EQ(f.motion->height, 72u);
      EXPECT_EQ(f.motion->times_ms[0], static_cast<double>(f.time_ms));
      // Probe pictures are 1000 / 30 ms apart, starting at the frame's own time.
      EXPECT_EQ(f.motion->times_ms[1], f.time_ms + 33.333333333333336);
      // Three gray pictures at one byte a pixel: 3 * 96 * 72 = 20736 bytes.
      EXPECT_EQ(base64_bytes(f.motion->frames), 3u * 96 * 72);
    } else {
      EXPECT_FALSE(f.motion.has_value());
    }
  }
  // Without a minimum count, the loops below would pass on empty lists.
  ASSERT_GE(pass1.size(), 5u);
  ASSERT_GE(pass2.size(), 5u);
  // The box moves right in the first pass and back left in the second.
  for (std::size_t i = 1; i < pass1.size(); ++i) EXPECT_GT(pass1[i], pass1[i - 1]);
  for (std::size_t i = 1; i < pass2.size(); ++i) EXPECT_LT(pass2[i], pass2[i - 1]);
}

TEST(RealClipCheck, ARiderAndASecondHorse) {
  Recorder progress;
  auto rider = run_frame_check(clip_job(vi_test::shared_clip({.rider = true}, "rider"), progress));
  ASSERT_TRUE(rider.has_value()) << rider.error();
  std::size_t ridden = 0;
  for (const auto& f : rider->frames) {
    // Frames without exactly one horse and one person are skipped; the count after the loop makes
    // sure that enough were really checked.
    if (f.horses.size() != 1 || f.persons.size() != 1) continue;
    ++ridden;
    // The rider sits on the horse; grid cells on the rider are empty.
    EXPECT_NEAR(f.persons[0].cy, 108.0 / 240, 0.03);
    ASSERT_TRUE(f.appearance.has_value());
    std::size_t empty = 0;
    for (const auto& c : f.appearance->cells) empty += !c.has_value();
    EXPECT_GT(empty, 0u);
  }
  EXPECT_GE(ridden, 8u);

  auto two = run_frame_check(clip_job(vi_test::shared_clip({.second_horse = true}, "second-horse"), progress));
  ASSERT_TRUE(two.has_value()) << two.error();
  std::size_t pairs = 0;
  for (const auto& f : two->frames) {
    EXPECT_GE(f.horses.size(), 1u);  // the blue one stands in every frame
    if (f.horses.size() == 2) {
      ++pairs;
      // With two horses there is no single subject, so no grid is made.
      EXPECT_FALSE(f.appearance.has_value());
    }
  }
  EXPECT_GE(pairs, 8u);
}

TEST(RealClipCheck, ADetectionFailureFreesTheLockAndTwoChecksTakeTurns) {
  const std::string& clip = vi_test::shared_clip({}, "two-pass");
  Recorder failing;
  auto job = clip_job(clip, failing);
  int calls = 0;
  job.detect = [&](DetectionSession& s, std::vector<float> v, std::uint32_t S, float t) {
    // Fails the sixth call. The five frames before it have each reported progress, hence five
    // messages below. The full type is spelled out so that both returns of the lambda agree.
    if (calls++ == 5) return std::expected<FrameObjects, std::string>(std::unexpected("ort run: injected"));
    return run_detection(s, std::move(v), S, t);
  };
  auto failed = run_frame_check(std::move(job));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "ort run: injected");
  EXPECT_EQ(failing.messages.size(), 5u);

  // Each thread has its own recorder and result, which are read only after the joins. If the
  // failed check above still held the lock, these two would never finish.
  Recorder a, b;
  std::expected<FrameValidationResult, std::string> ra, rb;
  std::thread ta([&] { ra = run_frame_check(clip_job(clip, a)); });
  std::thread tb([&] { rb = run_frame_check(clip_job(clip, b)); });
  ta.join();
  tb.join();
  ASSERT_TRUE(ra.has_value()) << ra.error();
  ASSERT_TRUE(rb.has_value()) << rb.error();
  // The sizes must be certain before the first and last times are read.
  ASSERT_EQ(a.at.size(), 18u);
  ASSERT_EQ(b.at.size(), 18u);
  // One check's frames all come before the other's.
  EXPECT_TRUE(a.at.back() < b.at.front() || b.at.back() < a.at.front());
}
