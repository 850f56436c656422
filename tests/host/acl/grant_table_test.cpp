// The grants of window "main" as resolved from config/ at build time, and the
// access check that the shell runs on them before every page call.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "acl/access_check.hpp"
#include "acl/generated_grants.hpp"

namespace {

using acl::generated_grant_table;
using acl::generated_manifests;
using shell::Json;

// Compares the generated grant table with lists written out here, then runs the access check on
// that same table. A command key such as trim_video or plugin:fs|open leads to its grants; a grant
// may carry a scope key into command_scopes, while global_scopes is looked up by plugin name. The
// last test fills a table by hand for rules the generated one does not exercise, such as denied
// entries and remote pages. Several tests share the expected lists, so a change to the
// configuration can need edits in more than one place.
const shell::CallOrigin main_page{"main", "app://localhost", true};
// The expected scope of both opening a path and revealing it in its folder.
const std::vector<Json> horse_documents = {Json{{"path", "$APPDATA/horse-documents/**"}}};

// The program commands the desktop build serves, and the mobile-only ones it registers as stubs.
const std::vector<std::string> granted_program_commands = {
    "take_pending_native_crash",
    "store_auth_tokens",
    "get_auth_token",
    "get_stored_auth_tokens",
    "refresh_auth_token",
    "start_auth_refresh_scheduler",
    "stop_auth_refresh_scheduler",
    "clear_auth_tokens",
    "host_api_request",
    "start_google_oauth_server",
    "start_apple_oauth_server",
    "offline_db_transaction",
    "trim_video",
    "transcode_video_for_compatibility",
    "validate_video_frames",
    "media_url_for_path",
    "host_upload_analysis_video",
    "cancel_analysis_upload",
    "save_pdf_to_downloads",
    "extract_video_frames",
};
// Expected to have permissions in the program manifest but no grant for the main window, so these
// names serve both the manifest test and the list of refused keys.
const std::vector<std::string> mobile_program_commands = {
    "set_keep_screen_on",         "set_video_fullscreen",
    "system_share_text",          "system_share_file",
    "request_app_review",         "get_fcm_token",
    "are_notifications_enabled",  "request_notification_permission",
    "open_notification_settings", "set_notification_badge_count",
    "sign_in_with_apple",         "start_ios_camera_recording",
};

// Compared element by element, so the order counts as well as the content. The loopback entries
// belong to the test profile, so these tests hold for a table generated with that profile and not
// for a release one.
std::vector<Json> http_patterns() {
  return {"https://www.velmora.app/feeds/blog/*.json",
          "http://127.0.0.1:7080/feeds/blog/*.json",
          "https://velmora-functions.azurewebsites.net/**",
          "https://velmora-functions-dev.azurewebsites.net/**",
          "https://velmorastorage.blob.core.windows.net/**",
          "https://velmora-hub-dev.service.signalr.net/**",
          "http://localhost:7071/**",
          "http://127.0.0.1:10000/**",
          "https://oauth2.googleapis.com/**",
          "https://appleid.apple.com/**"};
}

TEST(GrantTable, AllowsExactlyTheCommandKeysOfTheMainWindow) {
  const auto& table = generated_grant_table();
  EXPECT_TRUE(table.own_manifest);
  EXPECT_TRUE(table.denied.empty());
  // The 20 program commands and the 146 plugin commands counted below. A command added to the
  // configuration changes this total and one of the two parts.
  ASSERT_EQ(table.allowed.size(), 166u);

  std::set<std::string> program;
  std::map<std::string, int> per_plugin;
  for (const auto& [key, grants] : table.allowed) {
    SCOPED_TRACE(key);
    ASSERT_FALSE(grants.empty());
    for (const auto& g : grants) {
      // A grant without a remote URL pattern serves the embedded page only.
      EXPECT_FALSE(g.remote_url_pattern);
      EXPECT_EQ(g.windows, std::vector<std::string>{"main"});
      EXPECT_TRUE(g.webviews.empty());
    }
    if (!key.starts_with("plugin:")) {
      program.insert(key);
      continue;
    }
    // Takes the plugin name from between the prefix and the bar: in plugin:fs|open the bar is at 9
    // and the prefix is 7 long, so two characters, fs, are left.
    per_plugin[key.substr(7, key.find('|') - 7)]++;
  }
  EXPECT_EQ(program, std::set<std::string>(granted_program_commands.begin(), granted_program_commands.end()));

  const std::map<std::string, int> expected = {
      {"app", 8},       {"event", 4}, {"image", 5},   {"menu", 22},     {"path", 8},
      {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28},   {"deep-link", 1},
      {"dialog", 3},    {"fs", 16},   {"http", 5},    {"opener", 3},    {"os", 7},
      {"process", 1},   {"shell", 1}, {"sql", 4},     {"vaultkeep", 9}, {"updater", 4},
  };
  EXPECT_EQ(per_plugin, expected);
}

TEST(GrantTable, ScopeKeysFollowResolutionOrderAndGlobalScopesCollectScopeOnlyPermissions) {
  const auto& table = generated_grant_table();
  // Scope keys are numbered in the order the grants are resolved: the opener's two commands take 1
  // and 2, the five HTTP commands 3 to 7. A new scoped permission placed before them shifts the
  // later numbers. Key 2 is missing here because its command has two grants and is checked apart.
  const std::vector<std::pair<std::string, std::uint64_t>> scoped = {
      {"plugin:opener|open_path", 1}, {"plugin:http|fetch", 3},           {"plugin:http|fetch_cancel", 4},
      {"plugin:http|fetch_send", 5},  {"plugin:http|fetch_read_body", 6}, {"plugin:http|fetch_cancel_body", 7},
  };
  std::set<std::string> scoped_keys;
  for (const auto& [key, scope_key] : scoped) {
    SCOPED_TRACE(key);
    scoped_keys.insert(key);
    const auto& grants = table.allowed.at(key);
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].scope_key, scope_key);
  }
  // Left out of the loop below, which expects no scope key at all, because one of its two grants
  // has one.
  scoped_keys.insert("plugin:opener|reveal_item_in_dir");
  for (const auto& [key, grants] : table.allowed) {
    if (scoped_keys.contains(key)) continue;
    for (const auto& g : grants) EXPECT_FALSE(g.scope_key) << key;
  }

  // Showing a file in its folder has the scope of opening it; the default set grants it unscoped too.
  const auto& reveal = table.allowed.at("plugin:opener|reveal_item_in_dir");
  ASSERT_EQ(reveal.size(), 2u);
  EXPECT_EQ(reveal[1].scope_key, 2u);

  ASSERT_EQ(table.command_scopes.size(), 7u);
  EXPECT_EQ(table.command_scopes.at(1).allow, horse_documents);
  EXPECT_EQ(table.command_scopes.at(2).allow, horse_documents);
  // Each HTTP command has a scope entry of its own, although all five hold the same patterns.
  for (std::uint64_t k = 3; k <= 7; ++k) {
    EXPECT_EQ(table.command_scopes.at(k).allow, http_patterns()) << k;
    EXPECT_TRUE(table.command_scopes.at(k).deny.empty());
  }

  ASSERT_EQ(table.global_scopes.size(), 2u);
  std::vector<Json> fs_allow;
  // Not the local data folder: it holds the host's keys.
  for (const char* dir : {"$APPCONFIG", "$APPDATA", "$APPCACHE", "$APPLOG"}) fs_allow.push_back({{"path", dir}});
  // The bare folders come a second time, now each followed by its contents, because repeated
  // entries are kept. With the five plain strings below that makes 4 + 8 + 5 = 17 entries, the
  // size the global scope test expects.
  for (const char* dir : {"$APPCONFIG", "$APPDATA", "$APPCACHE", "$APPLOG"}) {
    fs_allow.push_back({{"path", dir}});
    fs_allow.push_back({{"path", std::string(dir) + "/**"}});
  }
  // No catch-all over Downloads: what lies there is reached through the user's pick.
  for (const char* p : {"$APPDATA/**", "$APPDATA/*", "$APPDATA/", "$APPDATA", "*/**"}) fs_allow.push_back(p);
  EXPECT_EQ(table.global_scopes.at("fs").allow, fs_allow);
  // This build's web view keeps its data in the data and cache folders, not in a Windows folder;
  // the key of the sealed token file is out of the page's reach too.
  const std::vector<Json> fs_deny = {{{"path", "$APPDATA/webview"}},
                                     {{"path", "$APPDATA/webview/**"}},
                                     {{"path", "$APPCACHE/webview"}},
                                     {{"path", "$APPCACHE/webview/**"}},
                                     {{"path", "$APPLOCALDATA/auth-tokens.key"}}};
  // Deny entries sit beside an allow list that covers the whole of $APPDATA, so the web view's
  // folder is kept out only by being named here.
  EXPECT_EQ(table.global_scopes.at("fs").deny, fs_deny);
  const std::vector<Json> opener = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  EXPECT_EQ(table.global_scopes.at("opener").allow, opener);
  EXPECT_TRUE(table.global_scopes.at("opener").deny.empty());
}

