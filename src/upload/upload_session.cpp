/*
 * Uploads one video to blob storage block by block, then asks the API to complete the session. One
 * coroutine drives it: it obtains a token, posts a session request, and works through the blocks
 * that the reply marks as missing, hashing each from the shared descriptor before streaming it in
 * a PUT. While one block is being sent, the digest of the next runs on the blocking runner.
 * Progress starts from what the server already holds and grows by whole blocks. Failures return as
 * text, and those from block requests pass through a filter that removes the signed address.
 */
#include "upload/upload_session.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "auth_http/api_proxy.hpp"
#include "auth_http/blocking_call.hpp"
#include "auth_http/request_helpers.hpp"
#include "shell/base64.hpp"
#include "shell/unique_fd.hpp"
#include "shell/url.hpp"
#include "upload/session_names.hpp"
#include "upload/upload_reply.hpp"

// g++ 12 pairs the coroutine frame's class-specific delete with the global
// new (GCC bug 109224) and warns; the frame's own new and delete do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace upload {

namespace {

using shell::Json;

// Memory from curl_easy_escape has to go back through curl_free, since libcurl may use an
// allocator other than the program's.
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

// Copied into a string at once, because a later strerror call may overwrite the buffer it returns.
std::string system_error(int code) { return std::strerror(code); }

// Statuses of a block put that may pass by waiting.
bool retryable_status(long status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

// Blob storage answers these for an expired signed URL, a checksum mismatch or
// a container the back end has since replaced: a fresh session mends them, so
// the wording carries no "status" the page would read as a refusal of the video.
bool refused_by_session(long status) { return status == 400 || status == 403 || status == 404; }

// The signed URL is a credential: no error text may carry it.
std::string without_url(std::string text, std::string_view url) {
  const auto scrub = [&text](std::string_view part) {
    // An empty part matches at every position, so without this return the loop below would insert
    // text forever.
    if (part.empty()) return;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at))
      text.replace(at, part.size(), "<upload URL>");
  };
  // The full address goes first. Were the query replaced first, the address would no longer match
  // and its host and path would stay in the text. The second pass catches replies that quote only
  // the query.
  scrub(url);
  if (const auto q = url.find('?'); q != std::string_view::npos) scrub(url.substr(q + 1));
  return text;
}

// A block's checksum, read from disk in pieces: the block is never held whole.
struct BlockDigest {
  // When set, the checksum is empty and the block must not be sent.
  std::optional<std::string> error;
  std::string checksum;
};

// Upper bound of one read, 1 MiB, and so of the buffer a digest needs whatever the block size.
constexpr std::size_t kReadPiece = 1 << 20;

// Reads with pread at explicit offsets, so the descriptor's file position never moves. This lets
// the digest of the next block run while the body reader of the current one uses the same
// descriptor.
BlockDigest digest_block(int fd, std::uint64_t offset, std::uint64_t index, std::uint64_t size) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr) != 1) {
    return {fmt::format("Failed to read video block {}: the checksum could not be started", index), {}};
  }
  // A 300,000-byte block gets a buffer of just that size; a 5 MiB block is read through a 1 MiB
  // buffer in at least five rounds.
  std::vector<char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(size, kReadPiece)));
  std::uint64_t done = 0;
  while (done < size) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, piece.size()));
    const ssize_t n = ::pread(fd, piece.data(), want, static_cast<off_t>(offset + done));
    // A signal interrupted the read before it delivered anything; `done` is unchanged, so the same
    // range is asked for again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {fmt::format("Failed to read video block {}: {}", index, system_error(errno)), {}};
    // The file ends before the block does. Treating 0 as progress would leave `done` standing
    // still and the loop running forever.
    if (n == 0) return {fmt::format("Failed to read video block {}: early eof", index), {}};
    EVP_DigestUpdate(md.get(), piece.data(), static_cast<std::size_t>(n));
    done += static_cast<std::uint64_t>(n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // MD5 yields 16 raw bytes, and it is these, not a hex text, that are encoded, as Content-MD5
  // requires.
  EVP_DigestFinal_ex(md.get(), digest, &length);
  return {std::nullopt, shell::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), length))};
}

