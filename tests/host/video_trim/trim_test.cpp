/*
 * Checks trimming in its two modes: keeping one span takes a single ffmpeg run, while cutting out
 * an inner span takes three, one for each remaining part and one that joins them through a list
 * file. Tests with real clips measure the resulting duration. Tests with the fake ffmpeg read its
 * log for the exact arguments, the computed spans and the order of runs. Failures and refusals are
 * checked by their error text and by what is left in the folders.
 */
#include "video_trim/trim.hpp"

#include <gtest/gtest.h>

#include "required_args.hpp"
#include "video_fixture.hpp"

namespace video_trim_test {
namespace {

using video_trim::seconds_text;
using video_trim::trim_video;
using video_trim::TrimArgs;

class Trim : public VideoFolders {};

// The two -1 values mean that nothing is cut out, so 2000 to 6000 ms gives a clip of 4 seconds.
// The tolerance leaves room for frame and packet boundaries.
TEST_F(Trim, SingleTrimKeepsTheSpan) {
  auto in = picked / "clip.mp4";
  make_clip(in, 12);
  auto out = data / "trim_1.mp4";
  auto result = trim_video(env, {in.string(), out.string(), 2000, 6000, -1, -1});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, out.string());
  EXPECT_NEAR(test_clips::duration_seconds(out.string()), 4.0, 0.2);
  EXPECT_EQ(names_in(data), std::vector<std::string>{"trim_1.mp4"});
}

TEST_F(Trim, CutRemovesTheInnerSpanAndLeavesNoTemporaryFile) {
  // A quote in the output folder's name reaches no list: the parts have plain names.
  auto folder = data / "it's here";
  fs::create_directories(folder);
  auto in = data / "source.mp4";
  // Key frames come once a second, so the cut at 4000 and 5000 ms falls on them and the stream
  // copy can be exact: 12 s less 1 s leaves 11 s.
  make_clip(in, 12);
  auto out = folder / "cut.mp4";
  auto result = trim_video(env, {in.string(), out.string(), 0, 12000, 4000, 5000});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, out.string());
  EXPECT_NEAR(test_clips::duration_seconds(out.string()), 11.0, 0.3);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"cut.mp4"});
}

TEST_F(Trim, FailedRunLeavesNoOutputAndKeepsAnOldOne) {
  auto in = data / "not-a-video.mp4";
  write_file(in, "just text");
  auto out = data / "result.mp4";
  // Runs both modes against the same bad input: a negative cut start selects the single trim even
  // though the cut end is 2000, and 1000 selects the cut.
  for (std::int64_t cut_start : {-1, 1000}) {
    SCOPED_TRACE(cut_start);
    write_file(out, "previous result");
    auto result = trim_video(env, {in.string(), out.string(), 0, 3000, cut_start, 2000});
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("ffmpeg error: ")) << result.error();
    // The old result survives because ffmpeg writes to a partial name, which takes the output's
    // place after success. Writing straight to the output would have destroyed it.
    EXPECT_EQ(read_file(out), "previous result");
    EXPECT_EQ(names_in(data), (std::vector<std::string>{"not-a-video.mp4", "result.mp4"}));
  }
}

