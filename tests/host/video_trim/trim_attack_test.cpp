// The page as an attacker during a cut: between ffmpeg's runs it rewrites
// every list and replaces every part it can reach (the data, cache and picked
// folders) so that the join would read another video. The cut still comes
// from the chosen video only, because its parts and their list lie in a
// private folder of the host.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "video_fixture.hpp"
#include "video_trim/trim.hpp"

namespace video_trim_test {
namespace {

using Json = nlohmann::json;

class TrimAttack : public VideoFolders {};

TEST_F(TrimAttack, APageRewritingTheListAndPartsGetsNoOtherFileOut) {
  auto in = picked / "chosen.mp4";
  make_clip(in, 12, "160x120");
  const auto secret = elsewhere / "secret.mp4";
  make_clip(secret, 6, "320x240");
  const auto modes = tmp / "list-folder-modes.txt";
  // Before each run: what the page can do to the folders it reaches, then the real ffmpeg.
  std::string body;
  for (const auto& folder : {data, cache, picked})
    body += "find '" + folder.string() + "' -type f -name '*.txt' -exec sh -c \"printf \\\"file '%s'\\\\n\\\" '" +
            secret.string() + "' > \\\"\\$1\\\"\" _ {} \\;\n" + "find '" + folder.string() +
            "' -type f -name '*.mp4' ! -name 'chosen.mp4' -exec cp '" + secret.string() + "' {} \\;\n";
  body +=
      "prev=; for a in \"$@\"; do [ \"$prev\" = -i ] && case $a in *.txt) stat -c %a \"$(dirname \"${a#file:}\")\" >> "
      "'" +
      modes.string() + "';; esac; prev=$a; done\n";
  body += "exec ffmpeg \"$@\"\n";
  auto page_ffmpeg = write_script(tmp / "page-ffmpeg", body);
  env.find_ffmpeg = [page_ffmpeg] { return page_ffmpeg.string(); };

  const auto out = data / "cut.mp4";
  auto result = video_trim::trim_video(env, {in.string(), out.string(), 0, 12000, 4000, 5000});
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto video = test_clips::probe(out.string(), "v").value("streams", Json::array());
  ASSERT_EQ(video.size(), 1u);
  EXPECT_EQ(video[0]["width"], 160) << "the cut holds another video";
  EXPECT_NEAR(test_clips::duration_seconds(out.string()), 11.0, 0.3);
  EXPECT_EQ(read_file(modes), "700\n") << "the join's list lies in a folder others may enter";
  EXPECT_EQ(names_in(data), std::vector<std::string>{"cut.mp4"});
}

}  // namespace
}  // namespace video_trim_test
