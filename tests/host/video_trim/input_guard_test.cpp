// Every ffmpeg argument list the host builds takes its inputs through the one
// input guard: a page's video only as the descriptor the host opened, read as
// one of the offered containers through the file protocol; a cut's join only
// over the host's private list, in the concat demuxer's safe mode.
#include "video_trim/input_guard.hpp"

#include <gtest/gtest.h>

#include "pose_frames/frame_cache.hpp"
#include "video_fixture.hpp"
#include "video_inference/frame_check.hpp"
#include "video_inference/motion_probes.hpp"
#include "video_inference/video_probe.hpp"
#include "video_trim/transcode.hpp"
#include "video_trim/trim.hpp"

namespace video_trim_test {
namespace {

// Each "-i" of `args` with the options that must stand before it.
void expect_guarded(const Args& args, const fs::path& private_base) {
  std::size_t inputs = 0, options_from = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A filter graph can open files of its own (movie, amovie): never in the host's.
    if ((args[i] == "-vf" || args[i] == "-filter_complex") && i + 1 < args.size()) {
      EXPECT_EQ(args[i + 1].find("movie"), std::string::npos) << args[i + 1];
    }
    if (args[i] != "-i") continue;
    ++inputs;
    ASSERT_LT(i + 1, args.size());
    ASSERT_GE(i, 4u) << "an input without its whitelists";
    const std::string& input = args[i + 1];
    const Args own(args.begin() + static_cast<std::ptrdiff_t>(options_from),
                   args.begin() + static_cast<std::ptrdiff_t>(i));
    EXPECT_EQ(args[i - 4], "-format_whitelist");
    EXPECT_EQ(args[i - 2], "-protocol_whitelist");
    EXPECT_EQ(args[i - 1], "file");
    if (input.starts_with("file:/proc/self/fd/")) {
      EXPECT_EQ(args[i - 3], video_trim::kVideoFormats) << input;
      EXPECT_EQ(std::ranges::count(own, "-f"), 0) << "a page's video read with a forced demuxer";
    } else {
      // Only the join of a cut names a path: its list in the private folder.
      const fs::path list = input.starts_with("file:") ? fs::path(input.substr(5)) : fs::path();
      EXPECT_EQ(list.parent_path().parent_path(), private_base) << input;
      EXPECT_EQ(args[i - 3], video_trim::kJoinFormats);
      ASSERT_GE(i, 8u);
      EXPECT_EQ(
          Args(args.begin() + static_cast<std::ptrdiff_t>(i) - 8, args.begin() + static_cast<std::ptrdiff_t>(i) - 4),
          (Args{"-f", "concat", "-safe", "1"}));
    }
    options_from = i + 2;
  }
  EXPECT_GE(inputs, 1u);
}

class InputGuard : public VideoFolders {};

TEST_F(InputGuard, EveryArgumentListTheHostBuildsGoesThroughIt) {
  use_fake_ffmpeg();
  auto in = picked / "in.mp4";
  write_file(in, "x");
  ASSERT_TRUE(video_trim::trim_video(env, {in.string(), (data / "a.mp4").string(), 0, 3000, -1, -1}));
  ASSERT_TRUE(video_trim::trim_video(env, {in.string(), (data / "b.mp4").string(), 0, 3000, 1000, 2000}));
  ASSERT_TRUE(video_trim::transcode_video_for_compatibility(env, {in.string(), (data / "c.mp4").string()}));
  auto lists = recorded_runs(log);
  ASSERT_EQ(lists.size(), 5u);

  // The check's runs, over the input the host gives them (app::make_frame_check_job).
  const std::string checked = video_trim::fd_input();
  const auto plan = video_inference::plan_samples(10, 3, 120);
  lists.push_back(video_inference::extraction_arguments(checked, plan, 384));
  lists.push_back(video_inference::probe_arguments(checked));
  lists.push_back(
      video_inference::check_arguments(checked, plan, 384, video_inference::plan_probe_points(plan, 24), 96, 54, 4));
  // The result page's frames, over the downloaded video.
  lists.push_back(pose_frames::jpeg_extraction_arguments(data / "pose-frames" / "key"));
  for (const auto& args : lists) {
    SCOPED_TRACE(testing::PrintToString(args));
    expect_guarded(args, env.private_base);
  }
}

TEST(InputGuardLists, NamePlaylistsAndNetworkProtocolsNowhere) {
  for (std::string_view formats : {video_trim::kVideoFormats, video_trim::kJoinFormats}) {
    SCOPED_TRACE(formats);
    for (const char* never : {"hls", "applehttp", "image2", "lavfi", "tee", "rtsp", "sdp", "data", "subfile"})
      EXPECT_EQ(("," + std::string(formats) + ",").find("," + std::string(never) + ","), std::string::npos) << never;
  }
  EXPECT_EQ(("," + std::string(video_trim::kVideoFormats) + ",").find(",concat,"), std::string::npos);
  EXPECT_EQ(video_trim::kInputProtocols, "file");
  EXPECT_EQ(video_trim::video_input(), (Args{"-format_whitelist", "mov,matroska,avi", "-protocol_whitelist", "file",
                                             "-i", "file:/proc/self/fd/3"}));
}

}  // namespace
}  // namespace video_trim_test
