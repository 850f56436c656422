/*
 * Feeds sample ffmpeg text to the parsers that find a video's duration, coded size and displayed
 * size, and checks two small text helpers. The duration and dimension parsers return an error with
 * a fixed message when the text does not fit. The displayed size has no failure case: pixel shape
 * and rotation that cannot be used leave the given size as it is.
 */
#include <gtest/gtest.h>

#include "video_inference/video_probe.hpp"

using namespace video_inference;

// All three fields are required: 01:02:03.5 is 3600 + 120 + 3.5 = 3723.5 seconds, while 00:10.5 is
// refused. Text after a further colon is ignored, and a duration of zero counts as a failure.
TEST(ProbeParse, Duration) {
  const std::string bad = "ffmpeg: cannot determine video duration";
  struct Case {
    std::string text;
    double seconds;  // 0: the probe fails
  } cases[] = {
      {"Input #0, mov\n  Duration: 00:00:10.03, start: 0.000000, bitrate: 1205 kb/s\n", 10.03},
      {"Duration: 01:02:03.5\n", 3723.5},
      {"\t Duration: 00:01:00\r\n", 60},
      {"  Duration: 00:00:10.5:99, start: 0\n", 10.5},
      {"\xE2\x80\x83"
       "Duration: 00:00:02.00, x\n",
       2},  // Unicode white space before it
      {"  Duration: N/A, start: 0.000000\n", 0},
      {"  Duration: 00:00:00.00, start: 0\n", 0},
      {"  Duration: 10.5\n", 0},
      {"  Duration: 00:10.5\n", 0},
      {"  Duration: 00:00: 10.5\n", 0},
      {"  Duration: 00:00:1e400\n", 0},                   // not finite
      {"  Duration: N/A\n  Duration: 00:00:05.00\n", 0},  // the first line decides
      {"  Duration: 00:00:05.00\n  Duration: 00:00:09.00\n", 5},
      {"Duration 00:00:05.00\n", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = parse_probe_duration(c.text);
    // Zero can stand for failure in the table because the parser never reports it as a duration.
    if (c.seconds == 0) {
      ASSERT_FALSE(d.has_value());
      EXPECT_EQ(d.error(), bad);
    } else {
      ASSERT_TRUE(d.has_value());
      EXPECT_DOUBLE_EQ(*d, c.seconds);
    }
  }
  // Hours, minutes and seconds are summed in that order.
  EXPECT_EQ(*parse_probe_duration("Duration: 00:00:10.03\n"), (0.0 * 60 + 0.0 * 3600) + 10.03);
}

// The line must begin with "#dimensions 0:", without a space before it. Blanks around the size and
// a plus sign are accepted; a zero side, a third factor or a number beyond 32 bits is not.
// 4294967295 is the largest that fits, 4294967296 is refused.
TEST(ProbeParse, Dimensions) {
  struct Case {
    std::string text;
    std::uint32_t w, h;  // 0: fails
  } cases[] = {
      {"#software: Lavf\n#dimensions 0: 1920x1080\n#sar 0: 1/1\n", 1920, 1080},
      {"#dimensions 0:  640x480  \r\n", 640, 480},
      {"#dimensions 0: +640x+480\n", 640, 480},
      {" #dimensions 0: 1920x1080\n", 0, 0},
      {"#dimensions 0: 1920x1080x3\n", 0, 0},
      {"#dimensions 0: 0x480\n", 0, 0},
      {"#dimensions 0: 640x0\n", 0, 0},
      {"#dimensions 0: 640*480\n", 0, 0},
      {"#dimensions 0: -640x480\n", 0, 0},
      {"#dimensions 0: 4294967296x480\n", 0, 0},
      {"#dimensions 0: 4294967295x1\n", 4294967295u, 1},
      {"#dimensions 0: 64 0x480\n", 0, 0},
      {"#dimensions 1: 640x480\n", 0, 0},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = parse_probe_dimensions(c.text);
    // A width of 0 marks the failing rows, including 640x0, where only the height is bad.
    if (c.w == 0) {
      ASSERT_FALSE(d.has_value());
      EXPECT_EQ(d.error(), "ffmpeg: cannot determine video dimensions");
    } else {
      ASSERT_TRUE(d.has_value());
      EXPECT_EQ(*d, std::pair(c.w, c.h));
    }
  }
}

// The pixel shape scales the width only: 1920 * 4 / 3 = 2560. A quarter turn then swaps the sides.
// The order matters when both apply: 2560 x 1080 becomes 1080 x 2560, whereas swapping first would
// give 1440 x 1920.
TEST(ProbeParse, DisplayedSize) {
  const std::string kInput = "Input #0, mov,mp4:\n  Stream #0:0: Video: h264, 1920x1080\n";
  // Ratios with a zero part or a wrong separator are ignored, and so is 1/4294967295, which would
  // shrink the width to nothing. Rotations of 180, 45 or nan degrees do not swap the sides.
  struct Case {
    std::string output, errors;
    std::uint32_t width, height;
  } cases[] = {
      {"#dimensions 0: 1920x1080\n#sar 0: 1/1\n", kInput, 1920, 1080},
      {"#sar 0: 4/3\n", kInput, 2560, 1080},
      {"#sar 0: 0/1\n", kInput, 1920, 1080},
      {"#sar 0: 4/0\n", kInput, 1920, 1080},
      {"#sar 0: 4:3\n", kInput, 1920, 1080},
      {"#sar 0: 1/4294967295\n", kInput, 1920, 1080},
      {"#sar 1: 4/3\n", kInput, 1920, 1080},
      {"", kInput + "      displaymatrix: rotation of -90.00 degrees\n", 1080, 1920},
      {"", kInput + "      displaymatrix: rotation of 270.00 degrees\n", 1080, 1920},
      {"", kInput + "      displaymatrix: rotation of 180.00 degrees\n", 1920, 1080},
      {"", kInput + "      displaymatrix: rotation of 45.00 degrees\n", 1920, 1080},
      {"", kInput + "      displaymatrix: rotation of nan degrees\n", 1920, 1080},
      {"#sar 0: 4/3\n", kInput + "      displaymatrix: rotation of 90.00 degrees\n", 1080, 2560},
      // Only the input's own summary counts, not what the output side repeats.
      {"", kInput + "Stream mapping:\n      displaymatrix: rotation of 90.00 degrees\n", 1920, 1080},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output + c.errors);
    EXPECT_EQ(displayed_size({1920, 1080}, c.output, c.errors), std::pair(c.width, c.height));
  }
}

TEST(ProbeParse, ExitCodesAndLines) {
  EXPECT_EQ(describe_exit_code(1), "exit code: 1");
  // Large codes are written in hexadecimal, the form in which Windows status values are usually
  // given.
  EXPECT_EQ(describe_exit_code(0xc0000005u), "exit code: 0xc0000005");
  // The carriage return goes with its line break, an empty line in the middle is kept, and the
  // final break does not start another line.
  EXPECT_EQ(split_lines("a\r\nb\n\nc\n"), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(split_lines(""), std::vector<std::string>{});
}
