/*
 * Checks the conversion of a clip into an H.264, yuv420p file without sound. Two tests run the
 * real ffmpeg on generated clips and probe the result; the other two swap in the recording fake,
 * so the argument list, or the absence of a run, can be read from its log. The shared fixture
 * gives each test fresh data, cache and picked folders. Listing a folder after the call shows
 * whether a partial file stayed behind.
 */
#include "video_trim/transcode.hpp"

#include <gtest/gtest.h>

#include "required_args.hpp"
#include "video_fixture.hpp"

namespace video_trim_test {
namespace {

using video_trim::transcode_video_for_compatibility;
using Json = nlohmann::json;

class Transcode : public VideoFolders {};

TEST_F(Transcode, OddSizedClipWithAudioBecomesEvenYuv420pWithoutAudio) {
  // The source lies in the picked folder, so the data folder should end up holding the output
  // alone.
  auto in = picked / "odd.mp4";
  make_clip(in, 2, "321x241");
  auto out = data / "video_compat_1.mp4";
  auto result = transcode_video_for_compatibility(env, {in.string(), out.string()});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, out.string());
  const auto video = test_clips::probe(out.string(), "v").value("streams", Json::array());
  ASSERT_EQ(video.size(), 1u);
  EXPECT_EQ(video[0]["codec_name"], "h264");
  // yuv420p stores colour at half the width and height, so both sides must be even: 321x241
  // becomes 320x240.
  EXPECT_EQ(video[0]["width"], 320);
  EXPECT_EQ(video[0]["height"], 240);
  EXPECT_EQ(video[0]["pix_fmt"], "yuv420p");
  const auto audio = test_clips::probe(out.string(), "a");
  // Must come before the next check: value() throws on anything but a JSON object.
  ASSERT_TRUE(audio.is_object());
  EXPECT_TRUE(audio.value("streams", Json::array()).empty());
  EXPECT_EQ(names_in(data), std::vector<std::string>{"video_compat_1.mp4"});
}

TEST_F(Transcode, InputWithoutVideoFailsAndLeavesNothing) {
  auto in = data / "sound.m4a";
  make_clip(in, 1, "", /*video=*/false, /*audio=*/true);
  auto out = data / "video_compat_2.mp4";
  auto result = transcode_video_for_compatibility(env, {in.string(), out.string()});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("ffmpeg error: ")) << result.error();
  EXPECT_EQ(names_in(data), std::vector<std::string>{"sound.m4a"});
}

TEST_F(Transcode, ArgumentList) {
  use_fake_ffmpeg();
  auto in = picked / "in.mov";
  write_file(in, "x");
  auto out = cache / "out.mp4";
  ASSERT_TRUE(transcode_video_for_compatibility(env, {in.string(), out.string()}).has_value());
  auto runs = recorded_runs(log);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_FALSE(runs[0].empty());
  // ffmpeg writes a partial file beside the output, which then takes its place.
  const std::string& written = runs[0].back();
  ASSERT_TRUE(written.starts_with("file:" + cache.string() + "/.partial_")) << written;
  // The partial name differs from the requested output, so it is taken from the run itself;
  // substr(5) drops the "file:" prefix.
  EXPECT_EQ(runs[0], host_form(kTranscodeArgs, {{"{output}", written.substr(5)}}));
  EXPECT_TRUE(fs::exists(out));
  EXPECT_EQ(names_in(cache), std::vector<std::string>{"out.mp4"});
}

TEST_F(Transcode, RefusalsStartNoFfmpeg) {
  use_fake_ffmpeg();
  auto in = data / "in.mp4";
  write_file(in, "x");
  // Second names for one file. A symbolic link can be resolved to its target, but a hard link has
  // a path of its own, so comparing resolved paths would not find it equal.
  fs::create_symlink(in, data / "alias.mp4");
  fs::create_hard_link(in, data / "hard.mp4");
  const std::string same = "Compatibility output must differ from the input";
  // The folder "sub" in the ".." case is never created, so that path has to be recognised without
  // "sub" existing.
  struct Case {
    std::string name;
    std::string input, output;
    std::string error;
  } cases[] = {
      {"empty input", "", (data / "o.mp4").string(), "Input and output paths are required"},
      {"empty output", in.string(), "", "Input and output paths are required"},
      {"same text", in.string(), in.string(), same},
      {"same file through a dot", in.string(), (data / "." / "in.mp4").string(), same},
      {"same file through ..", in.string(), (data / "sub" / ".." / "in.mp4").string(), same},
      {"same file through a link", (data / "alias.mp4").string(), in.string(), same},
      {"same file under a second name", (data / "hard.mp4").string(), in.string(), same},
      {"option-like input", "-filters", (data / "o.mp4").string(), "Input path must be an absolute local file path"},
      {"protocol input", "concat:/a|/b", (data / "o.mp4").string(), "Input path must be an absolute local file path"},
      {"control character", in.string() + "\r", (data / "o.mp4").string(), "Input path contains a control character"},
      {"output outside", in.string(), (elsewhere / "o.mp4").string(),
       "Output path must lie inside the app's data or cache folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = transcode_video_for_compatibility(env, {c.input, c.output});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
  // The fake creates its log on its first run, so a missing log proves that no case started it.
  EXPECT_FALSE(fs::exists(log));
}

}  // namespace
}  // namespace video_trim_test
