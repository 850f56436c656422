/*
 * Checks which ffmpeg path is chosen as files come and go, and what a run reports back. The
 * locator test changes one pair of folders step by step, so each expectation rests on what the
 * earlier steps left. The runner tests use missing programs and small shell scripts in ffmpeg's
 * place and compare the whole error text.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support.hpp"
#include "video_trim/ffmpeg_locator.hpp"
#include "video_trim/ffmpeg_runner.hpp"

namespace video_trim_test {
namespace {

using video_trim::kFfmpegNotFound;
using video_trim::resolve_ffmpeg_path;
using video_trim::run_ffmpeg;
using Args = std::vector<std::string>;

TEST(FfmpegLocator, CandidatesInOrder) {
  TempDir dir;
  auto exe_dir = dir / "app";
  auto res_dir = dir / "res";
  fs::create_directories(exe_dir);
  fs::create_directories(res_dir / "binaries");
  auto exe = exe_dir / "velmora";
  auto beside = exe_dir / "ffmpeg";
  auto bundled = res_dir / "binaries" / "ffmpeg";

  // Nothing anywhere: the bare name for the program search.
  EXPECT_EQ(resolve_ffmpeg_path(exe, res_dir), "ffmpeg");
  EXPECT_EQ(resolve_ffmpeg_path(std::nullopt, std::nullopt), "ffmpeg");

  // A folder of that name beside the executable does not count.
  fs::create_directory(beside);
  EXPECT_EQ(resolve_ffmpeg_path(exe, res_dir), "ffmpeg");
  write_file(bundled, "x");
  EXPECT_EQ(resolve_ffmpeg_path(exe, res_dir), bundled.string());
  EXPECT_EQ(resolve_ffmpeg_path(std::nullopt, res_dir), bundled.string());

  // A file beside the executable wins; a link counts by its target.
  fs::remove(beside);
  // Both places now lead to one file, and the expected answer is the link's own path, not its
  // target's.
  fs::create_symlink(bundled, beside);
  EXPECT_EQ(resolve_ffmpeg_path(exe, res_dir), beside.string());

  // A dangling link is passed over; nothing is cached between calls.
  fs::remove(bundled);
  EXPECT_EQ(resolve_ffmpeg_path(exe, res_dir), "ffmpeg");
}

TEST(FfmpegRunner, NotFoundTextWordForWord) {
  // The comparison below uses the same constant and would not notice an edited text; the fixed
  // length can.
  EXPECT_EQ(kFfmpegNotFound.size(), 155u);
  TempDir dir;
  // A bare name missing from PATH and a full path to nothing must give the same text.
  for (const std::string& program : {std::string("velmora-no-such-ffmpeg"), (dir / "ffmpeg").string()}) {
    auto run = run_ffmpeg(program, Args{"-version"});
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error(), kFfmpegNotFound);
  }
}

TEST(FfmpegRunner, Outcomes) {
  TempDir dir;
  write_file(dir / "not-executable", "#!/bin/sh\n");
  struct Case {
    std::string name;
    std::string script;  // empty: run the non-executable file
    bool ok;
    std::string error;
  } cases[] = {
      {"success despite warnings", "echo warning >&2\necho out\nexit 0\n", true, ""},
      {"failure without error output", "exit 1\n", false, "ffmpeg error: "},
      {"failure keeps the last five lines", "printf '1\\n2\\n3\\n4\\n5\\n6\\n7\\n8\\n' >&2\nexit 1\n", false,
       "ffmpeg error: 4\n5\n6\n7\n8"},
      {"killed by a signal", "echo dying >&2\nkill -9 $$\n", false, "ffmpeg error: dying"},
      {"not startable", "", false, "Failed to launch ffmpeg: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file from write_file has no execute permission, which is what produces "Permission
    // denied" in the last case.
    auto program = c.script.empty() ? dir / "not-executable" : write_script(dir / "fake", c.script);
    auto run = run_ffmpeg(program.string(), Args{});
    EXPECT_EQ(run.has_value(), c.ok);
    // The error is read only when there is one, so a wrong outcome fails the check above without
    // touching an absent error.
    if (!c.ok && !run) {
      EXPECT_EQ(run.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace video_trim_test
