/*
 * Covers what a finished check hands on: the JSON document with its progress text, and the short
 * gray motion probes. For the probes it checks the picture size, the ffmpeg filter text and the
 * parsing of the raw bytes. The last test then runs ffmpeg itself and compares probes and sampled
 * frames taken from one decode with those of separate runs.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <thread>

#include "host/video_inference/clips.hpp"
#include "shell/base64.hpp"
#include "video_inference/check_result.hpp"
#include "video_inference/frame_check.hpp"
#include "video_inference/motion_probes.hpp"
#include "video_inference/video_probe.hpp"
#include "video_trim/subprocess.hpp"

using namespace video_inference;

TEST(ResultDocument, CompactOrderedAndEveryKeyPresent) {
  FrameValidationResult r;
  r.duration_ms = 10030;
  r.video_width = 1920;
  r.video_height = 1080;
  FrameDetections a;
  a.frame_index = 0;
  a.time_ms = 0;
  a.inference_ms = 12;
  a.horses = {{0.5f, 0.25f, 1.0f, 1.5e-7f, 0.45f}};
  a.persons = {{-0.1f, 0.0f, 2e13f, 0.3f, std::numeric_limits<float>::quiet_NaN()}};
  AppearanceGrid grid;
  // The grid is 24 columns by 20 rows, so 480 cells. One filled cell among nulls shows both forms
  // and their order.
  grid.cells.assign(480, std::nullopt);
  grid.cells[1] = std::array<std::uint8_t, 3>{1, 2, 255};
  a.appearance = grid;
  a.motion = MotionProbe{96, 54, {0, 33.333333333333336, 66.66666666666667}, "AAEC"};
  // Only index and time are set, which shows that a frame without findings still writes empty
  // lists and explicit nulls.
  FrameDetections b;
  b.frame_index = 1;
  b.time_ms = 334;
  r.frames = {a, b};
  const std::string doc = result_document(r);
  std::string cells = "[null,[1,2,255]";
  // Cells 0 and 1 are already in the text, so the loop adds the remaining 478.
  for (int i = 2; i < 480; ++i) cells += ",null";
  cells += "]";
  EXPECT_EQ(doc,
            "{\"durationMs\":10030,\"videoWidth\":1920,\"videoHeight\":1080,\"frames\":["
            "{\"frameIndex\":0,\"timeMs\":0,\"inferenceMs\":12,"
            "\"horses\":[{\"cx\":0.5,\"cy\":0.25,\"w\":1.0,\"h\":1.5e-7,\"score\":0.45}],"
            "\"persons\":[{\"cx\":-0.1,\"cy\":0.0,\"w\":2e+13,\"h\":0.3,\"score\":null}],"
            "\"appearance\":{\"version\":\"appearance-grid-v2\",\"cols\":24,\"rows\":20,"
            "\"extent\":[-0.25,-0.12,1.25,1.05],\"cells\":" +
                cells +
                "},"
                "\"motion\":{\"width\":96,\"height\":54,\"timesMs\":[0.0,33.333333333333336,66.66666666666667],"
                "\"frames\":\"AAEC\"}},"
                "{\"frameIndex\":1,\"timeMs\":334,\"inferenceMs\":0,\"horses\":[],\"persons\":[],"
                "\"appearance\":null,\"motion\":null}]}");
  EXPECT_EQ(progress_text(3, 120), "{\"current\":3,\"total\":120}");
  std::string entry = "{";
  // The flag says whether this is the object's first key, and so whether a comma goes before it.
  // Closing the object is left to the caller.
  write_detection_list(entry, true, "horses", {});
  write_detection_list(entry, false, "persons", {});
  EXPECT_EQ(entry, "{\"horses\":[],\"persons\":[]");
}

TEST(MotionProbes, SizesAndFilters) {
  // The longer side becomes 96 and the other follows the shape: 1080 * 96 / 1920 = 54. No side
  // goes below 8: 50 * 96 / 1000 is 4.8, so 8 is used, and an unknown size of 0 x 0 gives 8 x 8.
  struct Case {
    std::uint32_t w, h, tw, th;
  } cases[] = {{1920, 1080, 96, 54}, {1080, 1920, 54, 96}, {1000, 50, 96, 8}, {320, 240, 96, 72}, {0, 0, 8, 8}};
  for (const auto& c : cases) EXPECT_EQ(probe_size(c.w, c.h), std::pair(c.tw, c.th)) << c.w << "x" << c.h;
  // Chains are numbered by position in the list, not by frame index: the point for frame 4 is p1.
  // Its 1234 ms are written as 1.234 seconds.
  EXPECT_EQ(motion_probe_filters({{0, 0}, {4, 1234}}, 96, 54),
            "[p0]setpts=PTS-round(0.000/TB),trim=start=0,fps=30,trim=end_frame=3,scale=96:54:flags=area,format=gray,"
            "format=ya8,tpad=stop=3:color=black@0,trim=end_frame=3[q0];"
            "[p1]setpts=PTS-round(1.234/TB),trim=start=0,fps=30,trim=end_frame=3,scale=96:54:flags=area,format=gray,"
            "format=ya8,tpad=stop=3:color=black@0,trim=end_frame=3[q1];"
            "[q0][q1]concat=n=2:v=1:a=0[probes]");
  // 24 probes of 3 pictures, with 2 bytes a pixel for gray and alpha.
  EXPECT_EQ(motion_probe_output_size(24, 96, 54), 24u * 3 * 2 * 96 * 54);
}

// Three points of 2 x 1 probes: whole, its last frame padded, cut short.
TEST(MotionProbes, OnlyWholeProbesAreKept) {
  const std::vector<ProbePoint> points{{0, 0}, {5, 500}, {9, 900}};
  // Each picture is two pixels of gray then alpha, so 4 bytes, and a probe is 12. The explicit
  // lengths keep the byte count independent of the contents.
  const std::string whole =
      std::string("\x10\xff\x20\xff", 4) + std::string("\x30\xff\x40\xff", 4) + std::string("\x50\xff\x60\xff", 4);
  // Zero alpha in the last picture marks it as filler added by tpad, so this probe must be dropped
  // although its length is right.
  const std::string padded = whole.substr(0, 8) + std::string(4, '\0');
  // The third probe has 11 of its 12 bytes, so it is dropped as well.
  const auto map = parse_motion_probes(whole + padded + whole.substr(0, 11), points, 2, 1);
  ASSERT_EQ(map.size(), 1u);
  // The map is keyed by frame index, here 0 from the first point.
  EXPECT_EQ(map.at(0).width, 2u);
  EXPECT_EQ(map.at(0).times_ms[2], 66.66666666666667);
  // Only the gray bytes are stored; the alpha bytes have done their work once the probe is known
  // to be whole.
  EXPECT_EQ(shell::base64_decode(map.at(0).frames).value_or(""), "\x10\x20\x30\x40\x50\x60");
  EXPECT_TRUE(parse_motion_probes("", points, 2, 1).empty());
}

// The probes cut from the check's one decode are the very pictures that a
// run seeking to each point gives (the way they were made before), the
// sampled frames those of a decode without probes; a point too near the end
// for three frames has no probe either way.
TEST(MotionProbes, OneDecodeGivesWhatASeekAtEachPointGives) {
  struct Clip {
    const char* name;
    vi_test::ClipPlan plan;
  } clips[] = {{"two-pass", {}}, {"thirty", {.seconds = 3, .width = 160, .height = 120, .fps = 30}}};
  for (const auto& c : clips) {
    SCOPED_TRACE(c.name);
    const std::string& clip = vi_test::shared_clip(c.plan, c.name);
    auto probe = probe_video("ffmpeg", clip);
    ASSERT_TRUE(probe.has_value()) << probe.error();
    const auto plan = plan_samples(probe->duration, 3, 120);
    auto points = plan_probe_points(plan, 24);
    // And two points the plan never makes: within the last three frames, and past the end.
    points.push_back({1000, probe->duration * 1000 - 40});
    // Indexes 1000 and 1001 lie far above those of the sampled frames in these short clips, so the
    // extra points cannot replace a planned one in the map.
    points.push_back({1001, probe->duration * 1000 + 500});
    const auto [w, h] = probe_size(probe->width, probe->height);
    const std::uint32_t S = 32;
    video_trim::SpawnOptions options;
    // The sampled frames come on the child's standard output and the probes on this additional
    // one.
    options.extra_outputs = 1;
    auto child = video_trim::Subprocess::spawn("ffmpeg", check_arguments(clip, plan, S, points, w, h, 3), options);
    ASSERT_TRUE(child.has_value()) << child.error().message;
    std::string side, frames;
    // Both outputs must be drained at the same time. Were they read one after the other, ffmpeg
    // could block on the full pipe of the unread one while this side waited for the other to end.
    std::thread side_reader([&] {
      char chunk[16384];
      for (ssize_t n; (n = ::read(child->output_fd(1), chunk, sizeof chunk)) > 0;) side.append(chunk, n);
    });
    std::uint8_t chunk[16384];
    for (;;) {
      auto n = child->read_some(chunk);
      ASSERT_TRUE(n.has_value());
      if (*n == 0) break;
      frames.append(reinterpret_cast<const char*>(chunk), *n);
    }
    // The thread appends to side, so it has to end before the probes are parsed.
    side_reader.join();
    auto done = child->finish();
    ASSERT_TRUE(done.has_value());
    EXPECT_TRUE(done->status.success()) << done->stderr_bytes;

    // The reference for the sampled frames: the same plan decoded without any probes.
    auto alone = video_trim::run_capture("ffmpeg", extraction_arguments(clip, plan, S));
    ASSERT_TRUE(alone.has_value());
    EXPECT_EQ(frames.size(), std::size_t{plan.frames} * S * S * 3);
    // Compared inside EXPECT_TRUE so that a mismatch does not print the raw picture bytes.
    EXPECT_TRUE(frames == alone->stdout_bytes) << "the sampled frames differ";

    const auto map = parse_motion_probes(side, points, w, h);
    std::size_t seen = 0;
    for (const auto& point : points) {
      SCOPED_TRACE(point.time_ms);
      // The reference for one probe: -ss stands before -i, so ffmpeg seeks in the input and then
      // writes three gray pictures from there.
      const std::vector<std::string> seek = {
          "-v",        "quiet", "-nostdin", "-ss",      fmt::format("{:.3f}", point.time_ms / 1000),
          "-i",        clip,    "-an",      "-vf",      fmt::format("fps=30,scale={}:{}:flags=area,format=gray", w, h),
          "-frames:v", "3",     "-f",       "rawvideo", "-"};
      auto run = video_trim::run_capture("ffmpeg", seek);
      ASSERT_TRUE(run.has_value());
      // One byte a pixel here, without alpha. A shorter output means that the clip ended before
      // three pictures were made, and then the map must have no entry either.
      const bool whole = run->stdout_bytes.size() == std::size_t{3} * w * h;
      ASSERT_EQ(map.count(point.frame_index), whole ? 1u : 0u);
      if (!whole) continue;
      ++seen;
      EXPECT_TRUE(shell::base64_decode(map.at(point.frame_index).frames).value_or("") == run->stdout_bytes);
    }
    // Every planned point must have given a probe, and just the two added ones none.
    EXPECT_EQ(seen, points.size() - 2);
  }
}