TEST(GrantTable, ProgramManifestHasOneAllowPermissionPerFeature) {
  const auto& manifests = generated_manifests();
  ASSERT_TRUE(manifests.contains("__app-acl__"));
  const auto& app = manifests.at("__app-acl__");
  ASSERT_EQ(app.permissions.size(), 20u);
  EXPECT_TRUE(app.sets.empty());
  EXPECT_FALSE(app.global_scope_schema);
  ASSERT_TRUE(app.default_set);
  EXPECT_EQ(app.default_set->identifier, "default");
  EXPECT_EQ(app.default_set->description, "");
  // Being in the default set grants nothing by itself: lock_landscape is listed here and is still
  // refused to the main window further down.
  EXPECT_EQ(app.default_set->members, (std::vector<std::string>{"allow-lock-landscape", "allow-unlock-orientation"}));
  EXPECT_EQ(app.permissions.at("allow-trim-video").allowed_commands,
            (std::vector<std::string>{"trim_video", "transcode_video_for_compatibility"}));
  EXPECT_EQ(app.permissions.at("allow-auth-http-commands").allowed_commands.size(), 10u);

  // Counts how many permissions allow each command, so a command that two permissions share shows
  // up as 2.
  std::map<std::string, int> named;
  for (const auto& [id, record] : app.permissions) {
    SCOPED_TRACE(id);
    EXPECT_EQ(record.identifier, id);
    EXPECT_TRUE(id.starts_with("allow-"));
    EXPECT_FALSE(record.description);
    EXPECT_TRUE(record.denied_commands.empty());
    EXPECT_FALSE(record.scope_allow);
    EXPECT_FALSE(record.scope_deny);
    EXPECT_FALSE(record.platforms);
    for (const auto& c : record.allowed_commands) named[c]++;
  }
  // Every registered program command but one has exactly one permission; the orientation pair too.
  std::vector<std::string> all = granted_program_commands;
  all.insert(all.end(), mobile_program_commands.begin(), mobile_program_commands.end());
  all.push_back("lock_landscape");
  all.push_back("unlock_orientation");
  // Must come before the loop below, because named[c] inserts a zero for a command that is
  // missing. There are 20 + 12 + 2 = 34 names, and 33 of them have a permission. Together with the
  // loop this also rules out a permission for a command that is not listed.
  EXPECT_EQ(named.size(), all.size() - 1);
  for (const auto& c : all) EXPECT_EQ(named[c], c == "request_notification_permission" ? 0 : 1) << c;

  // The logging plugin's manifest ships although nothing of it is granted.
  ASSERT_TRUE(manifests.contains("log"));
  EXPECT_FALSE(generated_grant_table().allowed.contains("plugin:log|log"));
}