TEST_F(Trim, ArgumentListsOfSingleAndCutMode) {
  use_fake_ffmpeg();
  auto in = picked / "in.mp4";
  write_file(in, "x");
  auto out = data / "out.mp4";
  // ffmpeg writes the final file under a partial name beside it, which then takes its place.
  const std::string partial_prefix = "file:" + data.string() + "/.partial_";

  ASSERT_TRUE(trim_video(env, {in.string(), out.string(), 1500, 3540, -1, -1}).has_value());
  auto runs = recorded_runs(log);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_FALSE(runs[0].empty());
  const std::string written = runs[0].back();
  EXPECT_TRUE(written.starts_with(partial_prefix) && written.ends_with("_out.mp4")) << written;
  // Times reach ffmpeg as a start and a duration, not as an end: 3540 - 1500 = 2040 ms, written as
  // "2.040".
  EXPECT_EQ(runs[0], host_form(kTrimSingleArgs,
                               {{"{start}", "1.500"}, {"{duration}", "2.040"}, {"{output}", written.substr(5)}}));
  EXPECT_EQ(names_in(data), std::vector<std::string>{"out.mp4"});

  // The fake appends to its log, so without this the run above would be counted too and the next
  // check would see four runs instead of three.
  fs::remove(log);
  ASSERT_TRUE(trim_video(env, {in.string(), out.string(), 0, 12000, 4000, 5000}).has_value());
  runs = recorded_runs(log);
  ASSERT_EQ(runs.size(), 3u);
  // The parts and their list lie in a fresh folder under the private base.
  const fs::path p1 = runs[0].back().substr(5);
  const fs::path work = p1.parent_path();
  EXPECT_EQ(work.parent_path(), env.private_base);
  EXPECT_TRUE(work.filename().string().starts_with("job-")) << work;
  EXPECT_EQ(p1, work / "part1.mp4");
  EXPECT_EQ(runs[1].back(), "file:" + (work / "part2.mp4").string());
  // The first part runs from the start to the cut: 4000 - 0 ms. The second, checked next, runs
  // from the cut's end to the end: 12000 - 5000 = 7000 ms.
  EXPECT_EQ(runs[0], host_form(kTrimSegmentArgs, {{"{start}", "0.000"}, {"{duration}", "4.000"}, {"{output}", p1}}));
  EXPECT_EQ(runs[1],
            host_form(kTrimSegmentArgs,
                      {{"{start}", "5.000"}, {"{duration}", "7.000"}, {"{output}", (work / "part2.mp4").string()}}));
  const std::string final_partial = runs[2].back().substr(5);
  EXPECT_TRUE(final_partial.starts_with(data.string() + "/.partial_")) << final_partial;
  EXPECT_EQ(runs[2],
            host_form(kTrimConcatArgs, {{"{list}", (work / "parts.txt").string()}, {"{output}", final_partial}}));
  // The list is read from the copy the fake made during the join, since the work folder is gone
  // once the call returns. Its entries are bare names, which ffmpeg's concat reader resolves
  // against the folder of the list.
  EXPECT_EQ(read_file(tmp / "list.copy"), "file 'part1.mp4'\nfile 'part2.mp4'\n");
  EXPECT_EQ(names_in(data), std::vector<std::string>{"out.mp4"});
  EXPECT_FALSE(fs::exists(work));
}

