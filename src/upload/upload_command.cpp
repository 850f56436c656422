#include "upload/upload_command.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

// Coroutines here get no temporaries as arguments inside a co_await: g++ 12
// destroys such temporaries twice. Arguments are named locals instead.

#include "auth_http/api_proxy.hpp"
#include "auth_http/blocking_call.hpp"
#include "auth_http/request_helpers.hpp"
#include "auth_http/token_store.hpp"
#include "shell/unique_fd.hpp"
#include "upload/session_names.hpp"
#include "upload/upload_session.hpp"

// g++ 12 pairs the coroutine frame's class-specific delete with the global
// new (GCC bug 109224) and warns; the frame's own new and delete do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace upload {

namespace {

using shell::Json;

// The video as it was opened once at the start: every later read, the
// size and the blocks alike, goes through this descriptor.
struct OpenedVideo {
  std::shared_ptr<const shell::UniqueFd> fd;
  std::uint64_t size = 0;
  int error = 0;
  std::optional<std::string> refused;  // the policy's text
};

// Only a regular file counts: a FIFO or a device would block or never end.
OpenedVideo open_video(const std::string& path, const std::optional<local_files::Policy>& policy) {
  if (policy) {
    auto file = local_files::open_input(path, *policy);
    if (!file) return {nullptr, 0, 0, std::move(file.error())};
    return {std::make_shared<const shell::UniqueFd>(std::move(file->fd)), file->size, 0, std::nullopt};
  }
  // The C library would read the path only up to the NUL: another file.
  if (shell::text_refusal(path)) return {nullptr, 0, EINVAL, std::nullopt};
  auto fd = shell::open_regular(path);
  if (!fd) return {nullptr, 0, fd.error(), std::nullopt};
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return {nullptr, 0, errno, std::nullopt};
  return {std::make_shared<const shell::UniqueFd>(std::move(*fd)), static_cast<std::uint64_t>(st.st_size), 0,
          std::nullopt};
}

// The video as it is read from disk. The length is fixed up front; a file
// that shrinks meanwhile ends the transfer.
struct VideoStream {
  std::shared_ptr<const shell::UniqueFd> fd;
  std::uint64_t length = 0;
  std::uint64_t position = 0;

  std::size_t read(char* out, std::size_t room) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, length - position));
    if (want == 0) return 0;
    for (;;) {
      const ssize_t n = ::pread(fd->get(), out, want, static_cast<off_t>(position));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return kBodyReaderFailed;
      position += static_cast<std::uint64_t>(n);
      return static_cast<std::size_t>(n);
    }
  }
};

asio::awaitable<UploadResult> upload_direct(const UploadEnv& env, AuthState state, const std::string& api_base_url,
                                            const UploadAnalysisVideoRequest& request, OpenedVideo video) {
  std::optional<std::string> refresh_base = api_base_url;
  TokenResult token = co_await ensure_valid_access_token(env.auth, state, std::move(refresh_base));
  if (!token) co_return std::unexpected(std::move(token.error()));
  const std::string data = direct_upload_data(request);

  // The descriptor opened at the start, read with its own offset: the size
  // is the one measured then, and a file that shrinks meanwhile ends the transfer.
  auto stream = std::make_shared<VideoStream>();
  stream->fd = std::move(video.fd);
  stream->length = video.size;

  auto client = std::make_shared<HttpClient>();
  HttpRequest post;
  post.method = "POST";
  post.url = join_api_url(api_base_url, "/analyses/upload-video");
  add_bearer_auth(post, token->token);
  add_correlation_id(post, next_correlation_id());
  post.merge_headers(add_app_headers(env.auth.app_version));
  post.omit_accept = true;
  post.low_speed = env.limits.direct_low_speed;
  // Two parts: the video as it is read from disk, then its data.
  post.form.push_back(auth_http::FormPart{
      .name = "video",
      .data = {},
      .reader = [stream, cancelled = env.cancelled](
                    char* out, std::size_t room) { return cancelled() ? kBodyReaderFailed : stream->read(out, room); },
      .length = stream->length,
      .file_name = request.file_name,
      .content_type = "video/mp4"});
  post.form.push_back(auth_http::FormPart{
      .name = "data", .data = data, .reader = {}, .length = 0, .file_name = {}, .content_type = {}});
  HttpResult reply =
      co_await async_send(client, std::move(post), auth_http::network_runner(env.auth), {}, asio::use_awaitable);
  if (env.cancelled()) co_return std::unexpected(std::string(kUploadCancelledText));
  if (!reply) co_return std::unexpected(fmt::format("Video upload failed: {}", reply.error()));
  const std::string body = body_text(*reply);
  if (reply->status < 200 || reply->status > 299) {
    co_return std::unexpected(fmt::format("Video upload failed with status {}: {}", reply->status, body));
  }
  if (body.find_first_not_of(" \t\r\n\f\v") == std::string::npos) co_return Json::object();
  auto parsed = shell::parse_json_bounded(body, shell::json_limits::kUploadReply);
  if (parsed) co_return std::move(*parsed);
  if (shell::json_over_limit(parsed.error()))
    co_return std::unexpected("Video upload reply could not be read: " + parsed.error());
  co_return Json{{"message", body}};
}

}  // namespace

std::string direct_upload_data(const UploadAnalysisVideoRequest& request) {
  Json data = Json::object();  // the library keeps keys in byte order
  data["direction"] = request.direction;
  data["fps"] = request.fps && std::isfinite(*request.fps) ? Json(*request.fps) : Json(nullptr);
  data["gait"] = request.gait;
  data["horseId"] = request.horse_id;
  return data.dump(-1, ' ', false, Json::error_handler_t::replace);
}

asio::awaitable<UploadResult> upload_analysis_video(UploadEnv env, AuthState state,
                                                    UploadAnalysisVideoRequest request) {
  auto stored = read_auth_tokens(*state.tokens);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  auto base_url = resolve_api_base_url(request.api_base_url, *stored, env.auth.api_bases);
  if (!base_url) co_return std::unexpected(std::move(base_url.error()));

  std::function<OpenedVideo()> open_job = [path = request.local_video_path, policy = env.files] {
    return open_video(path, policy);
  };
  OpenedVideo file = co_await on_blocking_pool<OpenedVideo>(env.auth.run_blocking, std::move(open_job));
  if (file.refused) co_return std::unexpected(std::move(*file.refused));
  if (file.error != 0) {
    co_return std::unexpected(
        fmt::format("Video file not found at '{}': {}", request.local_video_path, std::strerror(file.error)));
  }
  if (file.size == 0)
    co_return std::unexpected(fmt::format("Video file is empty (0 bytes): {}", request.local_video_path));

  if (env.cancelled()) co_return std::unexpected(std::string(kUploadCancelledText));
  std::shared_ptr<const shell::UniqueFd> blocks = file.fd;
  ResumableResult resumable = co_await upload_video_resumable(env, state, *base_url, request, file.size, blocks);
  if (!resumable) co_return std::unexpected(std::move(resumable.error()));
  if (*resumable) co_return std::move(**resumable);
  co_return co_await upload_direct(env, state, *base_url, request, std::move(file));
}

}  // namespace upload
