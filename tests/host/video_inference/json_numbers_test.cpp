/*
 * Pins down the text that numbers and strings get in JSON output. Finite values use the shortest
 * digits that read back to the same value, and whole ones keep ".0"; infinities and NaN become
 * null.
 */
#include "video_inference/json_numbers.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace video_inference;

TEST(JsonNumbers, SingleAndDoublePrecisionForms) {
  // Very small and very large values switch to an exponent: 1e-6 and 9.999e12 are still written
  // out, 1.5e-7 and 2e13 are not.
  struct F {
    float v;
    const char* text;
  } floats[] = {
      {0.45f, "0.45"},
      {1.0f, "1.0"},
      {0.0f, "0.0"},
      {-0.25f, "-0.25"},
      {1.5e-7f, "1.5e-7"},
      {2e13f, "2e+13"},
      {1e-6f, "0.000001"},
      {123456.0f, "123456.0"},
      {0.1f, "0.1"},
      {9.999e12f, "9999000000000.0"},
      {std::numeric_limits<float>::infinity(), "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {-1.3f, "-1.3"},
      {16777216.0f, "16777216.0"},
  };
  for (const auto& c : floats) {
    std::string out;
    append_f32(out, c.v);
    EXPECT_EQ(out, c.text) << c.text;
  }
  struct D {
    double v;
    const char* text;
  } doubles[] = {
      {33.333333333333336, "33.333333333333336"},
      {66.66666666666667, "66.66666666666667"},
      {-0.12, "-0.12"},
      {1.05, "1.05"},
      {4167.0, "4167.0"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : doubles) {
    std::string out;
    append_f64(out, c.v);
    EXPECT_EQ(out, c.text) << c.text;
  }
  std::string s;
  append_json_string(s, "a\"b\\\n\x01");
  EXPECT_EQ(s, "\"a\\\"b\\\\\\n\\u0001\"");
}
