// The upload command around the resumable upload: the base URL, the file
// checks, and the one multipart request sent when the back end has no upload
// sessions.
#include <gtest/gtest.h>

#include <regex>

#include "host/upload/upload_support.hpp"

namespace {

using namespace upload_test;
using namespace std::string_literals;
using velmora_fakes::Reply;

// Nothing is scripted for the sessions path, so the session request finds no endpoint and the
// command falls back to one POST on the direct path. The fake back end records that POST, and the
// checks below read it back part by part.
TEST(DirectUpload, SendsTheVideoAndItsDataAsTwoParts) {
  World w;
  w.backend.script("POST", std::string(kDirectPath), {{200, "accepted for analysis", "text/plain"}});
  auto request = w.request();
  // Written raw, the quote would close the quoted file name and the CR LF would start a new header
  // line inside the part. The expected name escapes just those characters as %22, %0D and %0A,
  // while the space and the colon stay as they are.
  request.file_name = "ride \"one\"\r\nX-Evil: 1.webm";
  request.fps = std::nullopt;
  const auto result = w.upload(request);
  ASSERT_TRUE(result.has_value()) << result.error();
  // A plain-text success body cannot be handed on as JSON, so it arrives wrapped in an object
  // under "message".
  EXPECT_EQ(*result, (Json{{"message", "accepted for analysis"}}));
  // The direct route reports no progress, unlike the block upload, which starts with an event even
  // at 0 bytes.
  EXPECT_TRUE(w.events().empty());

  const auto sent = w.backend.requests(kDirectPath);
  ASSERT_EQ(sent.size(), 1u);
  const auto& r = sent[0];
  EXPECT_EQ(r.header("Authorization"), "Bearer access-1");
  EXPECT_TRUE(r.header("X-Correlation-ID").starts_with("native-"));
  EXPECT_EQ(r.header("X-App-Version"), "1.4.2");
  EXPECT_EQ(r.header("X-App-Platform"), "linux");
  // The session request does send Accept, with application/json; the direct POST goes out without
  // it.
  EXPECT_FALSE(r.has_header("Accept"));
  EXPECT_TRUE(std::regex_match(r.header("Content-Type"), std::regex("multipart/form-data; boundary=[-0-9A-Za-z]+")));
  // Two parts: "video" with the request's file name escaped and type video/mp4, then "data".
  ASSERT_EQ(r.files.size(), 2u);
  const auto& video = r.files.find("video")->second;
  EXPECT_EQ(video.filename, "ride %22one%22%0D%0AX-Evil: 1.webm");
  EXPECT_EQ(video.content_type, "video/mp4");
  EXPECT_EQ(video.content, w.content);
  const auto& data = r.files.find("data")->second;
  // With neither a file name nor a type, the part is an ordinary form field and not a second file.
  EXPECT_TRUE(data.filename.empty());
  EXPECT_TRUE(data.content_type.empty());
  // This compares text, not parsed JSON, so the key order and the lack of spaces count too. An
  // absent fps is sent as null instead of being left out.
  EXPECT_EQ(data.content, R"({"direction":"unknown","fps":null,"gait":"walk","horseId":"h-42"})");
  // The length is announced up front, not streamed in chunks.
  EXPECT_TRUE(r.has_header("Content-Length"));
  EXPECT_FALSE(r.has_header("Transfer-Encoding"));
}

TEST(DirectUpload, DataCarriesFpsOnlyWhenFinite) {
  commands::UploadAnalysisVideoRequest r{.api_base_url = std::nullopt,
                                         .local_video_path = "/v.mp4",
                                         .file_name = "v.mp4",
                                         .client_upload_id = "c",
                                         .horse_id = "h",
                                         .direction = "left_to_right",
                                         .gait = "trot",
                                         .fps = 30.0};
  EXPECT_EQ(upload::direct_upload_data(r), R"({"direction":"left_to_right","fps":30.0,"gait":"trot","horseId":"h"})");
  // JSON has no way to write infinity, so a value that is not finite must come out as null, the
  // same as no fps at all.
  r.fps = std::numeric_limits<double>::infinity();
  EXPECT_EQ(upload::direct_upload_data(r), R"({"direction":"left_to_right","fps":null,"gait":"trot","horseId":"h"})");
}

// Without a limit of its own, a back end that stops reading would hold the
// page's queue for ever; a stalled transfer is cut off instead.
TEST(DirectUpload, AStalledUploadIsAbortedByTheSpeedLimit) {
  World w;
  // The reply is held back for 20 s, so almost nothing moves and the rate stays under 100,000
  // bytes per second for the whole 1 s window. The 10 s bound below lies between the two, which
  // shows that the limit ended the call and not the late reply.
  w.limits.direct_low_speed = {.bytes_per_second = 100'000, .window = 1s};
  w.backend.script("POST", std::string(kDirectPath), {{.status = 200, .body = "{}", .delay = 20s}});
  const auto started = std::chrono::steady_clock::now();
  const auto result = w.upload();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Video upload failed: ")) << result.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(UploadCommand, FileAndBaseUrlChecksComeFirst) {
  struct Case {
    const char* name;
    std::function<void(World&, commands::UploadAnalysisVideoRequest&)> edit;
    std::string error;
  };
  const Case cases[] = {
      {"blank apiBaseUrl does not fall back to the stored one",
       [](World& w, commands::UploadAnalysisVideoRequest& r) {
         // A usable base URL is stored on purpose: the case still expects the error, so a blank
         // value counts as given and does not mean "use the stored one".
         ASSERT_TRUE(auth_http::set_auth_tokens_state(*w.state.tokens, valid_token(w.backend.api_base())).has_value());
         r.api_base_url = "  ";
       },
       "API base URL is not configured"},
      {"no apiBaseUrl and none stored",
       [](World&, commands::UploadAnalysisVideoRequest& r) { r.api_base_url = std::nullopt; },
       "API base URL is not configured"},
      {"missing file",
       [](World& w, commands::UploadAnalysisVideoRequest& r) {
         r.local_video_path = (w.dir.path() / "gone.mp4").string();
       },
       "Video file not found at '{dir}/gone.mp4': No such file or directory"},
      {"zero-byte file",
       [](World& w, commands::UploadAnalysisVideoRequest&) { auth_http_test::write_file(w.video_path, ""); },
       "Video file is empty (0 bytes): {dir}/queued.mp4"},
      {"a NUL in the path never opens the shorter path",
       [](World& w, commands::UploadAnalysisVideoRequest& r) {
         // A C-style open stops at the NUL and would find queued.mp4, which exists. The expected
         // text carries the same NUL, which is why it is a std::string literal with the s suffix;
         // as a plain C string it would end there.
         r.local_video_path = w.video_path + std::string(1, '\0') + ".x";
       },
       "Video file not found at '{dir}/queued.mp4\0.x': Invalid argument"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    // Sessions are served so that a request slipping past the checks would be answered and
    // recorded, which gives the empty request list below its meaning.
    w.serve_sessions();
    auto request = w.request();
    c.edit(w, request);
    const auto result = w.upload(request);
    ASSERT_FALSE(result.has_value());
    std::string expected = std::regex_replace(c.error, std::regex("\\{dir\\}"), w.dir.path().string());
    EXPECT_EQ(result.error(), expected);
    EXPECT_TRUE(w.backend.requests(kSessionsPath).empty());
  }
}

TEST(UploadCommand, UsesTheStoredBaseUrlWhenTheRequestHasNone) {
  World w;
  w.serve_sessions();
  // The stored URL ends in a slash here; the request must still arrive under the exact sessions
  // path, without a doubled slash.
  ASSERT_TRUE(auth_http::set_auth_tokens_state(*w.state.tokens, valid_token(w.backend.api_base() + "/")).has_value());
  auto request = w.request();
  request.api_base_url = std::nullopt;
  ASSERT_TRUE(w.upload(request).has_value());
  EXPECT_EQ(w.backend.requests(kSessionsPath).size(), 1u);
}

}  // namespace