// Binds the emitter, upload id and total once, so the upload loop passes only the byte count and
// whether a retry follows. An unset emitter makes sending a no-op.
class Progress {
 public:
  Progress(const UploadEnv& env, const UploadAnalysisVideoRequest& request, std::uint64_t total)
      : emit_(env.emit), client_upload_id_(request.client_upload_id), total_(total) {}
  // The byte count is a sum of block sizes taken from the server's reply, so it can exceed the
  // file size; it is capped at the total here.
  void send(std::uint64_t uploaded, bool retrying) const {
    if (emit_) emit_(UploadProgress{client_upload_id_, std::min(uploaded, total_), total_, retrying});
  }

 private:
  ProgressEmitter emit_;
  std::string client_upload_id_;
  std::uint64_t total_;
};

// Returns the largest value on overflow. A wrapped sum would show up as a sudden drop in progress,
// whereas the maximum is cut to the total by Progress::send.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

}  // namespace

// Caps the count once more, so a record that was not built by Progress::send keeps the bound too.
Json upload_progress_json(const UploadProgress& p) {
  return Json{{"clientUploadId", p.client_upload_id},
              {"uploadedBytes", std::min(p.uploaded_bytes, p.total_bytes)},
              {"totalBytes", p.total_bytes},
              {"retrying", p.retrying}};
}

