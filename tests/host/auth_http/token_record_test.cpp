/*
 * Pins down the text form of a token record in both directions. The writer has one exact output,
 * compared byte for byte, while the reader accepts several spellings of the same record and
 * refuses the rest with a fixed error text. The tests are tables of cases run through
 * to_record_text and parse_record_text, with no files or shared state. Error texts are part of the
 * contract, since they may be printed and so must not carry token contents.
 */
#include "auth_http/token_record.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace auth_http {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each record is written, compared with the exact text, then read back, so a change to member
// order, spacing or escaping fails here even if the reader would still accept it.
TEST(RecordText, ExactFormAndRoundTrip) {
  struct Case {
    const char* name;
    AuthTokenData record;
    std::string text;
  };
  const Case cases[] = {
      {"all members",
       {"a.b.c", "r1", 1700000000000, "u-1", "x@y.z", "https://api.example.test/api"},
       R"({"token":"a.b.c","refreshToken":"r1","expiresAt":1700000000000,"userId":"u-1","email":"x@y.z","apiBaseUrl":"https://api.example.test/api"})"},
      {"absent values are null",
       {"t", "r", 0, std::nullopt, std::nullopt, std::nullopt},
       R"({"token":"t","refreshToken":"r","expiresAt":0,"userId":null,"email":null,"apiBaseUrl":null})"},
      {"negative and extreme expiry",
       {"t", "r", std::numeric_limits<std::int64_t>::min(), "", std::nullopt, std::nullopt},
       R"({"token":"t","refreshToken":"r","expiresAt":-9223372036854775808,"userId":"","email":null,"apiBaseUrl":null})"},
      {"escapes only where required",
       {"q\"b\\s/", "\b\t\n\f\r", 1, std::string("\x01\x1f\x7f", 3), "\xc3\xa9\xe2\x80\xa8\xf0\x9f\x90\xb4",
        std::string("nul\0x", 5)},
       "{\"token\":\"q\\\"b\\\\s/\",\"refreshToken\":\"\\b\\t\\n\\f\\r\",\"expiresAt\":1,"
       "\"userId\":\"\\u0001\\u001f\x7f\",\"email\":\"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x90\xb4\","
       "\"apiBaseUrl\":\"nul\\u0000x\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = to_record_text(c.record);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, c.text);
    auto back = parse_record_text(*text);
    ASSERT_TRUE(back.has_value()) << back.error();
    // Full equality also catches a value that was written correctly but read into the wrong
    // member.
    EXPECT_EQ(*back, c.record);
    // The JSON value for command results carries the same values.
    EXPECT_EQ(shell::Json::parse(*text), to_json(c.record));
  }
}

// The error names the member as it is spelled in the JSON and leaves out its value, so the SECRET
// part of the bad string does not reach a log.
TEST(RecordText, WriterRefusesInvalidUtf8WithoutQuotingIt) {
  AuthTokenData record{"ok", "ok", 1, std::nullopt, "SECRET\xff", std::nullopt};
  auto text = to_record_text(record);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "`email` is not valid UTF-8");
}

TEST(RecordReader, AcceptsValidForms) {
  // Values are one letter each and differ from one another, so a swap between two members would
  // show.
  const AuthTokenData full{"t", "r", 5, "u", "e", "b"};
  // The same result is expected whether the optional members are missing, null in an object or
  // null in an array.
  const AuthTokenData bare{"t", "r", 5, std::nullopt, std::nullopt, std::nullopt};
  struct Case {
    const char* name;
    std::string text;
    AuthTokenData expected;
  };
  // Unknown members are skipped whole, so a duplicate key inside one, or a number too large for 64
  // bits, does no harm there. The two extreme expiries are the limits of a signed 64-bit integer
  // and must arrive exactly, which a detour through a double would not give. In the array form
  // position replaces the names: token, refresh token, expiry, user id, email, base.
  const Case cases[] = {
      {"members in any order, white space around",
       " \t\r\n{ \"apiBaseUrl\":\"b\", \"email\":\"e\", \"userId\":\"u\", \"expiresAt\":5, \"refreshToken\":\"r\", "
       "\"token\":\"t\" }\n\r\t ",
       full},
      {"optional members absent", R"({"token":"t","refreshToken":"r","expiresAt":5})", bare},
      {"optional members null",
       R"({"token":"t","refreshToken":"r","expiresAt":5,"userId":null,"email":null,"apiBaseUrl":null})", bare},
      {"unknown members ignored, nested duplicates included",
       R"({"extra":{"a":1,"a":2},"token":"t","list":[1,{"x":[]}],"refreshToken":"r","n":1e99,"expiresAt":5,"big":99999999999999999999})",
       bare},
      {"largest expiry",
       R"({"token":"t","refreshToken":"r","expiresAt":9223372036854775807})",
       {"t", "r", std::numeric_limits<std::int64_t>::max(), std::nullopt, std::nullopt, std::nullopt}},
      {"smallest expiry",
       R"({"token":"t","refreshToken":"r","expiresAt":-9223372036854775808})",
       {"t", "r", std::numeric_limits<std::int64_t>::min(), std::nullopt, std::nullopt, std::nullopt}},
      {"minus zero", R"({"token":"t","refreshToken":"r","expiresAt":-0})", {"t", "r", 0, {}, {}, {}}},
      {"array form", R"( ["t","r",5,"u","e","b"] )", full},
      {"array form with nulls", R"(["t","r",5,null,null,null])", bare},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = parse_record_text(c.text);
    ASSERT_TRUE(record.has_value()) << record.error();
    EXPECT_EQ(*record, c.expected);
  }
}

TEST(RecordReader, RefusesEachInvalidKindWithoutQuotingInput) {
  // Every text holds the marker; no error may repeat any part of it.
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"empty", "", "the record text is empty"},
      {"blank", " \n\t ", "the record text is empty"},
      {"missing expiresAt", R"({"token":"SECRETMARK","refreshToken":"r"})", "missing field `expiresAt`"},
      {"missing token", R"({"refreshToken":"SECRETMARK","expiresAt":1})", "missing field `token`"},
      {"missing refreshToken", R"({"token":"SECRETMARK","expiresAt":1})", "missing field `refreshToken`"},
      {"empty object", "{}", "missing field `token`"},
      {"fraction", R"({"token":"SECRETMARK","refreshToken":"r","expiresAt":1.5})",
       "invalid value for `expiresAt`: expected an integer without fraction or exponent"},
      {"zero fraction", R"({"token":"SECRETMARK","refreshToken":"r","expiresAt":1.0})",
       "invalid value for `expiresAt`: expected an integer without fraction or exponent"},
      {"exponent", R"({"token":"SECRETMARK","refreshToken":"r","expiresAt":1e3})",
       "invalid value for `expiresAt`: expected an integer without fraction or exponent"},
      {"capital exponent", R"({"token":"SECRETMARK","refreshToken":"r","expiresAt":1E3})",
       "invalid value for `expiresAt`: expected an integer without fraction or exponent"},
      {"above i64", R"({"token":"SECRETMARK","refreshToken":"r","expiresAt":9223372036854775808})",
       "invalid value for `expiresAt`: out of the signed 64-bit range"},
      {"below i64", R"({"token":"SECRETMARK","refreshToken":"r","expiresAt":-9223372036854775809})",
       "invalid value for `expiresAt`: out of the signed 64-bit range"},
      {"beyond u64", R"({"token":"SECRETMARK","refreshToken":"r","expiresAt":123456789012345678901234})",
       "invalid value for `expiresAt`: out of the signed 64-bit range"},
      {"expiresAt as string", R"({"token":"SECRETMARK","refreshToken":"r","expiresAt":"1"})",
       "invalid type for `expiresAt`: expected an integer"},
      {"expiresAt null", R"({"token":"SECRETMARK","refreshToken":"r","expiresAt":null})",
       "invalid type for `expiresAt`: expected an integer"},
      {"userId number", R"({"token":"SECRETMARK","refreshToken":"r","expiresAt":1,"userId":5})",
       "invalid type for `userId`: expected a string or null"},
      {"email object", R"({"token":"SECRETMARK","refreshToken":"r","expiresAt":1,"email":{}})",
       "invalid type for `email`: expected a string or null"},
      {"token null", R"({"token":null,"refreshToken":"SECRETMARK","expiresAt":1})",
       "invalid type for `token`: expected a string"},
      {"refreshToken array", R"({"token":"SECRETMARK","refreshToken":["r"],"expiresAt":1})",
       "invalid type for `refreshToken`: expected a string"},
      {"duplicate token", R"({"token":"SECRETMARK","token":"SECRETMARK","refreshToken":"r","expiresAt":1})",
       "duplicate field `token`"},
      {"duplicate null member", R"({"token":"t","refreshToken":"r","expiresAt":1,"email":null,"email":"SECRETMARK"})",
       "duplicate field `email`"},
      {"duplicate unknown member", R"({"SECRETMARK":1,"token":"t","refreshToken":"r","expiresAt":1,"SECRETMARK":2})",
       "duplicate member in the token record"},
      {"text after the object", R"({"token":"t","refreshToken":"r","expiresAt":1} SECRETMARK)",
       "trailing characters at line 1 column 48"},
      {"second object", "{\"token\":\"t\",\"refreshToken\":\"r\",\"expiresAt\":1}\n{\"SECRETMARK\":1}",
       "trailing characters at line 2 column 1"},
      {"cut short", R"({"token":"SECRETMARK","refreshToken":"r")", "unexpected end of input at line 1 column 41"},
      {"syntax error", "{\"token\":\"SECRETMARK\",\n  \"refreshToken\" \"r\"}", "invalid JSON at line 2 column 20"},
      {"byte-order mark", "\xEF\xBB\xBF{\"token\":\"SECRETMARK\",\"refreshToken\":\"r\",\"expiresAt\":1}",
       "invalid JSON at line 1 column 1"},
      {"not an object", R"("SECRETMARK")",
       "invalid type: expected a token record (an object, or an array of 6 values)"},
      {"number", "42", "invalid type: expected a token record (an object, or an array of 6 values)"},
      {"array too short", R"(["SECRETMARK","r",1,null,null])", "invalid length 5: expected an array of 6 values"},
      {"array too long", R"(["SECRETMARK","r",1,null,null,null,{"x":[1]}])",
       "invalid length 7: expected an array of 6 values"},
      {"array element of wrong type", R"(["SECRETMARK","r","1",null,null,null])",
       "invalid type for `expiresAt`: expected an integer"},
      {"array with nested token", R"([["SECRETMARK"],"r",1,null,null,null])",
       "invalid type for `token`: expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The record is built from scratch for each case, so no error can depend on an earlier text.
    auto record = parse_record_text(c.text);
    ASSERT_FALSE(record.has_value());
    // The whole text is compared, which also fixes which error wins: an empty object lacks three
    // members and reports `token`.
    EXPECT_EQ(record.error(), c.error);
    // Searching for the first part of the marker also catches an error that quotes only a
    // shortened piece of the input.
    EXPECT_THAT(record.error(), Not(HasSubstr("SECRET")));
  }
}

}  // namespace
}  // namespace auth_http
