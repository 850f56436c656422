// The program's command table: which names it takes, where each command runs,
// and how arguments are read before any body runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "acl/generated_grants.hpp"
#include "call_support.hpp"
#include "mobile/orientation.hpp"

namespace {

using app::Runs;
using app_test::Answer;
using app_test::call_and_wait;
using app_test::make_app;
using shell::Json;

// The bodies that land later resolve paths; keep them inside a scratch home.
class ScratchHome : public ::testing::Environment {
 public:
  // googletest runs this once before the first test of the program. mkdtemp writes the final name
  // over the six X characters in place, so the pattern must be a writable local array and not a
  // string literal; root_ then keeps its own copy of the path.
  void SetUp() override {
    char pattern[] = "/tmp/velmora-lib-test-XXXXXX";
    root_ = mkdtemp(pattern);
    // Each variable gets a directory named after itself, so HOME becomes <root>/HOME. The last
    // argument of setenv makes it replace a value inherited from the developer's session; with 0
    // the real home would stay in force.
    for (const char* var :
         {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DOWNLOAD_DIR"}) {
      auto dir = root_ / var;
      std::filesystem::create_directories(dir);
      setenv(var, dir.c_str(), 1);
    }
  }
  // Runs after the last test. The variables still name the removed directories afterwards, so
  // nothing may resolve paths through them from here on.
  void TearDown() override { std::filesystem::remove_all(root_); }

 private:
  std::filesystem::path root_;
};
// The initializer runs before main, so the environment is registered before the tests start.
// googletest takes ownership of the object and deletes it, which is why the pointer is never
// deleted here.
const auto* scratch_home = ::testing::AddGlobalTestEnvironment(new ScratchHome);

// The program commands that answer at once on the calling thread; every other
// one runs as a task.
const std::set<std::string> kNowCommands = {
    "take_pending_native_crash", "set_keep_screen_on",          "set_video_fullscreen",   "system_share_text",
    "system_share_file",         "stop_auth_refresh_scheduler", "cancel_analysis_upload",
};

// The program's commands as the grants of the main window name them.
std::set<std::string> granted_program_commands() {
  // Keys starting with "plugin:" belong to plugins and are dropped; a bare key such as trim_video
  // stays. The result is a set, so it serves for membership checks and says nothing about how many
  // windows or grants name a command.
  std::set<std::string> out;
  for (const auto& [key, grants] : acl::generated_grant_table().allowed)
    if (!key.starts_with("plugin:")) out.insert(key);
  return out;
}

// The commands the program's own manifest gives a permission.
std::set<std::string> manifest_program_commands() {
  // Merges the allowed commands of each permission, so a command named by two permissions appears
  // once. at() throws when the manifest has no "__app-acl__" entry, which fails the test instead
  // of comparing against an empty set.
  std::set<std::string> out;
  for (const auto& [id, record] : acl::generated_manifests().at("__app-acl__").permissions)
    out.insert(record.allowed_commands.begin(), record.allowed_commands.end());
  return out;
}

// Walks the entries themselves instead of asking find, because a lookup returns one entry and
// could not show that a name is listed twice.
TEST(CommandTable, HoldsEachCommandOnceWithItsWayOfRunning) {
  std::map<std::string, Runs> actual;
  // The starting values lie outside any real name length, so the first entry replaces both. For an
  // entry of 10 bytes, shortest drops from SIZE_MAX to 10 and longest rises from 0 to 10.
  std::size_t shortest = SIZE_MAX, longest = 0;
  for (const auto& entry : app::app_command_table().entries()) {
    SCOPED_TRACE(entry.name);
    // emplace leaves an existing key alone and reports false in second, which is how a duplicate
    // name shows up.
    EXPECT_TRUE(actual.emplace(std::string(entry.name), entry.runs).second) << "twice: " << entry.name;
    // A command missing from kNowCommands is expected to be a task. Adding a command that answers
    // on the calling thread therefore means adding its name to that set too.
    EXPECT_EQ(entry.runs, kNowCommands.contains(std::string(entry.name)) ? Runs::Now : Runs::Task);
    shortest = std::min(shortest, entry.name.size());
    longest = std::max(longest, entry.name.size());
  }
  // The other direction: the loop above visits only names in the table, so a stale or misspelt
  // name in kNowCommands would pass it unnoticed.
  for (const auto& name : kNowCommands) EXPECT_TRUE(actual.contains(name)) << name;
  // The length range that lets find refuse a name without comparing.
  EXPECT_EQ(app::app_command_table().shortest(), shortest);
  // Both bounds are compared with lengths measured above. If longest were too small, find would
  // refuse a command that exists; if it were too large, find would only compare more often than it
  // needs to.
  EXPECT_EQ(app::app_command_table().longest(), longest);
}

// Holds three lists together: each granted name is in the table, each manifest name is either in
// the table or an orientation command, and each table entry is in the manifest with one named
// exception. Adding a command to only one of the lists makes a check here fail.
TEST(CommandTable, TakesEveryCommandTheGrantsNameAndOnlyWhatTheProgramsManifestNames) {
  const auto& table = app::app_command_table();
  const auto granted = granted_program_commands();
  // With an empty set the loop below would check nothing and pass.
  ASSERT_FALSE(granted.empty());
  for (const auto& name : granted) EXPECT_NE(table.find(name), nullptr) << "granted but not in the table: " << name;

  // The manifest's orientation pair is the orientation plugin's.
  const auto orientation = mobile::orientation_plugin().commands;
  // This set also holds the orientation pair under bare names, which is why the loop must tell
  // those apart from the program's own commands.
  const auto named = manifest_program_commands();
  for (const auto& name : named) {
    bool plugin_command = std::find(orientation.begin(), orientation.end(), name) != orientation.end();
    // Inequality of two booleans means exactly one is true. For lock_landscape, find gives nullptr
    // (false) and plugin_command is true, so it passes; a name in both places or in neither would
    // fail.
    EXPECT_NE(table.find(name) != nullptr, plugin_command) << name;
  }
  // A mobile stub the page never asks for on the desktop has no permission.
  for (const auto& entry : table.entries())
    EXPECT_TRUE(named.contains(std::string(entry.name)) || entry.name == "request_notification_permission")
        << "not named by the program's manifest: " << entry.name;
}

TEST(CommandTable, NamesMatchOnlyAsWholeCaseSensitiveBytes) {
  // name is a std::string because one case carries an embedded NUL. Its 11 bytes are "trim_video"
  // plus the NUL; read as a C string it would end after 10 bytes and match the real command.
  struct Case {
    std::string name;
    bool found;
  };
  // The refused names fall on both sides of the length check. "trim_vide " style near misses have
  // plausible lengths and must fail on their bytes, while the names of 33 and 34 bytes sit around
  // the length of transcode_video_for_compatibility, which has 33.
  const Case cases[] = {
      {"trim_video", true},
      {"transcode_video_for_compatibility", true},
      {"get_fcm_token", true},
      {"Trim_video", false},
      {"TRIM_VIDEO", false},
      {"trim_video ", false},
      {" trim_video", false},
      {"trim", false},
      {"trim_vide", false},                           // 9 bytes
      {"trim_videos", false},                         // a longer name with the right prefix
      {std::string("trim_video\0", 11), false},       // embedded NUL
      {"transcode_video_for_compatibility_", false},  // 34 bytes
      {"plugin:orientation|lock_landscape", false},   // 33 bytes, a plugin key
      {"", false},
  };
  auto app = make_app();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    EXPECT_EQ(app::app_command_table().find(c.name) != nullptr, c.found);
    // Names that are found stop here, since handing them to the handler would start the real
    // command body.
    if (c.found) continue;
    // Not taken: the call is left unanswered and intact for the shell to refuse.
    auto log = std::make_shared<app_test::AnswerLog>();
    auto call = app_test::make_call(c.name, Json{{"inputPath", "a"}}, log->resolver());
    // false tells the caller that the command was not taken. The checks after it matter because
    // the same call object goes on to the shell: had the handler moved the name or arguments out
    // before the lookup failed, the shell would have nothing left to report.
    EXPECT_FALSE(app::app_invoke_handler(app, call));
    EXPECT_FALSE(call.resolver.answered());
    EXPECT_EQ(call.command, c.name);
    EXPECT_EQ(call.args, (Json{{"inputPath", "a"}}));
  }
}

// Only the place and time of the answer are checked, not whether it is a success.
// system_share_text, for one, answers with a failure on the desktop and still has to do so before
// the handler returns.
TEST(CommandTable, NowCommandsAnswerOnTheCallingThreadBeforeTheHandlerReturns) {
  const std::pair<const char*, Json> calls[] = {
      {"take_pending_native_crash", Json::object()},   {"stop_auth_refresh_scheduler", Json::object()},
      {"set_keep_screen_on", Json{{"enabled", true}}}, {"set_video_fullscreen", Json{{"enabled", false}}},
      {"system_share_text", Json{{"text", "hi"}}},     {"system_share_file", Json{{"path", "/tmp/a.mp4"}}},
  };
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(name);
    auto d = app_test::dispatch(app::app_command_table(), make_app(), name, args);
    ASSERT_TRUE(d.taken);
    // Read without waiting, directly after dispatch returned. Waiting here would hide a command
    // that had moved to a task.
    auto answer = d.log->now();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->thread, std::this_thread::get_id());
    EXPECT_EQ(d.log->count(), 1u);
  }
}

