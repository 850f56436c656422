// The command's entry: the request read key by key in byte order (a present
// value of the wrong type before any missing field), the array form, the
// call-level texts, the body's own text passed through unchanged, and one
// upload per clientUploadId at a time.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "acl/picked_paths.hpp"
#include "auth_http/token_store.hpp"
#include "commands/command_records.hpp"
#include "fakes/fake_backend.hpp"
#include "host/app/call_support.hpp"
#include "host/auth_http/test_support.hpp"
#include "host/support/env_guard.hpp"
#include "host/upload/upload_support.hpp"

namespace {

using app_test::call_and_wait;
using app_test::make_app;
using commands::UploadAnalysisVideoRequest;
using shell::Json;

// The expected frame text in the entry test spells this name out again, so a rename has to change
// both.
constexpr const char* kCommand = "host_upload_analysis_video";

// A request that reads without error, so a case built from it fails only for what it changes. Its
// base URL is the same text the entry tests put in `api_bases`; with another port here, their file
// cases would stop at the origin check instead.
Json full_request() {
  return Json{{"apiBaseUrl", "http://127.0.0.1:1/api"},
              {"localVideoPath", "/v.mp4"},
              {"fileName", "v.mp4"},
              {"clientUploadId", "c1"},
              {"horseId", "h1"},
              {"direction", "unknown"},
              {"gait", "walk"},
              {"fps", 30}};
}

// Works on its own copy, so cases never affect each other. A discarded value erases the key and
// anything else is stored, null included: {"fps", kAbsent} leaves seven keys, {"fps", nullptr}
// leaves eight with a null in one. The reader has to be tried with both, since a null `gait` is a
// type error and an absent one a missing field.
Json with(Json request, std::initializer_list<std::pair<const char*, Json>> changes) {
  for (const auto& [key, value] : changes) {
    if (value.is_discarded())
      request.erase(key);
    else
      request[key] = value;
  }
  return request;
}

// The discarded state marks a failed parse and is no JSON value, so it cannot be mistaken for a
// null or any other value that a case wants to send.
const Json kAbsent = Json(Json::value_t::discarded);

TEST(UploadRequest, ReadsFieldsInByteOrderThenTestsPresenceInFieldOrder) {
  struct Case {
    const char* name;
    Json request;
    std::string error;  // empty: reads
  };
  // JSON objects here iterate in sorted key order, whatever order a case lists its keys in. With
  // `gait` true and `localVideoPath` absent the type error wins, as all present values are read
  // before absence is tested. The array form is read by position: [null, "/v.mp4", 3] fails on the
  // 3 at index 2, not on its length of 3, while seven good elements do fail on length. Null is
  // accepted at index 0 and 7, the two optional fields.
  const Case cases[] = {
      {"all eight", full_request(), ""},
      {"apiBaseUrl and fps absent", with(full_request(), {{"apiBaseUrl", kAbsent}, {"fps", kAbsent}}), ""},
      {"apiBaseUrl and fps null", with(full_request(), {{"apiBaseUrl", nullptr}, {"fps", nullptr}}), ""},
      {"extra key of any value", with(full_request(), {{"Gait", 5}, {"zzz", Json::array()}}), ""},
      {"fps as text", with(full_request(), {{"fps", "30"}}), "invalid type: string \"30\", expected f64"},
      {"horseId as a number", with(full_request(), {{"horseId", 12}}), "invalid type: integer `12`, expected a string"},
      {"only horseId, a number", Json{{"horseId", 12}}, "invalid type: integer `12`, expected a string"},
      {"gait null", with(full_request(), {{"gait", nullptr}}), "invalid type: null, expected a string"},
      {"direction and gait absent", with(full_request(), {{"direction", kAbsent}, {"gait", kAbsent}}),
       "missing field `direction`"},
      {"a wrong type and an absent field", with(full_request(), {{"localVideoPath", kAbsent}, {"gait", true}}),
       "invalid type: boolean `true`, expected a string"},
      {"fileName 7 and horseId 5: fileName first in byte order",
       with(full_request(), {{"fileName", 7}, {"horseId", 5}}), "invalid type: integer `7`, expected a string"},
      {"apiBaseUrl a number", with(full_request(), {{"apiBaseUrl", 1.5}}),
       "invalid type: floating point `1.5`, expected a string"},
      {"request null", Json(nullptr), "invalid type: null, expected struct UploadAnalysisVideoRequest"},
      {"request a string", Json("x"), "invalid type: string \"x\", expected struct UploadAnalysisVideoRequest"},
      {"array of eight", Json::parse(R"([null,"/v.mp4","v.mp4","c1","h1","unknown","walk",null])"), ""},
      {"array of seven", Json::parse(R"([null,"/v.mp4","v.mp4","c1","h1","unknown","walk"])"),
       "invalid length 7, expected struct UploadAnalysisVideoRequest with 8 elements"},
      {"array of nine", Json::parse(R"([null,"/v.mp4","v.mp4","c1","h1","unknown","walk",1,2])"),
       "invalid length 9, expected fewer elements in array"},
      {"array with a wrong type", Json::parse(R"([null,"/v.mp4",3])"), "invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = commands::read_value<UploadAnalysisVideoRequest>(c.request);
    if (c.error.empty()) {
      EXPECT_TRUE(read.has_value()) << read.error();
    } else {
      // Must stop the test here: error() may only be called when there is no value, and the next
      // line calls it.
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

TEST(UploadRequest, ValuesReachTheBodyAsGiven) {
  // Reading tests types, not sense: an empty base URL and a negative rate get through, and the
  // integer -2 arrives as the double -2.0. Judging such values is left to the body.
  auto read = commands::read_value<UploadAnalysisVideoRequest>(with(full_request(), {{"apiBaseUrl", ""}, {"fps", -2}}));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->api_base_url, std::optional<std::string>(""));
  EXPECT_EQ(read->fps, std::optional<double>(-2.0));
  EXPECT_EQ(read->local_video_path, "/v.mp4");
  EXPECT_EQ(read->client_upload_id, "c1");
  EXPECT_EQ(read->gait, "walk");
  auto absent = commands::read_value<UploadAnalysisVideoRequest>(
      with(full_request(), {{"apiBaseUrl", nullptr}, {"fps", kAbsent}}));
  ASSERT_TRUE(absent.has_value());
  // Null and absent both end as an empty optional, so the body cannot tell them apart. An empty
  // string stays a value, as checked above.
  EXPECT_FALSE(absent->api_base_url.has_value());
  EXPECT_FALSE(absent->fps.has_value());
  auto array = commands::read_value<UploadAnalysisVideoRequest>(
      Json::parse(R"(["http://b","/p.mp4","f.mp4","c","h","left","trot",25])"));
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->api_base_url, std::optional<std::string>("http://b"));
  EXPECT_EQ(array->horse_id, "h");
  EXPECT_EQ(array->fps, std::optional<double>(25.0));
}

TEST(UploadCommandEntry, AnswersWithTheInvalidArgsFrameOrTheBodysOwnText) {
  // The prefix stands only on failures to read the arguments. An answer without it shows that the
  // request was read and the body ran.
  const std::string frame = "invalid args `request` for command `host_upload_analysis_video`: ";
  struct Case {
    const char* name;
    Json args;
    std::string answer;
  };
  // The cases also pin the order of the body's checks. "/v.mp4" is no chosen file either, yet the
  // cases with an absent or foreign base URL answer with the base URL's text, so that is tested
  // before the path. The "/etc/hostname" case keeps the configured base in order to reach the file
  // check.
  const Case cases[] = {
      {"no key request", Json::object(), frame + "command host_upload_analysis_video missing required key request"},
      {"a present wrong type before a missing field", Json{{"request", Json{{"horseId", 12}}}},
       frame + "invalid type: integer `12`, expected a string"},
      {"missing field", Json{{"request", with(full_request(), {{"gait", kAbsent}})}}, frame + "missing field `gait`"},
      // No token and no stored base URL: the body's text, without the frame.
      {"the body's failure", Json{{"request", with(full_request(), {{"apiBaseUrl", kAbsent}})}},
       "API base URL is not configured"},
      // The page names the file and the base URL: no file of the user's goes out unchosen.
      {"a file the user did not choose", Json{{"request", with(full_request(), {{"localVideoPath", "/etc/hostname"}})}},
       "Input path is not a file the user chose or one in the app's folders"},
      // Nor to a back end other than the configured one.
      {"a base off the configured origins",
       Json{{"request", with(full_request(), {{"apiBaseUrl", "http://127.0.0.1:2/api"}})}},
       "API base URL is not one of the configured back-end origins"},
  };
  auto app = make_app();
  // The foreign base in the last case differs from this one only in its port, 2 against 1, so the
  // port has to count as part of the origin.
  app.core()->context.api_bases = {"http://127.0.0.1:1/api"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = call_and_wait(app, kCommand, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, Json(c.answer));
  }
}

// Only a regular file the policy admits goes out: a FIFO or a device the page
// names would block the upload or never end, and is refused like a missing file.
TEST(UploadCommandEntry, OnlyRegularFilesAreSent) {
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char pattern[] = "/tmp/velmora-upload-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(pattern);
  // Declared before the app, so it is destroyed after it: the app never outlives the folders'
  // settings, and the old values return even when an assertion ends the test early.
  test_support::EnvGuard env;
  env.set("XDG_DATA_HOME", (root / "data").string());
  env.set("XDG_CACHE_HOME", (root / "cache").string());
  std::filesystem::create_directories(root / "data");
  ASSERT_EQ(::mkfifo((root / "data" / "pipe.mp4").c_str(), 0600), 0);
  auto app = make_app();
  app.core()->context.api_bases = {"http://127.0.0.1:1/api"};
  // The two paths outside the app's folders are entered as the user's own picks, so that their
  // refusal has to come from the kind of file and not from their not having been chosen.
  auto picked = std::make_shared<acl::UserPickedPaths>();
  picked->add_file("/dev/zero");
  picked->add_file("/proc/self/fd/0");
  app.manage(picked);
  for (const std::string& path :
       std::vector<std::string>{(root / "data" / "pipe.mp4").string(), std::string("/dev/zero"),
                                std::string("/proc/self/fd/0"), (root / "data" / "none.mp4").string()}) {
    SCOPED_TRACE(path);
    const auto start = std::chrono::steady_clock::now();
    const auto answer =
        call_and_wait(app, kCommand, Json{{"request", with(full_request(), {{"localVideoPath", path}})}});
    // Opening a FIFO for reading blocks until a writer comes, and /dev/zero has no end, so the
    // right text alone is not enough: it must also come promptly, before any attempt to read the
    // content.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(answer.value, Json("Input path is not a file the user chose or one in the app's folders"));
  }
  std::filesystem::remove_all(root);
}

}  // namespace

namespace {

// A page that reloads during an upload sends its queue again: the second call
// for the same clientUploadId waits for the first one's answer instead of a
// second session reading the same file; another id runs beside it.
TEST(UploadCommandEntry, ASecondCallForTheSameUploadJoinsTheOneUnderWay) {
  auth_http_test::TempDir home;
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  velmora_fakes::FakeBackend backend;
  // This one reply has to serve all three session requests counted below. As it says `completed`,
  // the upload ends without sending a block, and the tests need no blob store.
  const std::string sessions = std::string(upload_test::kSessionsPath);
  // The back end holds the session request a while, then reports it complete.
  backend.script("POST", sessions,
                 {{200, R"({"uploadSessionId":"S1","analysisId":"A1","completed":true,"blocks":[]})",
                   "application/json", std::chrono::milliseconds(700)}});
  auto app = make_app();
  // The identifier is repeated in `folder` below. The two must agree, or the video would lie
  // outside the app's own folders and be refused before a session is asked for.
  app.core()->paths = shell::PathResolver{"com.test.joins"};
  app.core()->context.api_bases = {backend.api_base()};
  auto state = app.core()->state->try_get<auth_http::AuthState>();
  ASSERT_TRUE(auth_http::set_auth_tokens_state(*state->tokens, upload_test::valid_token()).has_value());
  const auto folder = home.path() / "com.test.joins" / "offline-data" / "videos";
  std::filesystem::create_directories(folder);
  const std::string video = (folder / "upload_1_a.mp4").string();
  auth_http_test::write_file(video, std::string(5000, 'v'));

  // Only the id differs between calls; the file is the same. Joining therefore has to go by
  // `clientUploadId`, not by path.
  const auto request = [&](const char* id) {
    Json r = full_request();
    r["apiBaseUrl"] = backend.api_base();
    r["localVideoPath"] = video;
    r["clientUploadId"] = id;
    return Json{{"request", r}};
  };
  const auto& table = app::app_command_table();
  auto first = app_test::dispatch(table, app, kCommand, request("upload_1_a"));
  // Makes sure the first call is leading before the others start. They then have the 700 ms for
  // which the reply is held; a repeat sent after that could find the upload ended and open its own
  // session.
  ASSERT_TRUE(backend.wait_for_requests(sessions, 1));
  auto again = app_test::dispatch(table, app, kCommand, request("upload_1_a"));
  auto other = app_test::dispatch(table, app, kCommand, request("upload_2_b"));
  // All three answers are alike, because the other id gets the same scripted reply. They show that
  // a joined call is answered too, but not that it joined; the session requests counted next show
  // that.
  for (const auto* d : {&first, &again, &other}) {
    const auto answer = d->log->wait(std::chrono::seconds(10));
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok) << answer->value.dump();
    EXPECT_EQ(answer->value, Json({{"analysisId", "A1"}, {"status", "in_queue"}}));
  }
  std::vector<std::string> ids;
  for (const auto& r : backend.requests(sessions)) ids.push_back(Json::parse(r.body).at("clientUploadId"));
  // The order is fixed, not luck: the first id's request had arrived before the second id was
  // dispatched. A repeat that failed to join would add a third entry.
  EXPECT_EQ(ids, (std::vector<std::string>{"upload_1_a", "upload_2_b"}));

  // Once it has ended, the same id starts a new upload of its own.
  const auto later = call_and_wait(app, kCommand, request("upload_1_a"));
  EXPECT_TRUE(later.ok);
  // Two from before and one new: a finished upload's answer is not kept for later calls with its
  // id.
  EXPECT_EQ(backend.requests(sessions).size(), 3u);
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