TEST(AccessCheck, EveryAllowedKeyReachesDispatchFromTheMainWindow) {
  const auto& table = generated_grant_table();
  for (const auto& [key, grants] : table.allowed) {
    // Only the success of the check matters here; the scopes it hands over are compared in a later
    // test.
    auto got = acl::check_access(table, main_page, key);
    EXPECT_TRUE(got.has_value()) << key;
  }
}

TEST(AccessCheck, RefusesWhatTheMainWindowIsNotGranted) {
  const auto& table = generated_grant_table();
  std::vector<std::string> refused = mobile_program_commands;
  // Besides real commands without a grant, the list holds near misses: another case, a trailing
  // space, a plugin key with no command and an empty key. Keys must match exactly, without
  // trimming or folding.
  refused.insert(refused.end(), {
                                    // program permission of that name, but the plugin's command has none
                                    "plugin:orientation|lock_landscape",
                                    "plugin:orientation|unlock_orientation",
                                    "lock_landscape",
                                    "plugin:shell|execute",
                                    "plugin:shell|spawn",
                                    "plugin:shell|kill",
                                    "plugin:fs|read",
                                    "plugin:fs|seek",
                                    "plugin:fs|watch",
                                    "plugin:deep-link|register",
                                    "plugin:os|hostname",
                                    "plugin:process|exit",
                                    "plugin:vaultkeep|destroy",
                                    "plugin:window|set_title",
                                    "plugin:log|log",
                                    "plugin:nowhere|thing",
                                    "no_such_command",
                                    "Trim_video",
                                    "trim_video ",
                                    "plugin:fs",
                                    "",
                                });
  for (const auto& key : refused) {
    auto got = acl::check_access(table, main_page, key);
    ASSERT_FALSE(got.has_value()) << key;
    // The text is the same for an unknown command and for a known one without a grant, and it
    // repeats the key as it was given.
    EXPECT_EQ(got.error(), "Command " + key + " not allowed by ACL");
  }
  // The file-system commands that work on a handle: open and write yes, read and seek no.
  for (const char* key : {"plugin:fs|open", "plugin:fs|write", "plugin:fs|write_file"})
    EXPECT_TRUE(acl::check_access(table, main_page, key).has_value()) << key;
}