// The arguments are an empty object on purpose. A command with required keys, such as trim_video,
// fails while its arguments are read, and that failure too must come from the task's thread.
// Whether the answer is a success does not matter here.
TEST(CommandTable, TaskCommandsAnswerFromTheTaskRuntimeIncludingArgumentFailures) {
  for (const auto& entry : app::app_command_table().entries()) {
    const std::string name(entry.name);
    // The two OAuth server commands are never called here, so this loop proves nothing about the
    // thread they answer on.
    if (entry.runs != Runs::Task || name == "start_google_oauth_server" || name == "start_apple_oauth_server") continue;
    SCOPED_TRACE(name);
    auto answer = call_and_wait(make_app(), name, Json::object());
    EXPECT_NE(answer.thread, std::this_thread::get_id());
  }
}

// The failure text of an argument, as the page receives it.
std::string args_error(const std::string& key, const std::string& command, const std::string& reason) {
  // For key startMs, command trim_video and reason R this gives: invalid args `startMs` for
  // command `trim_video`: R. The tests compare the full text, so a change of wording or quoting in
  // the program must be made here as well.
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}
// The reason repeats the command and the key without backquotes, so each of them appears twice in
// the finished text.
std::string missing(const std::string& key, const std::string& command) {
  return args_error(key, command, "command " + command + " missing required key " + key);
}

