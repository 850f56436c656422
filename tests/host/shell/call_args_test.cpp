// The arguments of a page call as the bridge reads them: one JSON object,
// nested no deeper than the bound, refused at once otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "shell/invoke.hpp"
#include "shell/json.hpp"

namespace {

using shell::Json;

// Feeds argument texts to shell::parse_call_args and checks both the decision to accept or refuse
// and the exact error text. The deep inputs come from nested(), which repeats an opening string,
// places the inner text once and repeats the closing string, so a case states its depth as a
// number. The first test varies depth and width and times each parse; the second varies the kind
// of text and also pins the wording for an oversized body.
std::string nested(std::size_t levels, const std::string& open, const std::string& close, const std::string& inner) {
  std::string text;
  text.reserve(levels * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < levels; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(CallArgs, NestingIsBoundedAndRefusedAtOnce) {
  const std::string too_deep = "invalid args for command plugin:event|emit: JSON nested deeper than 128 levels";
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // The wide case holds over 100,000 arrays but is only three levels deep: the object, the payload
  // array and one [1] at a time. It fails if the bound counts brackets instead of open levels.
  const Case cases[] = {
      // The object itself is the first level.
      {"arrays at the bound", "{\"payload\":" + nested(127, "[", "]", "1") + "}", true},
      {"arrays one past", "{\"payload\":" + nested(128, "[", "]", "1") + "}", false},
      {"objects at the bound", nested(128, "{\"a\":", "}", "1"), true},
      {"objects one past", nested(129, "{\"a\":", "}", "1"), false},
      {"200,000 levels", "{\"payload\":" + nested(200000, "[", "]", "") + "}", false},
      {"200,000 levels, never closed", "{\"payload\":" + std::string(200000, '['), false},
      {"wide but flat", "{\"payload\":[" + nested(100000, "[1],", "", "[1]") + "]}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto start = std::chrono::steady_clock::now();
    auto args = shell::parse_call_args("plugin:event|emit", c.text);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(args.has_value(), c.accepted) << (args ? "" : args.error());
    if (args) {
      // What is accepted can be copied and written out like any value.
      EXPECT_EQ(Json::parse(args->dump()), *args);
    } else {
      EXPECT_EQ(args.error(), too_deep);
    }
  }
}

TEST(CallArgs, OnlyAnObjectOfValidJsonIsTaken) {
  const std::string not_object = "invalid args for command c: the body is not a JSON object";
  // Valid JSON of another kind, broken JSON, trailing text and an empty body must all give the
  // same message.
  for (const char* text : {"[]", "1", "\"x\"", "null", "{", "{\"a\":1}x", "{\"a\":tru}", ""}) {
    SCOPED_TRACE(text);
    auto args = shell::parse_call_args("c", text);
    // Stops here on an accepted text, since the next line reads an error that only a refusal
    // holds.
    ASSERT_FALSE(args);
    EXPECT_EQ(args.error(), not_object);
  }
  auto args = shell::parse_call_args("c", R"({"path":"a","options":{"append":true},"values":[1,2.5,null]})");
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ((*args)["values"], Json::parse("[1,2.5,null]"));
  EXPECT_EQ(shell::body_too_large("c", 10), "invalid args for command c: the body is larger than 10 bytes");
}

}  // namespace