// One-shot form for bytes already in memory; it gives the same text as digest_block does for the
// same bytes on disk.
std::string block_checksum(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  return shell::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// For "a b*~" libcurl gives "a%20b%2A~", which the loop turns into "a+b*%7E". An empty result for
// a non-empty value means that libcurl could not escape it.
std::string form_urlencode(std::string_view value) {
  // libcurl's percent-encoding leaves only RFC 3986's unreserved characters;
  // the form serialisation differs in three: a blank is "+", "*" stays and "~"
  // is escaped. (A length of 0 would have libcurl measure the text itself.)
  if (value.empty()) return {};
  std::unique_ptr<char, CurlFree> escaped(
      curl_easy_escape(nullptr, value.data(), static_cast<int>(std::min<std::size_t>(value.size(), INT_MAX))));
  if (!escaped) return {};
  std::string_view rest(escaped.get());
  std::string out;
  out.reserve(rest.size());
  while (!rest.empty()) {
    // A percent sign in the value itself arrives as "%25", so "%20" at this point can only stand
    // for a blank; a literal "%20" comes in as "%2520" and passes through unchanged.
    if (rest.starts_with("%20")) {
      out += '+';
      rest.remove_prefix(3);
    } else if (rest.starts_with("%2A")) {
      out += '*';
      rest.remove_prefix(3);
    } else {
      if (rest.front() == '~')
        out += "%7E";
      else
        out += rest.front();
      rest.remove_prefix(1);
    }
  }
  return out;
}

std::expected<std::string, std::string> block_put_url(std::string_view upload_url, std::string_view block_id) {
  auto url = shell::parse_url(upload_url);
  // The signed URL is a credential: the reader's text, which quotes it, stays out.
  if (!url) return std::unexpected(std::string("the upload URL is not a valid address"));
  // This text quotes only the scheme, which keeps the signed part of the address out of the error.
  if (url->scheme != "https" && url->scheme != "http") {
    return std::unexpected(fmt::format("unsupported URL scheme `{}`", url->scheme));
  }
  if (url->host.empty()) return std::unexpected(std::string("the upload URL names no host"));
  url->fragment.reset();  // never sent
  // Three cases: no query needs "?", an empty one already ends in "?", and a filled one needs "&".
  // With the query "a=1" and the block id "YQ==", the result ends in
  // "?a=1&comp=block&blockid=YQ%3D%3D".
  const char* joint = !url->query ? "?" : url->query->empty() ? "" : "&";
  return fmt::format("{}{}comp=block&blockid={}", url->href(), joint, form_urlencode(block_id));
}

// Counts whole 32 KiB units, rounding down: an 8 MiB block adds 256 times the per-unit allowance,
// and a block under 32 KiB gets the base alone.
std::chrono::milliseconds block_attempt_limit(const UploadLimits& limits, std::uint64_t block_size) {
  return limits.attempt_base + limits.attempt_per_32k * static_cast<std::int64_t>(block_size / 32'768);
}

// Parameters are taken by value so that they live in the coroutine frame across every suspension;
// the lambdas below that capture by reference depend on this.
asio::awaitable<ResumableResult> upload_video_resumable(UploadEnv env, AuthState state, std::string api_base_url,
                                                        UploadAnalysisVideoRequest request, std::uint64_t file_size,
                                                        std::shared_ptr<const shell::UniqueFd> video) {
  // 1. Session request.
  // Arguments of awaited coroutines are named locals: g++ 12 destroys a
  // temporary argument inside a co_await twice.
  std::optional<std::string> refresh_base = api_base_url;
  TokenResult token = co_await ensure_valid_access_token(env.auth, state, std::move(refresh_base));
  if (!token) co_return std::unexpected(std::move(token.error()));

  // Shared by the session request and all block puts. It sets no overall timeout because each
  // request brings its own; a transfer that stays below one byte per second for the stall window
  // is given up.
  auto client = std::make_shared<HttpClient>(
      HttpClientOptions{.connect_timeout = env.limits.session_connect_timeout,
                        .request_timeout = std::nullopt,
                        .low_speed = {.bytes_per_second = 1, .window = env.auth.stall_window}});
  if (!client->usable()) {
    co_return std::unexpected(std::string("Could not create resumable upload: the transfer handle could not be made"));
  }
  HttpRequest session_request;
  session_request.method = "POST";
  session_request.url = join_api_url(api_base_url, "/analyses/upload-sessions");
  session_request.timeout = env.limits.session_request_timeout;
  add_bearer_auth(session_request, token->token);
  add_accept_json(session_request);
  add_correlation_id(session_request, next_correlation_id());
  session_request.merge_headers(add_app_headers(env.auth.app_version));
  session_request.set_json_body(Json{{"clientUploadId", request.client_upload_id},
                                     {"horseId", request.horse_id},
                                     {"direction", request.direction},
                                     {"gait", request.gait},
                                     {"fileName", request.file_name},
                                     {"fileSize", file_size},
                                     {"contentType", "video/mp4"}});
  HttpResult reply = co_await async_send(client, std::move(session_request), auth_http::network_runner(env.auth), {},
                                         asio::use_awaitable);
  if (!reply) co_return std::unexpected(fmt::format("Could not create resumable upload: {}", reply.error()));

  // 2. Reading the session reply.
  const long status = reply->status;
  // Success without a value, not an error: the caller reads it as a back end that has no upload
  // sessions.
  if (status == 404 || status == 405 || status == 501) co_return std::optional<Json>();
  const std::string body = body_text(*reply);
  if (status < 200 || status > 299) {
    co_return std::unexpected(fmt::format("Could not create resumable upload (status {}): {}", status, body));
  }
  auto parsed = parse_direct_upload_session(body);
  if (!parsed) co_return std::unexpected(fmt::format("Invalid resumable upload response: {}", parsed.error()));
  const DirectUploadSession session = std::move(*parsed);
  // Nothing is left to send or complete, so this returns before the checks on size, chunk and URL,
  // which only an unfinished session has to meet.
  if (session.completed) {
    co_return std::optional<Json>(Json{{"analysisId", session.analysis_id}, {"status", "in_queue"}});
  }
  // Block offsets are laid out for the size the session names; with another size they would not
  // cover this file.
  if (session.file_size != file_size) {
    co_return std::unexpected(std::string("The server upload session has a different video size."));
  }
  if (!session.chunk_size_bytes || *session.chunk_size_bytes == 0) {
    co_return std::unexpected(std::string("The server returned an invalid upload chunk size."));
  }
  if (!session.upload_url) co_return std::unexpected(std::string("The server did not return a direct upload URL."));
  const std::uint64_t chunk = *session.chunk_size_bytes;

  // 3. The file as the upload opened it when it began (never again by its
  // path, which may lead elsewhere by now), and first progress.
  std::shared_ptr<const shell::UniqueFd> file = std::move(video);
  if (!file || !*file) co_return std::unexpected(std::string("Failed to open video for resumable upload: no file"));
  const Progress progress(env, request, file_size);
  // A resumed upload starts at the sum of the finished blocks, so three finished blocks of 4 MiB
  // make the first event report 12 MiB.
  std::uint64_t uploaded = 0;
  for (const auto& block : session.blocks)
    if (block.uploaded) uploaded = saturating_add(uploaded, block.size);
  progress.send(uploaded, false);

  // 4. Block loop. Each block's body is streamed from disk while it is sent,
  // and the next block's checksum is computed meanwhile; faults are still
  // reported block by block, in the reply's order.
  std::vector<const DirectUploadBlock*> missing;
  for (const auto& block : session.blocks)
    if (!block.uploaded) missing.push_back(&block);
  // Turns index and chunk size into a file offset and checks that the block fits. With chunk 4 and
  // a file of 10 bytes, index 2 starts at 8: size 2 passes, size 3 fails.
  const auto block_offset = [&](const DirectUploadBlock& block) -> std::expected<std::uint64_t, std::string> {
    std::uint64_t offset = 0;
    if (__builtin_mul_overflow(block.index, chunk, &offset)) {
      return std::unexpected(std::string("Video block offset overflowed."));
    }
    // `offset > file_size` has to be tested before the subtraction, which would otherwise wrap to
    // a huge number and let the block through.
    if (block.size < 1 || block.size > chunk || offset > file_size || block.size > file_size - offset) {
      return std::unexpected(fmt::format("The server returned an invalid video block {}.", block.index));
    }
    return offset;
  };
  const auto start_digest = [&](const DirectUploadBlock& block, std::uint64_t offset) {
    // The job holds its own share of the descriptor and copies of the numbers, so it needs nothing
    // from this frame while it runs.
    std::function<BlockDigest()> job = [file, offset, index = block.index, size = block.size]() {
      return digest_block(file->get(), offset, index, size);
    };
    return BlockingJob<BlockDigest>::start(env.auth.run_blocking, std::move(job));
  };
  // Holds at most one digest, that of the block after the current one.
  std::optional<BlockingJob<BlockDigest>> next_digest;

  for (std::size_t at = 0; at < missing.size(); ++at) {
    const DirectUploadBlock& block = *missing[at];
    const auto offset = block_offset(block);
    if (!offset) co_return std::unexpected(offset.error());
    BlockingJob<BlockDigest> pending = next_digest ? std::move(*next_digest) : start_digest(block, *offset);
    // A moved-from optional still counts as filled, so it has to be emptied by hand.
    next_digest.reset();
    const BlockDigest digest = co_await pending.result();
    if (digest.error) co_return std::unexpected(*digest.error);
    // A bad offset of the next block is passed over here and reported when its turn comes, after
    // the current block has been sent.
    if (at + 1 < missing.size()) {
      if (const auto next_offset = block_offset(*missing[at + 1]))
        next_digest = start_digest(*missing[at + 1], *next_offset);
    }
    const auto limit = block_attempt_limit(env.limits, block.size);

    std::string failure;
    for (int attempt = 1;; ++attempt) {
      // Tested before every attempt, so a stop during the backoff wait takes effect before another
      // request goes out.
      if (env.cancelled()) co_return std::unexpected(std::string(kUploadCancelledText));
      auto url = block_put_url(*session.upload_url, block.block_id);
      if (!url) co_return std::unexpected(fmt::format("Invalid direct upload URL: {}", url.error()));
      HttpRequest put;
      put.method = "PUT";
      // Copied, not moved: the address is needed again below to scrub it from error texts.
      put.url = *url;
      put.timeout = limit;
      put.set_header("x-ms-version", std::string(kBlobApiVersion));
      // Blob storage compares this with the bytes it received and refuses the block if they
      // differ.
      put.set_header("Content-MD5", digest.checksum);
      put.set_header("Content-Type", "application/octet-stream");
      put.body_length = block.size;
      // Set when the file no longer holds the block's bytes: no attempt can mend that.
      auto read_fault = std::make_shared<std::optional<std::string>>();
      // Built anew for each attempt with `sent` at 0, so a retry streams the block from its first
      // byte. The reader moves away with the request, and the shared `read_fault` is how its
      // failure gets back here.
      put.body_reader = [file, read_fault, start = *offset, size = block.size, index = block.index,
                         cancelled = env.cancelled,
                         sent = std::uint64_t{0}](char* out, std::size_t room) mutable -> std::size_t {
        // A stop cuts the block short; blob storage keeps no part of an unfinished block.
        if (cancelled()) {
          *read_fault = std::string(kUploadCancelledText);
          return kBodyReaderFailed;
        }
        // Never reads past the block, even if the file goes on; once everything is sent, `want` is
        // 0 and the return of 0 ends the body.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, size - sent));
        if (want == 0) return 0;
        for (;;) {
          const ssize_t n = ::pread(file->get(), out, want, static_cast<off_t>(start + sent));
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            *read_fault = n == 0 ? fmt::format("Failed to read video block {}: early eof", index)
                                 : fmt::format("Failed to read video block {}: {}", index, system_error(errno));
            return kBodyReaderFailed;
          }
          // A short read is fine: the next call goes on from the advanced position.
          sent += static_cast<std::uint64_t>(n);
          return static_cast<std::size_t>(n);
        }
      };
      HttpResult answer =
          co_await async_send(client, std::move(put), auth_http::network_runner(env.auth), {}, asio::use_awaitable);
      // Has to come before the answer is looked at: a reader that gives up also makes the transfer
      // fail, and that would be retried as if the network were at fault.
      if (*read_fault) co_return std::unexpected(**read_fault);
      if (answer && answer->status >= 200 && answer->status <= 299) {
        // Counted only after a 2xx answer, so a failed attempt never has to be subtracted.
        uploaded = saturating_add(uploaded, block.size);
        progress.send(uploaded, false);
        break;
      }
      if (answer) {
        const std::string text = without_url(body_text(*answer), *url);
        // Leaves without further attempts, since the same URL and checksum would be refused again.
        if (refused_by_session(answer->status)) {
          co_return std::unexpected(fmt::format(
              "Failed to upload video block {}: blob storage refused the block (HTTP {}); the upload will be tried "
              "again with a new upload session: {}",
              block.index, answer->status, text));
        }
        failure = fmt::format("status {}: {}", answer->status, text);
        if (!retryable_status(answer->status)) {
          co_return std::unexpected(fmt::format("Failed to upload video block {}: {}", block.index, failure));
        }
      } else {
        // No answer came at all; such transport faults are retried whatever their cause.
        failure = without_url(answer.error(), *url);
      }
      // Checked before the progress event and the wait, so the last failure neither announces a
      // retry nor delays the error.
      if (attempt == kBlockAttempts) {
        co_return std::unexpected(fmt::format("Failed to upload video block {}: {}", block.index, failure));
      }
      progress.send(uploaded, true);
      // Doubles each time: with a first wait of 1 s, the five waits between six attempts are 1, 2,
      // 4, 8 and 16 s.
      const std::chrono::milliseconds wait = env.limits.backoff_first * (1 << (attempt - 1));
      // A default stop token can never be triggered, so the wait runs its full length and a stop
      // is noticed at the top of the next attempt.
      std::stop_token never;
      co_await env.auth.sleeper->sleep(wait, std::move(never));
    }
  }
  next_digest.reset();
  file.reset();

  // 5. Completion: valid-token access again, so a long upload outlives its token.
  // A stopped upload is never completed: its blocks stay uncommitted.
  if (env.cancelled()) co_return std::unexpected(std::string(kUploadCancelledText));
  ApiCall completion{.api_base_url = api_base_url,
                     .endpoint = fmt::format("/analyses/upload-sessions/{}/complete", session.upload_session_id),
                     .method = "POST",
                     .body = std::nullopt,
                     .requires_auth = true};
  ApiResult completed = co_await send_api_request(env.auth, state, std::move(completion));
  if (!completed) co_return std::unexpected(std::move(completed.error()));
  // A successful call is not enough; its body must also be accepted before the upload counts as
  // finished.
  auto confirmed = confirmed_analysis(std::move(*completed));
  if (!confirmed) co_return std::unexpected(std::move(confirmed.error()));
  co_return std::optional<Json>(std::move(*confirmed));
}

}  // namespace upload