// Where a case has several bad keys, the expected text names the one read first. {"inputPath", 7}
// also lacks outputPath and the times, yet only inputPath is reported.
TEST(CommandTable, ArgumentFailuresNameTheFirstFailingKeyAndStopTheCall) {
  const Json trim_paths = {{"inputPath", "/in.mp4"}, {"outputPath", "/out.mp4"}};
  // base is taken by value, so trim_paths stays unchanged for the cases after it. update adds the
  // keys of more and overwrites those already there.
  auto with = [](Json base, const Json& more) {
    base.update(more);
    return base;
  };
  struct Case {
    const char* command;
    Json args;
    std::string expected;
  };
  // Number cases sit at or past the edge of their type: 256 is one above the largest u8, and
  // -2147483649 is one below the smallest i32. A wrong type and a wrong range give different
  // texts, "invalid type" and "invalid value". A fault inside a nested object is reported under
  // the outer key, so a bad maxFrames names opts. In that case onProgress is wrong as well, which
  // shows that opts is read earlier.
  const Case cases[] = {
      {"trim_video", trim_paths, missing("startMs", "trim_video")},
      {"trim_video", with(trim_paths, {{"startMs", 2.5}, {"endMs", 10}}),
       args_error("startMs", "trim_video", "invalid type: floating point `2.5`, expected i64")},
      {"trim_video", {{"input_path", "/in.mp4"}, {"output_path", "/out.mp4"}}, missing("inputPath", "trim_video")},
      {"trim_video",
       {{"inputPath", 7}},
       args_error("inputPath", "trim_video", "invalid type: integer `7`, expected a string")},
      {"trim_video", with(trim_paths, {{"startMs", 0}, {"endMs", "1000"}}),
       args_error("endMs", "trim_video", "invalid type: string \"1000\", expected i64")},
      {"save_pdf_to_downloads",
       {{"pdfData", {37, 80, 68, 256}}, {"filename", "a.pdf"}},
       args_error("pdfData", "save_pdf_to_downloads", "invalid value: integer `256`, expected u8")},
      {"save_pdf_to_downloads",
       {{"pdfData", "JVBERi0="}, {"filename", "a.pdf"}},
       args_error("pdfData", "save_pdf_to_downloads", "invalid type: string \"JVBERi0=\", expected a sequence")},
      {"save_pdf_to_downloads",
       {{"pdfData", Json::array({37})}, {"fileName", "a.pdf"}},
       missing("filename", "save_pdf_to_downloads")},
      {"set_notification_badge_count",
       {{"count", 3000000000LL}},
       args_error("count", "set_notification_badge_count", "invalid value: integer `3000000000`, expected i32")},
      {"set_notification_badge_count",
       {{"count", -2147483649LL}},
       args_error("count", "set_notification_badge_count", "invalid value: integer `-2147483649`, expected i32")},
      {"set_notification_badge_count",
       {{"count", 2.5}},
       args_error("count", "set_notification_badge_count", "invalid type: floating point `2.5`, expected i32")},
      {"set_notification_badge_count",
       {{"count", "3"}},
       args_error("count", "set_notification_badge_count", "invalid type: string \"3\", expected i32")},
      {"set_notification_badge_count", Json::object(), missing("count", "set_notification_badge_count")},
      {"set_keep_screen_on",
       {{"enabled", "true"}},
       args_error("enabled", "set_keep_screen_on", "invalid type: string \"true\", expected a boolean")},
      {"set_video_fullscreen",
       {{"enabled", 1}},
       args_error("enabled", "set_video_fullscreen", "invalid type: integer `1`, expected a boolean")},
      {"system_share_text", Json::object(), missing("text", "system_share_text")},
      {"system_share_file",
       {{"path", nullptr}},
       args_error("path", "system_share_file", "invalid type: null, expected a string")},
      {"start_ios_camera_recording",
       {{"destPath", "/v.mov"}, {"stableCameraWarning", "w"}, {"cancelLabel", "c"}, {"retryLabel", "r"}},
       missing("rotatePrompt", "start_ios_camera_recording")},
      {"host_api_request",
       {{"request", {{"method", "GET"}, {"requiresAuth", false}}}},
       args_error("request", "host_api_request", "missing field `endpoint`")},
      {"host_api_request",
       {{"request", "GET /horses"}},
       args_error("request", "host_api_request", "invalid type: string \"GET /horses\", expected struct ApiRequest")},
      {"store_auth_tokens",
       {{"request", {{"token", "a"}, {"refreshToken", "b"}, {"email", 5}}}},
       args_error("request", "store_auth_tokens", "invalid type: integer `5`, expected a string")},
      {"get_auth_token",
       {{"request", nullptr}},
       args_error("request", "get_auth_token", "invalid type: null, expected struct GetAuthTokenRequest")},
      {"validate_video_frames",
       {{"path", "/v.mp4"}, {"opts", {{"maxFrames", -1}}}, {"onProgress", 5}},
       args_error("opts", "validate_video_frames", "invalid value: integer `-1`, expected u32")},
      {"validate_video_frames",
       {{"path", "/v.mp4"}, {"opts", Json::object()}, {"onProgress", 5}},
       args_error("onProgress", "validate_video_frames", "invalid type: integer `5`, expected a channel")},
      {"validate_video_frames",
       {{"path", "/v.mp4"}, {"opts", Json::object()}, {"onProgress", {{"id", 5}}}},
       args_error("onProgress", "validate_video_frames", "invalid value: map, expected a channel")},
      {"offline_db_transaction",
       {{"dbPath", "sqlite:offline.db"}, {"statements", Json::parse(R"([{"values":[]}])")}},
       args_error("statements", "offline_db_transaction", "missing field `query`")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    auto answer = call_and_wait(make_app(), c.command, c.args);
    EXPECT_FALSE(answer.ok);
    // The failure arrives as a plain JSON string, not as an object with a code, so it is compared
    // with a string value.
    EXPECT_EQ(answer.value, Json(c.expected));
  }
}

// The empty object lacks the page's keys and the app lacks the state, so commands that need a
// request have two reasons to fail. The answer must name the state, which shows the order. The
// list mixes a command that answers at once, stop_auth_refresh_scheduler, with tasks, so both ways
// of running keep it.
TEST(CommandTable, SharedStateIsLookedUpBeforeThePageArguments) {
  const char* uses_state[] = {"store_auth_tokens",
                              "get_auth_token",
                              "get_stored_auth_tokens",
                              "refresh_auth_token",
                              "start_auth_refresh_scheduler",
                              "stop_auth_refresh_scheduler",
                              "clear_auth_tokens",
                              "host_api_request",
                              "host_upload_analysis_video"};
  for (const char* name : uses_state) {
    SCOPED_TRACE(name);
    auto answer = call_and_wait(make_app(/*with_auth_state=*/false), name, Json::object());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, Json("state not managed for field `state` on command `" + std::string(name) +
                                 "`. You must call `.manage()` before using this command"));
  }
}

