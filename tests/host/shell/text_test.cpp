// The host's one copy of each text helper: UTF-8 repair and checks, blanks,
// ASCII case, and Base64.
#include "shell/text.hpp"

#include <gtest/gtest.h>

#include "shell/base64.hpp"

namespace {

using namespace std::string_literals;

// U+FFFD in UTF-8, three bytes long; a std::string so that the table can join copies with +.
const std::string R = "\xEF\xBF\xBD";

TEST(ValidUtf8, EveryByteOfAnIllFormedSequenceBecomesOneReplacement) {
  // The strings are std::string, and the rows with NUL use the s suffix, because a plain literal
  // would end at its first NUL. A bad byte grows to three: E2 82 goes in as two bytes and comes
  // out as six.
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"empty", "", ""},
      {"plain", "plain", "plain"},
      {"two- and four-byte forms", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x90\xB4", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x90\xB4"},
      {"noncharacters are text", "\xEF\xBF\xBE", "\xEF\xBF\xBE"},
      {"stray continuation",
       "a\x80"
       "b",
       "a" + R + "b"},
      {"truncated three-byte form", "\xE2\x82", R + R},
      {"Latin-1 before a truncated form", "caf\xE9\xEF\xBB", "caf" + R + R + R},
      {"overlong form", "\xC0\xAF", R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"NUL bytes stay", "a\0b\0"s, "a\0b\0"s},
      {"NUL between bad bytes", "\xFF\0\xFE"s, R + "\0"s + R},
      {"only NUL", "\0\0"s, "\0\0"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shell::valid_utf8(c.in), c.out);
    // Repair leaves valid text alone, so a row is valid exactly when both its columns are equal.
    EXPECT_EQ(shell::is_valid_utf8(c.in), c.in == c.out);
    // Repaired text must itself pass the check, or a second repair could change it again.
    EXPECT_TRUE(shell::is_valid_utf8(shell::valid_utf8(c.in)));
  }
}

TEST(Trim, BlanksOrTheGivenCharactersOffBothEnds) {
  // The two results differ once a line end follows: " value \r\n" loses only its front blank to
  // trim, which stops at \n, while trim_line also takes the blank before the line end.
  struct Case {
    std::string_view in;
    std::string_view trimmed;  // blanks and tabs
    std::string_view line;     // and the line end at the back
  } cases[] = {
      {"", "", ""},
      {" \t ", "", ""},
      {"a", "a", "a"},
      {" \ta b\t ", "a b", "a b"},
      {"value\r\n", "value\r\n", "value"},
      {" value \r\n", "value \r\n", "value"},
      {"\r\n", "\r\n", ""},
      {"\rx", "\rx", "\rx"},  // a line end counts at the back only
  };
  for (const auto& c : cases) {
    // Printed as an escaped literal, since raw tabs and line ends would be invisible in a failure
    // message.
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(shell::trim(c.in), c.trimmed);
    EXPECT_EQ(shell::trim_line(c.in), c.line);
  }
  // The given set replaces the default one, so here line ends go from the front too.
  EXPECT_EQ(shell::trim("\n\f  ffmpeg: failed\v\n", " \t\r\n\f\v"), "ffmpeg: failed");
}

TEST(AsciiCase, OnlyAsciiLettersChange) {
  // @, [ and ` sit directly beside the letter ranges and catch a bound that is off by one.
  EXPECT_EQ(shell::to_lower("Content-TYPE: \xC3\x89T\xC3\xA9 Z@[`"), "content-type: \xC3\x89t\xC3\xA9 z@[`");
  EXPECT_TRUE(shell::equals_ignoring_case("Keep-Alive", "keep-ALIVE"));
  EXPECT_FALSE(shell::equals_ignoring_case("keep", "keep-alive"));
  EXPECT_FALSE(shell::equals_ignoring_case("\xC3\x89", "\xC3\xA9"));  // É is not é in a protocol word
  // These two differ only in bit 0x20, as a letter and its other case do; folding by that bit
  // alone would call them equal.
  EXPECT_FALSE(shell::equals_ignoring_case("@", "`"));
}

TEST(Base64, BothVariantsRoundTripAndStrayTextIsRefused) {
  // FB FF 00 splits into the values 62, 63, 60 and 0, so the text starts with both characters in
  // which the alphabets differ: +/8A or -_8A. The 13 bytes leave one over, hence two padding
  // signs.
  const std::string bytes = "\xFB\xFF\x00 any bytes"s;
  EXPECT_EQ(shell::base64_encode(""), "");
  EXPECT_EQ(shell::base64_encode("ab"), "YWI=");
  EXPECT_EQ(shell::base64_encode(bytes), "+/8AIGFueSBieXRlcw==");
  EXPECT_EQ(shell::base64_encode(bytes, shell::Base64::url_unpadded), "-_8AIGFueSBieXRlcw");
  EXPECT_EQ(shell::base64_decode("+/8AIGFueSBieXRlcw=="), bytes);
  EXPECT_EQ(shell::base64_decode("-_8AIGFueSBieXRlcw", shell::Base64::url_unpadded), bytes);
  // The third argument names the characters to skip; without it a blank is refused, as the table
  // below shows.
  EXPECT_EQ(shell::base64_decode("+/8AIGFu\r\neSBieXRl cw==", shell::Base64::standard, " \r\n"), bytes);
  struct Case {
    const char* text;
    shell::Base64 variant;
  } refused[] = {
      {"YWI", shell::Base64::standard},       // padding missing
      {"YWI=", shell::Base64::url_unpadded},  // padding where there is none
      {"+/8A", shell::Base64::url_unpadded},  // the other alphabet
      {"YW I=", shell::Base64::standard},     // a blank nobody allowed
      {"YWI=YWI=", shell::Base64::standard},  // text after the end
      {"YWI*", shell::Base64::url_unpadded},  // outside every alphabet
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(shell::base64_decode(c.text, c.variant).has_value());
  }
}

}  // namespace
