// Every container the new-analysis picker offers (mp4, mov, avi, webm) goes
// through the cut, the compatibility transcode and the check's probe, each
// as a real clip made by ffmpeg; a playlist or a concat list under a video's
// name reads nothing.
#include <gtest/gtest.h>

#include "video_fixture.hpp"
#include "video_inference/video_probe.hpp"
#include "video_trim/input_guard.hpp"
#include "video_trim/transcode.hpp"
#include "video_trim/trim.hpp"

namespace video_trim_test {
namespace {

using Json = nlohmann::json;

class Containers : public VideoFolders {};

TEST_F(Containers, EveryPickedContainerIsTrimmedTranscodedAndProbed) {
  struct Case {
    const char* file;
    const char* codec;
  } cases[] = {{"clip.mp4", "libx264"}, {"clip.mov", "libx264"}, {"clip.avi", "mpeg4"}, {"clip.webm", "libvpx-vp9"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto in = picked / c.file;
    ASSERT_EQ(test_clips::make_test_card(
                  in.string(), {.seconds = 4, .size = "160x120", .fps = 25, .keyframe_every = 25, .codec = c.codec}),
              "");

    const auto cut = data / (std::string("cut-") + c.file + ".mp4");
    auto trimmed = video_trim::trim_video(env, {in.string(), cut.string(), 0, 4000, 1000, 2000});
    ASSERT_TRUE(trimmed) << trimmed.error();
    EXPECT_NEAR(test_clips::duration_seconds(cut.string()), 3.0, 0.3);

    const auto compat = data / (std::string("compat-") + c.file + ".mp4");
    auto transcoded = video_trim::transcode_video_for_compatibility(env, {in.string(), compat.string()});
    ASSERT_TRUE(transcoded) << transcoded.error();
    const auto video = test_clips::probe(compat.string(), "v").value("streams", Json::array());
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0]["codec_name"], "h264");

    // The check reads the file as the host hands it over: the opened descriptor.
    auto opened = local_files::open_input(in.native(), env.paths);
    ASSERT_TRUE(opened) << opened.error();
    video_trim::SpawnOptions options;
    options.pass_fds = {opened->fd.get()};
    auto probe = video_inference::probe_video("ffmpeg", video_trim::fd_input(), options);
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_EQ(probe->width, 160u);
    EXPECT_EQ(probe->height, 120u);
    EXPECT_NEAR(probe->duration, 4.0, 0.2);
  }
}

// A file the page may name but that is a list of other files: ffmpeg's
// whitelists refuse its demuxer, so nothing it names is read.
TEST_F(Containers, PlaylistsAndListsUnderAVideoNameReadNothing) {
  make_clip(elsewhere / "secret.mp4", 2);
  const std::string secret = (elsewhere / "secret.mp4").string();
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"an HLS playlist", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nfile:" + secret + "\n#EXT-X-ENDLIST\n"},
      {"a concat list", "ffconcat version 1.0\nfile '" + secret + "'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto in = picked / "list.mp4";
    write_file(in, c.text);
    const auto out = data / "out.mp4";
    auto trimmed = video_trim::trim_video(env, {in.string(), out.string(), 0, 2000, -1, -1});
    EXPECT_FALSE(trimmed);
    auto transcoded = video_trim::transcode_video_for_compatibility(env, {in.string(), out.string()});
    EXPECT_FALSE(transcoded);
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
}  // namespace video_trim_test