// Each command with a complete, valid argument object. Removing any one key
// fails on that key (so every key is spelt as the page sends it and the keys
// before it read), and removing a key with every key after it still names
// that key (so keys are read in order).
TEST(CommandTable, EveryArgumentKeyIsReadUnderItsNameInOrder) {
  // args is a vector of pairs because its order is the expected reading order, which the loop
  // below depends on. List a new key at the position where the command reads it.
  struct Case {
    const char* command;
    std::vector<std::pair<std::string, Json>> args;
  };
  const Case cases[] = {
      {"trim_video",
       {{"inputPath", "/in.mp4"},
        {"outputPath", "/out.mp4"},
        {"startMs", 0},
        {"endMs", 1000},
        {"cutStartMs", -1},
        {"cutEndMs", -1}}},
      {"transcode_video_for_compatibility", {{"inputPath", "/in.mp4"}, {"outputPath", "/out.mp4"}}},
      {"start_ios_camera_recording",
       {{"destPath", "/v.mov"},
        {"stableCameraWarning", "hold still"},
        {"rotatePrompt", "rotate"},
        {"cancelLabel", "cancel"},
        {"retryLabel", "retry"},
        {"levelLabels", "levels"}}},
      {"offline_db_transaction",
       {{"dbPath", "sqlite:offline.db"}, {"statements", Json::parse(R"([{"query":"SELECT ?","values":[1]}])")}}},
      {"validate_video_frames",
       {{"path", "/v.mp4"}, {"opts", {{"maxFrames", 4}}}, {"onProgress", Json::parse(R"({"__velmoraChannel":7})")}}},
      {"save_pdf_to_downloads", {{"pdfData", {37, 80, 68, 70}}, {"filename", "report.pdf"}}},
      {"extract_video_frames", {{"url", "http://127.0.0.1:1/v.mp4"}, {"key", "../bad"}}},
      {"host_upload_analysis_video",
       {{"request",
         {{"localVideoPath", "/none.mp4"},
          {"fileName", "none.mp4"},
          {"clientUploadId", "c1"},
          {"horseId", "h1"},
          {"direction", "left"},
          {"gait", "walk"}}}}},
      {"set_keep_screen_on", {{"enabled", true}}},
      {"system_share_text", {{"text", "hi"}}},
      {"set_notification_badge_count", {{"count", 1}}},
  };
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      const std::string& key = c.args[i].first;
      SCOPED_TRACE(std::string(c.command) + " without " + key);
      // For startMs in trim_video, i is 2. all_but_one then holds the other five keys and prefix
      // holds only inputPath and outputPath. Both calls must report startMs: the first shows the
      // name is spelt right, the second that no later key is read before it.
      Json all_but_one = Json::object(), prefix = Json::object();
      for (std::size_t j = 0; j < c.args.size(); ++j) {
        if (j != i) all_but_one[c.args[j].first] = c.args[j].second;
        if (j < i) prefix[c.args[j].first] = c.args[j].second;
      }
      EXPECT_EQ(call_and_wait(make_app(), c.command, all_but_one).value, Json(missing(key, c.command)));
      EXPECT_EQ(call_and_wait(make_app(), c.command, prefix).value, Json(missing(key, c.command)));
    }
    // Complete: the arguments all read and the body answers.
    Json complete = {{"unknownKey", 1}};
    // The object already holds one extra key, so this also shows that an unknown key does not make
    // argument reading fail.
    for (const auto& [key, value] : c.args) complete[key] = value;
    auto answer = call_and_wait(make_app(), c.command, complete);
    // The body may fail for reasons of its own, for instance over a path that does not exist, and
    // that is accepted. Only a text starting with "invalid args" means a key was not read.
    // get<std::string>() throws on anything but a string, so a failure must also be plain text.
    if (!answer.ok) {
      EXPECT_FALSE(answer.value.get<std::string>().starts_with("invalid args")) << answer.value;
    }
  }
}

