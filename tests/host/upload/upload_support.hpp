// The world one upload runs in for these suites: a video file in a temporary
// folder, the fake back end and the fake blob store on loopback, a token that
// stays valid, recorded progress events and back-off waits that end at once.
#pragma once
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "auth_http/jwt_claims.hpp"
#include "auth_http/token_store.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_blob_store.hpp"
#include "host/auth_http/test_support.hpp"
#include "upload/upload_command.hpp"

namespace upload_test {

using shell::Json;
using namespace std::chrono_literals;

inline constexpr std::string_view kSessionsPath = "/api/analyses/upload-sessions";
inline constexpr std::string_view kDirectPath = "/api/analyses/upload-video";
inline const std::string kSignedQuery = "sv=2023-11-03&sr=b&sig=a%2Bb%3D";

// Waits end at once; each one asked for is kept.
class InstantSleeper final : public auth_http::Sleeper {
 public:
  asio::awaitable<bool> sleep(std::chrono::milliseconds duration, std::stop_token) override {
    std::lock_guard lock(mutex_);
    slept_.push_back(duration);
    co_return true;
  }
  std::vector<std::chrono::milliseconds> slept() const {
    std::lock_guard lock(mutex_);
    return slept_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> slept_;
};

struct Event {
  std::uint64_t uploaded;
  bool retrying;
  bool operator==(const Event&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Event& e) {
  return out << "{" << e.uploaded << (e.retrying ? ", retrying}" : "}");
}

// Bytes that differ from block to block, so a block put at the wrong offset shows.
inline std::string video_bytes(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 1000) & 0xFF);
  return out;
}

inline std::string block_id(std::size_t index) {
  // Base64 of "block-000N": the shape blob storage expects, all ids one length.
  static const char* kIds[] = {"YmxvY2stMDAwMA==", "YmxvY2stMDAwMQ==", "YmxvY2stMDAwMg==", "YmxvY2stMDAwMw==",
                               "YmxvY2stMDAwNA==", "YmxvY2stMDAwNQ==", "YmxvY2stMDAwNg==", "YmxvY2stMDAwNw=="};
  return index < std::size(kIds) ? kIds[index] : "YmxvY2st" + std::to_string(index);
}

// A stored pair whose access token stays valid for an hour.
inline auth_http::AuthTokenData valid_token(std::optional<std::string> api_base_url = std::nullopt) {
  return {.token = "access-1",
          .refresh_token = "refresh-1",
          .expires_at = auth_http::unix_time_ms() + 3'600'000,
          .user_id = std::nullopt,
          .email = std::nullopt,
          .api_base_url = std::move(api_base_url)};
}

// What the page's queue sends for one of its videos.
inline commands::UploadAnalysisVideoRequest upload_request(std::string api_base, std::string path) {
  return {.api_base_url = std::move(api_base),
          .local_video_path = std::move(path),
          .file_name = "analysis.mp4",
          .client_upload_id = "upload_1700000000000_abc1234",
          .horse_id = "h-42",
          .direction = "unknown",
          .gait = "walk",
          .fps = 29.97};
}

struct World {
  auth_http_test::TempDir dir;
  velmora_fakes::FakeBackend backend;
  velmora_fakes::FakeBlobStore blobs;
  std::string video_path = (dir.path() / "queued.mp4").string();
  std::string content;
  std::uint64_t chunk = 1000;
  std::vector<std::string> ids;
  std::string upload_url = blobs.url("/videos/analysis-1.mp4?" + kSignedQuery);
  auth_http::AuthState state;
  std::shared_ptr<InstantSleeper> sleeper = std::make_shared<InstantSleeper>();
  mutable std::mutex events_mutex;
  std::vector<Event> event_log;
  std::vector<upload::UploadProgress> raw_events;
  upload::UploadLimits limits;
  // When set, the upload's stop question (the video is being deleted).
  std::function<bool()> cancelled;
  // Last, so its jobs are joined while the fakes they talk to still stand.
  auth_http_test::JobThreads jobs;

  explicit World(std::size_t size = 2500, std::uint64_t chunk_size = 1000)
      : content(video_bytes(size)), chunk(chunk_size) {
    auth_http_test::write_file(video_path, content);
    for (std::uint64_t i = 0; i * chunk < size; ++i) ids.push_back(block_id(i));
    EXPECT_TRUE(auth_http::set_auth_tokens_state(*state.tokens, valid_token()).has_value());
    limits.attempt_base = 2s;
    limits.attempt_per_32k = 0ms;
  }

  // The back end's view: every block of the file, marked uploaded when the
  // blob store holds it.
  Json session(bool completed = false) const {
    Json blocks = Json::array();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const std::uint64_t size = std::min<std::uint64_t>(chunk, content.size() - i * chunk);
      blocks.push_back({{"index", i}, {"blockId", ids[i]}, {"size", size}, {"uploaded", blobs.holds(ids[i])}});
    }
    return Json{{"uploadSessionId", "S1"}, {"analysisId", "A1"},      {"completed", completed},
                {"uploadUrl", upload_url}, {"chunkSizeBytes", chunk}, {"fileSize", content.size()},
                {"blocks", blocks}};
  }
  // Session requests answered from the blob store's state; completion answered.
  void serve_sessions() {
    backend.handle("POST", std::string(kSessionsPath), [this](const velmora_fakes::RecordedRequest&) {
      return velmora_fakes::Reply{201, session().dump()};
    });
    backend.script("POST", std::string(kSessionsPath) + "/S1/complete",
                   {{200, R"({"analysisId":"A1","status":"in_queue","queued":true})"}});
  }
  std::string joined_blocks() const {
    std::string out;
    for (const auto& id : ids) out += blobs.block(id);
    return out;
  }

  upload::UploadEnv env() {
    upload::UploadEnv e;
    e.auth.app_version = "1.4.2";
    e.auth.sleeper = sleeper;
    e.auth.run_blocking = jobs.runner();
    e.auth.api_bases = {backend.api_base()};
    e.emit = [this](const upload::UploadProgress& p) {
      std::lock_guard lock(events_mutex);
      event_log.push_back({p.uploaded_bytes, p.retrying});
      raw_events.push_back(p);
    };
    e.limits = limits;
    if (cancelled) e.cancelled = cancelled;
    return e;
  }

  commands::UploadAnalysisVideoRequest request() const { return upload_request(backend.api_base(), video_path); }

  upload::UploadResult upload(std::optional<commands::UploadAnalysisVideoRequest> r = std::nullopt) {
    asio::io_context io;
    auto result =
        asio::co_spawn(io, upload::upload_analysis_video(env(), state, r.value_or(request())), asio::use_future);
    io.run();
    return result.get();
  }

  std::vector<Event> events() const {
    std::lock_guard lock(events_mutex);
    return event_log;
  }
};

}  // namespace upload_test