TEST(AccessCheck, OnlyTheEmbeddedPageInWindowMainMayCall) {
  const auto& table = generated_grant_table();
  const struct {
    const char* name;
    shell::CallOrigin origin;
  } callers[] = {
      {"another window", {"settings", "app://localhost", true}},
      {"label with main as prefix", {"main2", "app://localhost", true}},
      {"no label", {"", "app://localhost", true}},
      {"remote page in main", {"main", "https://www.velmora.app", false}},
      {"remote page claiming the app origin", {"main", "app://localhost", false}},
  };
  for (const auto& caller : callers) {
    SCOPED_TRACE(caller.name);
    // The first three keys are granted to the main window, so their refusal can come only from the
    // caller; the last is granted to nobody.
    for (const char* key : {"trim_video", "plugin:fs|read_file", "plugin:event|listen", "no_such_command"}) {
      auto got = acl::check_access(table, caller.origin, key);
      ASSERT_FALSE(got.has_value()) << key;
      EXPECT_EQ(got.error(), std::string("Command ") + key + " not allowed by ACL");
    }
  }
}

TEST(AccessCheck, HandsTheCommandItsScopeAndThePluginItsGlobalScope) {
  const auto& table = generated_grant_table();
  auto fetch = acl::check_access(table, main_page, "plugin:http|fetch");
  ASSERT_TRUE(fetch.has_value());
  EXPECT_EQ(fetch->allow, http_patterns());
  EXPECT_TRUE(fetch->deny.empty());

  auto open_path = acl::check_access(table, main_page, "plugin:opener|open_path");
  ASSERT_TRUE(open_path.has_value());
  EXPECT_EQ(open_path->allow, horse_documents);

  // Reached twice by the file-system default set: still one answer, no scope.
  auto lines = acl::check_access(table, main_page, "plugin:fs|read_text_file_lines_next");
  ASSERT_TRUE(lines.has_value());
  // An allowed command without a scope gives an empty scope, not a failure, so an empty allow list
  // must not be read as a refusal.
  EXPECT_TRUE(lines->allow.empty());

  auto global = acl::make_global_scope(table);
  EXPECT_EQ(global("fs").allow.size(), 17u);
  EXPECT_EQ(global("opener").allow.size(), 4u);
  EXPECT_TRUE(global("shell").allow.empty());
  // The HTTP patterns are scopes of single commands and arrive through check_access. A plugin
  // without a global entry gets an empty scope here.
  EXPECT_TRUE(global("http").allow.empty());
}

