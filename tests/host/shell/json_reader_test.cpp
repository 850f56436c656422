// The one reader of outside JSON: its size and depth limits, the bounded
// writer, and a scan of the sources that fails on any other call of the JSON
// library's reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "shell/invoke.hpp"
#include "shell/json.hpp"

namespace {

namespace fs = std::filesystem;
using shell::Json;
using shell::JsonLimit;

// A value `levels` arrays deep, built without the reader.
Json deep_value(std::size_t levels) {
  Json top = Json::array();
  Json* at = &top;
  for (std::size_t i = 1; i < levels; ++i) {
    at->push_back(Json::array());
    at = &at->back();
  }
  return top;
}

TEST(JsonReader, RefusesTextsTooLargeOrTooDeepAndSaysWhy) {
  struct Case {
    const char* name;
    std::string text;
    JsonLimit limit;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {"at the size limit", "[1,2]", {5}, ""},
      {"one byte past", "[1,2] ", {5}, "JSON text larger than 5 bytes"},
      {"at the depth limit", "[[[]]]", {64, 3}, ""},
      {"one level past", "[[[[]]]]", {64, 3}, "JSON nested deeper than 3 levels"},
      {"200,000 open brackets", std::string(200'000, '['), {1 << 20}, "JSON nested deeper than 128 levels"},
      {"syntax", "[1,", {64}, "invalid JSON at byte 4: "},
      {"trailing text", "{} x", {64}, "invalid JSON at byte 4: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = shell::parse_json_bounded(c.text, c.limit);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed.has_value()) << parsed.error();
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_TRUE(parsed.error().starts_with(c.error)) << parsed.error();
      EXPECT_EQ(shell::json_over_limit(parsed.error()), !c.error.starts_with("invalid JSON")) << parsed.error();
      // The library's own tag stays out of the text.
      EXPECT_EQ(parsed.error().find("json.exception"), std::string::npos) << parsed.error();
    }
  }
}

// Readers with a handler of their own (the token record, the upload session)
// get the same limits.
TEST(JsonReader, HandlersOfTheirOwnAreBoundedToo) {
  struct Counter {
    int values = 0;
    bool null() { return ++values > 0; }
    bool boolean(bool) { return ++values > 0; }
    bool number_integer(Json::number_integer_t) { return ++values > 0; }
    bool number_unsigned(Json::number_unsigned_t) { return ++values > 0; }
    bool number_float(Json::number_float_t, const Json::string_t&) { return ++values > 0; }
    bool string(Json::string_t&) { return ++values > 0; }
    bool binary(Json::binary_t&) { return ++values > 0; }
    bool key(Json::string_t&) { return true; }
    bool start_object(std::size_t) { return true; }
    bool end_object() { return true; }
    bool start_array(std::size_t) { return true; }
    bool end_array() { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
  };
  Counter counter;
  auto read = shell::sax_parse_bounded(R"({"a":[1,true,null]})", JsonLimit{64}, counter);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(*read);
  EXPECT_EQ(counter.values, 3);
  auto deep = shell::sax_parse_bounded(std::string(100'000, '['), JsonLimit{1 << 20}, counter);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(), "JSON nested deeper than 128 levels");
  auto large = shell::sax_parse_bounded(std::string(65, ' '), JsonLimit{64}, counter);
  ASSERT_FALSE(large.has_value());
  EXPECT_EQ(large.error(), "JSON text larger than 64 bytes");
}

// The writer recurses once per level: a value too deep is refused, not written.
TEST(JsonReader, WritingIsBoundedToo) {
  EXPECT_FALSE(shell::json_deeper_than(deep_value(128)));
  EXPECT_TRUE(shell::json_deeper_than(deep_value(129)));
  EXPECT_FALSE(shell::json_deeper_than(Json{{"a", {1, 2, {{"b", nullptr}}}}}, 3));
  EXPECT_TRUE(shell::json_deeper_than(Json{{"a", {1, 2, {{"b", Json::array()}}}}}, 3));

  // Copying it would recurse as deep: it is only ever moved.
  Json record = Json::object();
  record["b"] = 1;
  record["a"] = deep_value(200'000);
  auto written = shell::dump_json_bounded(record["a"]);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "JSON nested deeper than 128 levels");
  EXPECT_EQ(*shell::dump_json_bounded(Json{{"a", "\xff"}}), "{\"a\":\"\xEF\xBF\xBD\"}");

  // The ordered writer of command records does not recurse into a deep member.
  const std::string_view order[] = {"b"};
  EXPECT_EQ(shell::json_text_in_order(record, order).text, R"({"b":1,"a":"JSON nested deeper than 128 levels"})");
  EXPECT_EQ(shell::json_text_in_order(Json{{"a", 1}, {"z", {{"y", 2}, {"x", 3}}}}, std::span(order, 0)).text,
            R"({"a":1,"z":{"x":3,"y":2}})");
}

// Every JSON the host reads goes through the bounded reader: no source file
// but the reader's own calls the library's reader.
TEST(JsonReader, NoOtherReaderInTheSources) {
  const char* root = std::getenv("VELMORA_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  const std::regex library_read(
      R"((json|Json|ordered_json)\s*::\s*(parse|sax_parse|accept|from_cbor|from_msgpack|)"
      R"(from_ubjson|from_bjdata|from_bson)\s*\(|>>\s*\w*json\b|"_json\b|json_sax_dom_parser)");
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(root) / "src")) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    const auto relative = fs::relative(entry.path(), root).string();
    if (relative == "src/shell/json.cpp" || relative == "src/shell/json.hpp") continue;
    std::ifstream in(entry.path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n)
      if (std::regex_search(line, library_read)) found.push_back(relative + ":" + std::to_string(n) + ": " + line);
  }
  std::ostringstream all;
  for (const auto& f : found) all << f << "\n";
  EXPECT_TRUE(found.empty()) << "read JSON with shell::parse_json_bounded or shell::sax_parse_bounded:\n" << all.str();
}

}  // namespace
