#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <thread>

#include "host/video_inference/clips.hpp"
#include "video_inference/check_result.hpp"
#include "video_inference/motion_probes.hpp"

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
  grid.cells.assign(480, std::nullopt);
  grid.cells[1] = std::array<std::uint8_t, 3>{1, 2, 255};
  a.appearance = grid;
  a.motion = MotionProbe{96, 54, {0, 33.333333333333336, 66.66666666666667}, "AAEC"};
  FrameDetections b;
  b.frame_index = 1;
  b.time_ms = 334;
  r.frames = {a, b};
  const std::string doc = result_document(r);
  std::string cells = "[null,[1,2,255]";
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
  write_detection_list(entry, true, "horses", {});
  write_detection_list(entry, false, "persons", {});
  EXPECT_EQ(entry, "{\"horses\":[],\"persons\":[]");
}

TEST(MotionProbes, SizesAndArguments) {
  struct Case {
    std::uint32_t w, h, tw, th;
  } cases[] = {{1920, 1080, 96, 54}, {1080, 1920, 54, 96}, {1000, 50, 96, 8}, {320, 240, 96, 72}, {0, 0, 8, 8}};
  for (const auto& c : cases) EXPECT_EQ(probe_size(c.w, c.h), std::pair(c.tw, c.th)) << c.w << "x" << c.h;
  auto args = motion_probe_arguments(1234, "/v.mp4", 96, 54);
  EXPECT_EQ(args, (std::vector<std::string>{"-v",
                                            "quiet",
                                            "-nostdin",
                                            "-ss",
                                            "1.234",
                                            "-format_whitelist",
                                            "mov,matroska,avi",
                                            "-protocol_whitelist",
                                            "file",
                                            "-i",
                                            "/v.mp4",
                                            "-an",
                                            "-sn",
                                            "-dn",
                                            "-vf",
                                            "fps=30,scale=96:54:flags=area,format=gray",
                                            "-frames:v",
                                            "3",
                                            "-f",
                                            "rawvideo",
                                            "-"}));
  EXPECT_EQ(motion_probe_arguments(0, "/v.mp4", 96, 54)[4], "0.000");
}

TEST(MotionProbes, RealRunsMissingProgramAndTheClipsEnd) {
  const std::string& clip = vi_test::shared_clip({}, "two-pass");
  // 5.96 s lies less than two frame intervals before the end: no probe there.
  std::vector<ProbePoint> points{{0, 0}, {7, 2333}, {9, 5960}};
  auto map = run_frame_workers(points, "ffmpeg", clip, 320, 240);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(7).width, 96u);
  EXPECT_EQ(map.at(7).times_ms[2], 2333 + 66.66666666666667);
  EXPECT_EQ(map.count(9), 0u);
  EXPECT_TRUE(run_frame_workers(points, "/nonexistent/ffmpeg", clip, 320, 240).empty());
  EXPECT_TRUE(run_frame_workers({}, "ffmpeg", clip, 320, 240).empty());
  auto thread = spawn_motion_probes("ffmpeg", clip, {}, 320, 240);
  EXPECT_TRUE(thread.join().empty());
}

// A check that fails drops its probes: the running ones are killed, no further
// one starts, and nothing of them outlives the command.
TEST(MotionProbes, DroppedProbesEndWithTheCheck) {
  vi_test::TempDir dir;
  const std::string ffmpeg = dir / "ffmpeg";
  const std::string pids = dir / "pids";
  std::ofstream(ffmpeg) << "#!/bin/sh\necho $$ >> '" << pids << "'\nexec sleep 60\n";
  ::chmod(ffmpeg.c_str(), 0755);
  std::vector<ProbePoint> points;
  for (std::uint64_t i = 0; i < 1000; ++i) points.push_back({i, static_cast<double>(i) * 10});
  const auto start = std::chrono::steady_clock::now();
  {
    auto thread = spawn_motion_probes(ffmpeg, "/v.mp4", points, 320, 240);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  std::ifstream in(pids);
  int started = 0;
  for (pid_t pid; in >> pid; ++started) EXPECT_NE(::kill(pid, 0), 0) << "probe " << pid << " still runs";
  EXPECT_GE(started, 1);
  EXPECT_LE(started, 2);  // one per worker; none after the drop
}
