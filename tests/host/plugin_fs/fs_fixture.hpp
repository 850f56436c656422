// An "fs" plugin over temporary XDG folders, called with the scopes the real
// grant table gives window "main", so refusals are the ones the page would see.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "acl/access_check.hpp"
#include "acl/generated_grants.hpp"
#include "acl/picked_paths.hpp"
#include "host/plugin_sql/plugin_call.hpp"
#include "plugins/fs/fs_plugin.hpp"

namespace fs_test {

using plugin_test::Answer;
using plugin_test::Json;
namespace stdfs = std::filesystem;

// The whole file as raw bytes. A file that cannot be opened gives an empty string, so an empty
// result does not by itself show that the file exists.
inline std::string slurp(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Parents come first because an ofstream creates no folders. An existing file is truncated, and
// the temporary stream closes at the end of its statement, so the next line can already read the
// text.
inline void spit(const stdfs::path& p, const std::string& text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class FsPluginTest : public ::testing::Test {
 protected:
  plugin_test::TempHome home;
  shell::AppHandle app = plugin_test::make_app();
  shell::Plugin plugin = plugins::fs_plugin();
  // Shared with the app, so a test can add a pick after SetUp and the next call sees it.
  std::shared_ptr<acl::UserPickedPaths> picked = std::make_shared<acl::UserPickedPaths>();

  void SetUp() override {
    app.core()->context.global_scope = acl::make_global_scope(acl::generated_grant_table());
    app.manage(picked);
    ASSERT_TRUE(plugin.setup(app));
  }

  stdfs::path app_data() const { return home.root() / "data" / plugin_test::kIdentifier; }
  stdfs::path app_cache() const { return home.root() / "cache" / plugin_test::kIdentifier; }

  // One call as window "main" would make it; raw calls carry `bytes` as the body.
  Answer call(const std::string& cmd, Json args, const std::string* bytes = nullptr) {
    shell::CallOrigin origin{.window_label = "main", .origin = "app://localhost", .local = true};
    auto scope = acl::check_access(acl::generated_grant_table(), origin, "plugin:fs|" + cmd);
    EXPECT_TRUE(scope.has_value()) << cmd << " is not granted";
    plugin_test::Pending pending;
    // raw_body follows the pointer, not the length: an empty string still counts as a body, and
    // only nullptr means none.
    shell::Invoke invoke{.command = cmd,
                         .args = std::move(args),
                         .body = bytes ? shell::Bytes(bytes->begin(), bytes->end()) : shell::Bytes{},
                         .raw_body = bytes != nullptr,
                         .origin = origin,
                         .scope = scope.value_or(shell::CommandScope{}),
                         .webview = nullptr,
                         .resolver = pending.resolver()};
    EXPECT_TRUE(plugin.handler(app, invoke)) << cmd;
    auto answer = pending.wait();
    EXPECT_TRUE(answer.has_value()) << cmd << " never answered";
    // EXPECT lets the test run on, so a missing answer becomes a failed one. refusal() would take
    // it for a refusal, but the check above has already failed the test.
    return answer.value_or(Answer{false, Json("<no answer>"), {}, false});
  }
  Json ok(const std::string& cmd, Json args, const std::string* bytes = nullptr) {
    auto a = call(cmd, std::move(args), bytes);
    EXPECT_TRUE(a.ok) << cmd << ": " << a.value.dump();
    return a.value;
  }
  // The refusal's text without JSON quotes when it is a string, else the value dumped as JSON.
  std::string refusal(const std::string& cmd, Json args, const std::string* bytes = nullptr) {
    auto a = call(cmd, std::move(args), bytes);
    EXPECT_FALSE(a.ok) << cmd << " was admitted";
    return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
  }
};

}  // namespace fs_test
