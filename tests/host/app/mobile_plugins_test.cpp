// The program's own mobile plugins as the desktop registers them.
#include <gtest/gtest.h>

#include "call_support.hpp"
#include "mobile/app_review.hpp"
#include "mobile/orientation.hpp"
#include "mobile/push_notifications.hpp"

namespace {

using shell::Json;

TEST(OrientationPlugin, LocksAndUnlocksAsNoOpsAndLeavesOtherNamesToTheShell) {
  auto plugin = mobile::orientation_plugin();
  EXPECT_EQ(plugin.name, "orientation");
  auto app = app_test::make_app();
  ASSERT_TRUE(plugin.setup);
  EXPECT_TRUE(plugin.setup(app).has_value());

  struct Case {
    const char* command;
    bool handled;
  };
  // The plugin sees bare command names, without the "plugin:orientation|" part used in grant keys.
  // Case and trailing spaces count, and lock_portrait is not a command here.
  const Case cases[] = {
      {"lock_landscape", true},  {"unlock_orientation", true}, {"lock_portrait", false},
      {"Lock_landscape", false}, {"lock_landscape ", false},   {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto log = std::make_shared<app_test::AnswerLog>();
    auto call = app_test::make_call(c.command, Json{{"orientation", "landscape"}}, log->resolver());
    EXPECT_EQ(plugin.handler(app, call), c.handled);
    auto answer = log->now();
    if (c.handled) {
      ASSERT_TRUE(answer.has_value());
      EXPECT_TRUE(answer->ok);
      // A default Json is null: the lock succeeds and carries no value.
      EXPECT_EQ(answer->value, Json());
    } else {
      // A refused name must leave the call unanswered, since the shell still has to answer it.
      EXPECT_FALSE(answer.has_value());
    }
  }
}

TEST(MobilePlugins, ExistOnlyAsNamesWithASetupThatDoesNothing) {
  auto app = app_test::make_app();
  for (auto plugin : {mobile::app_review_plugin(), mobile::push_notifications_plugin()}) {
    SCOPED_TRACE(plugin.name);
    ASSERT_TRUE(plugin.setup);
    EXPECT_TRUE(plugin.setup(app).has_value());
    // The handler is left empty, so these plugins have no commands and the handler must be tested
    // before it is called.
    EXPECT_FALSE(plugin.handler);
  }
  EXPECT_EQ(mobile::app_review_plugin().name, "app-review");
  EXPECT_EQ(mobile::push_notifications_plugin().name, "push-notifications");
}

}  // namespace