TEST(DesktopStubs, AnswerTheirFixedValuesAndIgnoreUnknownKeys) {
  const Json share_fails = "Use the platform share API";
  const Json camera_fails = "Camera recording is only available on iOS";
  const Json apple_fails = "sign_in_with_apple is only available on iOS";
  // All six keys are needed although the command only ever fails here. Its arguments are read
  // before the fixed answer is given, and a missing key would produce an argument error in place
  // of camera_fails.
  const Json camera_args = {{"destPath", "/v.mov"}, {"stableCameraWarning", "w"}, {"rotatePrompt", "p"},
                            {"cancelLabel", "c"},   {"retryLabel", "r"},          {"levelLabels", "l"}};
  struct Case {
    const char* command;
    Json args;
    bool ok;
    Json value;
  };
  // A null value with ok set is a success that carries nothing. The badge counts include both ends
  // of i32, 2147483647 and -2147483648, which must be accepted; the neighbour below is refused in
  // the argument test. request_app_review gets keys of odd types and still succeeds, so it must
  // not read them. get_fcm_token answers a null token even when the page sends one.
  const Case cases[] = {
      {"system_share_text", {{"text", "hello"}}, false, share_fails},
      {"system_share_file", {{"path", "/tmp/clip.mp4"}, {"mime", "video/mp4"}}, false, share_fails},
      {"set_keep_screen_on", {{"enabled", true}}, true, nullptr},
      {"set_keep_screen_on", {{"enabled", false}, {"reason", "video"}}, true, nullptr},
      {"set_video_fullscreen", {{"enabled", true}}, true, nullptr},
      {"set_video_fullscreen", {{"enabled", false}}, true, nullptr},
      {"request_app_review", Json::object(), true, nullptr},
      {"request_app_review", {{"count", "x"}, {"enabled", 3}}, true, nullptr},
      {"sign_in_with_apple", Json::object(), false, apple_fails},
      {"sign_in_with_apple", {{"nonce", 12}}, false, apple_fails},
      {"start_ios_camera_recording", camera_args, false, camera_fails},
      {"get_fcm_token", {{"token", "t"}}, true, {{"token", nullptr}}},
      {"are_notifications_enabled", Json::object(), true, true},
      {"request_notification_permission", Json::object(), true, nullptr},
      {"open_notification_settings", Json::object(), true, nullptr},
      {"set_notification_badge_count", {{"count", 3}}, true, nullptr},
      {"set_notification_badge_count", {{"count", 0}}, true, nullptr},
      {"set_notification_badge_count", {{"count", -1}}, true, nullptr},
      {"set_notification_badge_count", {{"count", 2147483647}}, true, nullptr},
      {"set_notification_badge_count", {{"count", -2147483648LL}}, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    // Waiting works for both kinds of command: one that answers at once has its answer in the log
    // before the wait begins.
    Answer answer = call_and_wait(make_app(), c.command, c.args);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.value, c.value);
  }
}

}  // namespace