// Cut mode needs a cut start of zero or more and a cut end greater than it; the other cases here
// fall back to one span. For 3000 to 8000 with a cut of 1000 to 4000, the first duration is 1000 -
// 3000 = -2000 ms and the second is 8000 - 4000 = 4000 ms. The fake accepts the negative value, so
// the arithmetic can be checked by itself.
TEST_F(Trim, ModeChoiceAndComputedSpans) {
  use_fake_ffmpeg();
  auto in = data / "in.mp4";
  write_file(in, "x");
  auto out = data / "out.mp4";
  struct Case {
    std::int64_t start, end, cut_start, cut_end;
    std::vector<std::pair<std::string, std::string>> spans;  // "-ss", "-t" of each copy run
  } cases[] = {
      {0, 5000, -1, -1, {{"0.000", "5.000"}}},
      {0, 5000, -5, 2000, {{"0.000", "5.000"}}},
      {0, 5000, 2000, 2000, {{"0.000", "5.000"}}},
      {0, 5000, 3000, 2000, {{"0.000", "5.000"}}},
      // A cut outside the kept span still selects cut mode; spans go as computed.
      {3000, 8000, 1000, 4000, {{"3.000", "-2.000"}, {"4.000", "4.000"}}},
      {0, 5000, 0, 40, {{"0.000", "0.000"}, {"0.040", "4.960"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cut_start) + ".." + std::to_string(c.cut_end));
    fs::remove(log);
    ASSERT_TRUE(trim_video(env, {in.string(), out.string(), c.start, c.end, c.cut_start, c.cut_end}).has_value());
    auto runs = recorded_runs(log);
    // Two spans mean three runs, because the join follows the copies. The loop below stops at the
    // spans and so leaves the join out.
    ASSERT_EQ(runs.size(), c.spans.size() == 1 ? 1u : 3u);
    for (std::size_t k = 0; k < c.spans.size(); ++k) {
      // Positions 1 and 9 hold the values after "-ss" and "-t" in a copy run. Adding or moving an
      // argument ahead of them shifts these indexes.
      EXPECT_EQ(runs[k][1], c.spans[k].first);
      EXPECT_EQ(runs[k][9], c.spans[k].second);
    }
  }
}

TEST_F(Trim, FailedSegmentRemovesTemporaryFiles) {
  // Each text matches an argument of a different run, so the failure strikes the first part, the
  // second part and then the join.
  for (const std::string fail_on : {"part1.mp4", "part2.mp4", "parts.txt"}) {
    SCOPED_TRACE(fail_on);
    use_fake_ffmpeg(0, fail_on);
    auto in = data / "in.mp4";
    write_file(in, "x");
    auto result = trim_video(env, {in.string(), (data / "out.mp4").string(), 0, 5000, 1000, 2000});
    ASSERT_FALSE(result.has_value());
    // The fake exits before it prints its usual diagnostics, so the error holds just this message,
    // without the line feed that echo adds.
    EXPECT_EQ(result.error(), "ffmpeg error: fake failure");
    EXPECT_EQ(names_in(data), std::vector<std::string>{"in.mp4"});
    // names_in throws on a missing folder, so this also requires the private base itself to remain
    // after its job folder is removed.
    EXPECT_TRUE(names_in(env.private_base).empty());
    fs::remove(in);
  }
}

TEST_F(Trim, RefusalsStartNoFfmpeg) {
  use_fake_ffmpeg();
  auto in = picked / "in.mp4";
  write_file(in, "x");
  write_file(elsewhere / "secret.mp4", "x");
  // The target is never created, which makes this a dangling link: an existence check that follows
  // links would report nothing there.
  fs::create_symlink(elsewhere / "target.mp4", data / "link.mp4");
  fs::create_symlink(elsewhere, data / "linked-folder");
  const auto ok_out = (data / "out.mp4").string();
  // Error texts are compared in full, so a case refused for a different reason fails. The second
  // case breaks two rules at once and fixes their order: the empty input is reported before the
  // times.
  struct Case {
    std::string name;
    TrimArgs args;
    std::string error;
  } cases[] = {
      {"empty input", {"", ok_out, 0, 1000, -1, -1}, "No input path provided"},
      {"empty input before equal times", {"", ok_out, 1000, 1000, -1, -1}, "No input path provided"},
      {"equal times", {in.string(), ok_out, 1000, 1000, -1, -1}, "end_ms must be greater than start_ms"},
      {"end before start", {in.string(), ok_out, 2000, 1000, -1, -1}, "end_ms must be greater than start_ms"},
      {"option-like input", {"-i", ok_out, 0, 1000, -1, -1}, "Input path must be an absolute local file path"},
      {"protocol input",
       {"http://example.test/v.mp4", ok_out, 0, 1000, -1, -1},
       "Input path must be an absolute local file path"},
      {"relative input", {"picked/in.mp4", ok_out, 0, 1000, -1, -1}, "Input path must be an absolute local file path"},
      {"line feed in input",
       {in.string() + "\nfile '/etc/passwd'", ok_out, 0, 1000, 0, 500},
       "Input path contains a control character"},
      {"input nobody chose",
       {(elsewhere / "secret.mp4").string(), ok_out, 0, 1000, -1, -1},
       "Input path is not a file the user chose or one in the app's folders"},
      {"input escaping by ..",
       {(data / ".." / "elsewhere" / "secret.mp4").string(), ok_out, 0, 1000, -1, -1},
       "Input path is not a file the user chose or one in the app's folders"},
      {"empty output", {in.string(), "", 0, 1000, -1, -1}, "Output path must be an absolute local file path"},
      {"option-like output", {in.string(), "-f", 0, 1000, -1, -1}, "Output path must be an absolute local file path"},
      {"line feed in output folder",
       {in.string(), (data / "a\nb" / "o.mp4").string(), 0, 1000, 0, 500},
       "Output path contains a control character"},
      {"output beside a picked input",
       {in.string(), (picked / "o.mp4").string(), 0, 1000, -1, -1},
       "Output path must lie inside the app's data or cache folder"},
      {"output over a system file",
       {in.string(), "/etc/passwd", 0, 1000, -1, -1},
       "Output path must lie inside the app's data or cache folder"},
      {"output through a linked folder",
       {in.string(), (data / "linked-folder" / "o.mp4").string(), 0, 1000, -1, -1},
       "Output path must lie inside the app's data or cache folder"},
      {"output is a dangling link",
       {in.string(), (data / "link.mp4").string(), 0, 1000, -1, -1},
       "Output path must not be a link"},
      {"output is the data folder",
       {in.string(), data.string(), 0, 1000, -1, -1},
       "Output path must lie inside the app's data or cache folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = trim_video(env, c.args);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(log));
  // Opening the dangling link for writing would have created its target outside the app's folders.
  EXPECT_FALSE(fs::exists(elsewhere / "target.mp4"));
}

// The fraction is padded to three digits, so 40 gives "0.040". For -500 the whole seconds are zero
// and cannot carry the sign, so "-0.500" checks that it is kept; a cut that starts before the kept
// span produces such negative durations.
TEST(TrimText, Seconds) {
  struct {
    std::int64_t ms;
    std::string text;
  } seconds[] = {{1500, "1.500"}, {40, "0.040"}, {0, "0.000"}, {-500, "-0.500"}, {12000, "12.000"}, {1, "0.001"}};
  for (const auto& s : seconds) EXPECT_EQ(seconds_text(s.ms), s.text);
}

}  // namespace
}  // namespace video_trim_test