TEST(AccessCheck, RulesBeyondTheGeneratedTable) {
  // Starts with no manifest of the program's own; the checks of trim_video below depend on that
  // until own_manifest is set.
  acl::GrantTable table;
  acl::CommandGrant main_only{std::nullopt, {"main"}, {}, std::nullopt};
  acl::CommandGrant site{"https://www.velmora.app/*", {"ma*"}, {}, std::uint64_t{7}};
  table.allowed["plugin:fs|remove"] = {main_only};
  table.denied["plugin:fs|remove"] = {main_only};
  // Listed twice on purpose, with both copies pointing to scope 7, to show that a scope is
  // collected once for each key and not once for each grant.
  table.allowed["plugin:http|fetch"] = {site, site};
  table.command_scopes[7] = {{Json("https://www.velmora.app/**")}, {Json("https://www.velmora.app/admin/*")}};

  // A matching denied entry wins over the allowed one.
  EXPECT_FALSE(acl::check_access(table, main_page, "plugin:fs|remove").has_value());

  // A remote grant admits its page only, and hands over its scope once however often it is listed.
  auto remote = acl::check_access(table, {"main", "https://www.velmora.app/feeds", false}, "plugin:http|fetch");
  // Label main fits ma* and the URL fits the site pattern, so both copies of the grant match; the
  // sizes below would be 2 if the scope were added for each.
  ASSERT_TRUE(remote.has_value());
  EXPECT_EQ(remote->allow.size(), 1u);
  EXPECT_EQ(remote->deny.size(), 1u);
  EXPECT_FALSE(acl::check_access(table, {"main", "https://evil.example", false}, "plugin:http|fetch").has_value());
  // The embedded page gets nothing from a grant that has a remote pattern, even though its window
  // label fits.
  EXPECT_FALSE(acl::check_access(table, main_page, "plugin:http|fetch").has_value());

  // Without the program's own manifest its commands are not gated, for the embedded page only.
  EXPECT_TRUE(acl::check_access(table, main_page, "trim_video").has_value());
  EXPECT_FALSE(acl::check_access(table, {"main", "https://www.velmora.app/", false}, "trim_video").has_value());
  // Plugin commands stay gated without the program's manifest; the exception is for program
  // commands alone.
  EXPECT_FALSE(acl::check_access(table, main_page, "plugin:fs|read_file").has_value());
  table.own_manifest = true;
  EXPECT_FALSE(acl::check_access(table, main_page, "trim_video").has_value());

  // The shell's channel-data command is never refused.
  auto check = acl::make_access_check(table, {"plugin:channel|take"});
  EXPECT_TRUE(check({"other", "https://evil.example", false}, "plugin:channel|take").has_value());
  auto refused = check(main_page, "trim_video");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Command trim_video not allowed by ACL");
}

}  // namespace
