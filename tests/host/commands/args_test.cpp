// The value and record readers: which JSON values convert, and the exact
// description of each mismatch.
#include "commands/args.hpp"

#include <gtest/gtest.h>

#include <string>

#include "commands/command_records.hpp"

namespace {

using commands::read_value;
using shell::Json;

// "ok <dump>" for a value read, else the reader's description.
template <class T>
std::string outcome(const std::string& json_text) {
  // The parser settles whether a number is an integer or floating point before the reader sees it,
  // which is why `3` and `3.0` can have different outcomes for the same target type.
  auto read = read_value<T>(Json::parse(json_text));
  if (!read) return read.error();
  // The 8- and 16-bit values are widened and printed as plain decimals, so 255 gives "ok 255". The
  // other types are dumped as JSON, so strings come back quoted and escaped and the float read
  // from 3 shows as "ok 3.0".
  if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t>)
    return "ok " + std::to_string(static_cast<unsigned>(*read));
  else
    return "ok " + Json(*read).dump();
}

// Two kinds of failure are kept apart: "invalid type" for a JSON value of the wrong kind, "invalid
// value" for a number of an accepted kind that does not fit the target.
TEST(ValueReader, ScalarsConvertOnlyFromTheirOwnJsonType) {
  struct Case {
    const char* type;
    const char* json;
    std::string expected;
  };
  // Integer rows sit on both sides of a limit: 2147483647 is read as i32, while 2147483648 is one
  // too many. Whole-valued floating point such as 3.0 or 1e3 is refused for integers, yet the
  // integer 3 is accepted for f32. 1e39 is a valid double but beyond the float range, about
  // 3.4e38. Descriptions print the parsed value and not the source text, so 1e3 appears as
  // `1000.0`.
  const Case cases[] = {
      {"i32", "2147483647", "ok 2147483647"},
      {"i32", "-2147483648", "ok -2147483648"},
      {"i32", "2147483648", "invalid value: integer `2147483648`, expected i32"},
      {"i32", "3000000000", "invalid value: integer `3000000000`, expected i32"},
      {"i32", "-2147483649", "invalid value: integer `-2147483649`, expected i32"},
      {"i32", "2.5", "invalid type: floating point `2.5`, expected i32"},
      {"i32", "3.0", "invalid type: floating point `3.0`, expected i32"},
      {"i32", "1e3", "invalid type: floating point `1000.0`, expected i32"},
      {"i32", "\"3\"", "invalid type: string \"3\", expected i32"},
      {"i32", "true", "invalid type: boolean `true`, expected i32"},
      {"i32", "null", "invalid type: null, expected i32"},
      {"i64", "9223372036854775807", "ok 9223372036854775807"},
      {"i64", "-9223372036854775808", "ok -9223372036854775808"},
      {"i64", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"i64", "-1", "ok -1"},
      {"i64", "2.5", "invalid type: floating point `2.5`, expected i64"},
      {"u8", "255", "ok 255"},
      {"u8", "256", "invalid value: integer `256`, expected u8"},
      {"u8", "-1", "invalid value: integer `-1`, expected u8"},
      {"u16", "65535", "ok 65535"},
      {"u16", "65536", "invalid value: integer `65536`, expected u16"},
      {"u32", "4294967295", "ok 4294967295"},
      {"u32", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"u32", "-5", "invalid value: integer `-5`, expected u32"},
      {"u64", "18446744073709551615", "ok 18446744073709551615"},
      {"u64", "0", "ok 0"},
      {"u64", "-1", "invalid value: integer `-1`, expected u64"},
      {"u64", "7.0", "invalid type: floating point `7.0`, expected u64"},
      {"f32", "2.5", "ok 2.5"},
      {"f32", "3", "ok 3.0"},
      {"f32", "1e39", "invalid value: floating point `1e+39`, expected f32"},
      {"f32", "\"x\"", "invalid type: string \"x\", expected f32"},
      {"f64", "29.97", "ok 29.97"},
      {"f64", "false", "invalid type: boolean `false`, expected f64"},
      {"string", "\"a\\\"b\"", "ok \"a\\\"b\""},
      {"string", "\"\"", "ok \"\""},
      {"string", "1", "invalid type: integer `1`, expected a string"},
      {"string", "null", "invalid type: null, expected a string"},
      {"string", "[\"a\"]", "invalid type: sequence, expected a string"},
      {"string", "{\"a\":1}", "invalid type: map, expected a string"},
      {"string", "\"line\\nbreak\"", "ok \"line\\nbreak\""},
      {"bool", "true", "ok true"},
      {"bool", "false", "ok false"},
      {"bool", "\"true\"", "invalid type: string \"true\", expected a boolean"},
      {"bool", "1", "invalid type: integer `1`, expected a boolean"},
      {"bool", "0", "invalid type: integer `0`, expected a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " from " + c.json);
    // The template argument must be fixed at compile time, so the type name from the table is
    // mapped to it by hand. The last branch takes whatever is left as bool, so a new type name in
    // the table needs its own branch here.
    std::string type = c.type, got;
    if (type == "i32")
      got = outcome<std::int32_t>(c.json);
    else if (type == "i64")
      got = outcome<std::int64_t>(c.json);
    else if (type == "u8")
      got = outcome<std::uint8_t>(c.json);
    else if (type == "u16")
      got = outcome<std::uint16_t>(c.json);
    else if (type == "u32")
      got = outcome<std::uint32_t>(c.json);
    else if (type == "u64")
      got = outcome<std::uint64_t>(c.json);
    else if (type == "f32")
      got = outcome<float>(c.json);
    else if (type == "f64")
      got = outcome<double>(c.json);
    else if (type == "string")
      got = outcome<std::string>(c.json);
    else
      got = outcome<bool>(c.json);
    EXPECT_EQ(got, c.expected);
  }
}

// Elements follow the same rules as a single u8, and the first failure becomes the result for the
// whole list. The description gives the element's value but not its position.
TEST(ValueReader, ByteListsStopAtTheFirstElementOutsideZeroTo255) {
  EXPECT_EQ(outcome<std::vector<std::uint8_t>>("[0, 37, 255]"), "ok [0,37,255]");
  EXPECT_EQ(outcome<std::vector<std::uint8_t>>("[]"), "ok []");
  // 1 converts and 300 does not, so the reader stops there and the -1 behind it is not mentioned.
  EXPECT_EQ(outcome<std::vector<std::uint8_t>>("[1, 300, -1]"), "invalid value: integer `300`, expected u8");
  EXPECT_EQ(outcome<std::vector<std::uint8_t>>("[1, 2.0]"), "invalid type: floating point `2.0`, expected u8");
  EXPECT_EQ(outcome<std::vector<std::uint8_t>>("\"JVBERi0=\""),
            "invalid type: string \"JVBERi0=\", expected a sequence");
  EXPECT_EQ(outcome<std::vector<std::uint8_t>>("{\"0\": 1}"), "invalid type: map, expected a sequence");
}

TEST(RecordReader, ApiRequestAllowsNullableFieldsAbsentAndNamesTheFirstBadField) {
  // The unknown "extra" member is ignored, and the absent apiBaseUrl and body become empty
  // optionals and not errors.
  auto minimal = read_value<commands::ApiRequest>(
      Json::parse(R"({"endpoint":"/horses","method":"GET","requiresAuth":true,"extra":[1]})"));
  ASSERT_TRUE(minimal.has_value()) << minimal.error();
  EXPECT_EQ(minimal->endpoint, "/horses");
  EXPECT_EQ(minimal->method, "GET");
  EXPECT_TRUE(minimal->requires_auth);
  EXPECT_FALSE(minimal->api_base_url.has_value());
  EXPECT_FALSE(minimal->body.has_value());

  auto full = read_value<commands::ApiRequest>(Json::parse(
      R"({"apiBaseUrl":"http://localhost:7071","endpoint":"/a","method":"POST","body":{"n":[1,2]},"requiresAuth":false})"));
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->api_base_url, "http://localhost:7071");
  // The body is kept as a JSON value with its nesting intact, not flattened to text.
  EXPECT_EQ(full->body, Json::parse(R"({"n":[1,2]})"));
  EXPECT_FALSE(full->requires_auth);

  // An absent or null requiresAuth means the bearer token is sent.
  for (const char* text :
       {R"({"endpoint":"/a","method":"GET"})", R"({"endpoint":"/a","method":"GET","requiresAuth":null})",
        R"({"endpoint":"/a","method":"GET","requires_auth":false})"}) {
    // The third text spells the key requires_auth, which counts as an unknown member. Its false is
    // ignored and the default of true stands.
    SCOPED_TRACE(text);
    auto r = read_value<commands::ApiRequest>(Json::parse(text));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->requires_auth);
  }

  struct Case {
    const char* json;
    const char* expected;
  };
  // A required string may not be null, unlike the optional members. The second row has a numeric
  // apiBaseUrl, a numeric method and no endpoint, and just the apiBaseUrl problem is reported. An
  // array is refused here even with its values in a plausible order, although OfflineSqlStatement
  // accepts that form.
  const Case failures[] = {
      {R"({"endpoint":null,"method":"GET","requiresAuth":true})", "invalid type: null, expected a string"},
      {R"({"apiBaseUrl":7,"method":3})", "invalid type: integer `7`, expected a string"},
      {R"({"endpoint":"/a","method":"GET","requiresAuth":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"(["http://x","/a","GET",null,true])", "invalid type: sequence, expected struct ApiRequest"},
      {"null", "invalid type: null, expected struct ApiRequest"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.json);
    auto read = read_value<commands::ApiRequest>(Json::parse(c.json));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.expected);
  }
}

TEST(RecordReader, TokenRequestsReadCamelCaseFields) {
  auto store = read_value<commands::StoreAuthTokensRequest>(
      Json::parse(R"({"token":"t","refreshToken":"r","userId":null,"email":"a@b.c"})"));
  ASSERT_TRUE(store.has_value()) << store.error();
  EXPECT_EQ(store->token, "t");
  EXPECT_EQ(store->refresh_token, "r");
  // A null userId reads the same as an absent one, so callers cannot tell the two apart.
  EXPECT_FALSE(store->user_id.has_value());
  EXPECT_EQ(store->email, "a@b.c");
  EXPECT_FALSE(store->api_base_url.has_value());

  // Names match exactly: refresh_token is ignored as unknown, which leaves the required
  // refreshToken missing.
  auto snake = read_value<commands::StoreAuthTokensRequest>(Json::parse(R"({"token":"t","refresh_token":"r"})"));
  ASSERT_FALSE(snake.has_value());
  EXPECT_EQ(snake.error(), "missing field `refreshToken`");

  // The record's one checked member is optional, so an empty object is a complete request. A
  // member that is present must still have the right type, as the false below shows.
  auto get = read_value<commands::GetAuthTokenRequest>(Json::object());
  ASSERT_TRUE(get.has_value());
  EXPECT_FALSE(get->api_base_url.has_value());
  auto bad = read_value<commands::GetAuthTokenRequest>(Json::parse(R"({"apiBaseUrl":false})"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "invalid type: boolean `false`, expected a string");
}

TEST(RecordReader, FrameExtractOptsFillsEveryAbsentOrNullMemberWithItsDefault) {
  auto defaults = read_value<commands::FrameExtractOpts>(Json::object());
  ASSERT_TRUE(defaults.has_value());
  // Float comparisons here allow a few units of rounding, since values such as 0.45 have no exact
  // binary form.
  EXPECT_FLOAT_EQ(defaults->samples_per_second, 3.0f);
  EXPECT_EQ(defaults->max_frames, 120u);
  EXPECT_EQ(defaults->input_size, 384u);
  EXPECT_FLOAT_EQ(defaults->score_threshold, 0.45f);
  EXPECT_EQ(defaults->motion_probes, 0u);

  // Given, null and absent members are mixed: maxFrames, scoreThreshold and motionProbes take the
  // given values, the null inputSize falls back to 384 and the absent samplesPerSecond to 3.0.
  auto some = read_value<commands::FrameExtractOpts>(
      Json::parse(R"({"maxFrames":10,"scoreThreshold":0.6,"inputSize":null,"motionProbes":4})"));
  ASSERT_TRUE(some.has_value()) << some.error();
  EXPECT_FLOAT_EQ(some->samples_per_second, 3.0f);
  EXPECT_EQ(some->max_frames, 10u);
  EXPECT_EQ(some->input_size, 384u);
  EXPECT_FLOAT_EQ(some->score_threshold, 0.6f);
  EXPECT_EQ(some->motion_probes, 4u);

  // Defaults cover absence and null, not bad input. The -1 is reported and neither replaced by 120
  // nor wrapped round to a large unsigned number.
  auto negative = read_value<commands::FrameExtractOpts>(Json::parse(R"({"maxFrames":-1})"));
  ASSERT_FALSE(negative.has_value());
  EXPECT_EQ(negative.error(), "invalid value: integer `-1`, expected u32");
  auto fraction = read_value<commands::FrameExtractOpts>(Json::parse(R"({"inputSize":384.5})"));
  ASSERT_FALSE(fraction.has_value());
  EXPECT_EQ(fraction.error(), "invalid type: floating point `384.5`, expected u32");
  auto not_object = read_value<commands::FrameExtractOpts>(Json::parse("\"fast\""));
  ASSERT_FALSE(not_object.has_value());
  EXPECT_EQ(not_object.error(), "invalid type: string \"fast\", expected struct FrameExtractOpts");
}

TEST(RecordReader, UploadRequestAndSqlStatements) {
  // The raw string spans two lines; the line break and spaces fall between members, where JSON
  // ignores them.
  auto upload = read_value<commands::UploadAnalysisVideoRequest>(Json::parse(
      R"({"localVideoPath":"/v.mp4","fileName":"v.mp4","clientUploadId":"c1","horseId":"h1",
          "direction":"left","gait":"trot","fps":29.97})"));
  ASSERT_TRUE(upload.has_value()) << upload.error();
  EXPECT_EQ(upload->local_video_path, "/v.mp4");
  EXPECT_EQ(upload->client_upload_id, "c1");
  EXPECT_EQ(upload->gait, "trot");
  // If fps were absent, value_or(0) would make this comparison fail cleanly, whereas dereferencing
  // an empty optional is undefined.
  EXPECT_DOUBLE_EQ(upload->fps.value_or(0), 29.97);
  EXPECT_FALSE(upload->api_base_url.has_value());

  // Here fps is present but is the text "30". Numeric text is not converted, and being optional
  // does not excuse a wrong type.
  auto no_fps = read_value<commands::UploadAnalysisVideoRequest>(Json::parse(
      R"({"localVideoPath":"/v.mp4","fileName":"v.mp4","clientUploadId":"c1","horseId":"h1",
          "direction":"left","gait":"trot","fps":"30"})"));
  ASSERT_FALSE(no_fps.has_value());
  EXPECT_EQ(no_fps.error(), "invalid type: string \"30\", expected f64");

  // The raw string needs the delimiter j because the SQL text contains a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  auto statements = read_value<std::vector<commands::OfflineSqlStatement>>(
      Json::parse(R"j([{"query":"INSERT INTO t VALUES (?,?,?,?,?)","values":[1,2.5,"a",null,true]}])j"));
  ASSERT_TRUE(statements.has_value()) << statements.error();
  ASSERT_EQ(statements->size(), 1u);
  // The bound values keep their own JSON types, so the integer 1, the fraction 2.5, null and true
  // stay distinct in the list.
  EXPECT_EQ((*statements)[0].values, Json::parse(R"([1,2.5,"a",null,true])").get<std::vector<Json>>());
  // A missing or null values list means no values; the two-element array form is read too.
  auto no_values = read_value<std::vector<commands::OfflineSqlStatement>>(
      Json::parse(R"([{"query":"SELECT 1"},{"query":"SELECT 2","values":null},["SELECT 3",[7]],["SELECT 4",null]])"));
  ASSERT_TRUE(no_values.has_value()) << no_values.error();
  ASSERT_EQ(no_values->size(), 4u);
  EXPECT_TRUE((*no_values)[0].values.empty());
  EXPECT_TRUE((*no_values)[1].values.empty());
  EXPECT_EQ((*no_values)[2].query, "SELECT 3");
  // The array form is positional: the query comes first and the list of values second, so [7]
  // becomes a list holding one integer.
  EXPECT_EQ((*no_values)[2].values, std::vector<Json>{Json(7)});
  EXPECT_TRUE((*no_values)[3].values.empty());
  // The array form needs both elements. ["SELECT 4",null] above is accepted as having no values,
  // but a lone query in an array is an error, unlike an object without "values".
  auto bad = read_value<std::vector<commands::OfflineSqlStatement>>(Json::parse(R"([["SELECT 1"]])"));
  ASSERT_FALSE(bad.has_value());
}

}  // namespace
