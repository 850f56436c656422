// The analysis upload against loopback fakes of the back end and blob storage,
// side by side with the `curl` program putting the same 4 MiB blocks (same
// headers, one connection) to the same fake: throughput of each, and how far
// the uploading process's resident memory grows (it should stay under two
// blocks: the host holds one block at a time).
//
// Pairs alternate (app first, then curl first); the ratio is the share of
// curl's throughput (with the same MD5 work) the app reaches, aim >= 0.95.
//
//   scripts/isolated build/bench_upload_throughput [megabytes=200] [pairs=5]
//
// The fakes run in a child process of their own, so their copies of the
// blocks never count towards the measured memory.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "auth_http/jwt_claims.hpp"
#include "auth_http/token_store.hpp"
#include "benchkit.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_blob_store.hpp"
#include "shell/base64.hpp"
#include "upload/upload_command.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using shell::Json;
constexpr std::uint64_t kChunk = 4 * 1024 * 1024;

std::uint64_t rss_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::string block_id(std::uint64_t i) {
  char text[16];
  std::snprintf(text, sizeof text, "blk-%08llu", static_cast<unsigned long long>(i));
  return shell::base64_encode(text);
}

// The fakes' process: serves sessions for a file of `size` bytes until killed.
[[noreturn]] void serve_fakes(int report_fd, std::uint64_t size) {
  velmora_fakes::FakeBackend backend;
  velmora_fakes::FakeBlobStore blobs;
  const std::string upload_url = blobs.url("/videos/bench.mp4?sv=2023-11-03&sr=b&sig=bench%2Bsig%3D");
  backend.handle("POST", "/api/analyses/upload-sessions", [&](const velmora_fakes::RecordedRequest& r) {
    const std::uint64_t file_size = Json::parse(r.body)["fileSize"].get<std::uint64_t>();
    Json blocks = Json::array();
    for (std::uint64_t i = 0; i * kChunk < file_size; ++i) {
      blocks.push_back({{"index", i},
                        {"blockId", block_id(i) + "-" + std::to_string(file_size)},
                        {"size", std::min(kChunk, file_size - i * kChunk)},
                        {"uploaded", false}});
    }
    return velmora_fakes::Reply{201, Json{{"uploadSessionId", "S" + std::to_string(file_size)},
                                          {"analysisId", "A1"},
                                          {"completed", false},
                                          {"uploadUrl", upload_url},
                                          {"chunkSizeBytes", kChunk},
                                          {"fileSize", file_size},
                                          {"blocks", blocks}}
                                         .dump()};
  });
  backend.handle("POST", "/api/analyses/upload-sessions/S" + std::to_string(size) + "/complete",
                 [](const velmora_fakes::RecordedRequest&) {
                   return velmora_fakes::Reply{200, R"({"analysisId":"A1"})"};
                 });
  backend.handle("POST", "/api/analyses/upload-sessions/S" + std::to_string(kChunk) + "/complete",
                 [](const velmora_fakes::RecordedRequest&) {
                   return velmora_fakes::Reply{200, R"({"analysisId":"A0"})"};
                 });
  const std::string line = backend.api_base() + " " + blobs.origin() + "\n";
  (void)!::write(report_fd, line.data(), line.size());
  ::close(report_fd);
  for (;;) ::pause();
}

void write_video(const std::filesystem::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937_64 random(7);
  std::vector<std::uint64_t> chunk(1 << 17);
  for (std::uint64_t written = 0; written < size;) {
    for (auto& v : chunk) v = random();
    const std::uint64_t n = std::min<std::uint64_t>(size - written, chunk.size() * 8);
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
    written += n;
  }
}

struct AppRun {
  double seconds = 0;
  std::uint64_t rss_growth = 0;
  bool ok = false;
  std::string error;
};

AppRun run_app(const std::string& api_base, const std::string& path) {
  auth_http::AuthState state;
  (void)auth_http::set_auth_tokens_state(*state.tokens,
                                         auth_http::AuthTokenData{.token = "bench",
                                                                  .refresh_token = "r",
                                                                  .expires_at = auth_http::unix_time_ms() + 3'600'000,
                                                                  .user_id = std::nullopt,
                                                                  .email = std::nullopt,
                                                                  .api_base_url = std::nullopt});
  upload::UploadEnv env;
  env.auth.app_version = "1.4.2";
  env.auth.api_bases = {api_base};  // the fake's own address stands for the profile's configured back end
  asio::thread_pool blocking(2);
  env.auth.run_blocking = [&blocking](std::function<void()> job) { asio::post(blocking, std::move(job)); };
  commands::UploadAnalysisVideoRequest request{.api_base_url = api_base,
                                               .local_video_path = path,
                                               .file_name = "bench.mp4",
                                               .client_upload_id = "upload_bench",
                                               .horse_id = "h",
                                               .direction = "unknown",
                                               .gait = "walk",
                                               .fps = std::nullopt};
  const std::uint64_t before = rss_bytes();
  std::atomic<bool> running{true};
  std::atomic<std::uint64_t> peak{before};
  std::thread sampler([&] {
    while (running) {
      peak = std::max<std::uint64_t>(peak, rss_bytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto start = Clock::now();
  asio::io_context io;
  auto done = asio::co_spawn(io, upload::upload_analysis_video(env, state, request), asio::use_future);
  io.run();
  const auto result = done.get();
  AppRun run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  running = false;
  sampler.join();
  run.rss_growth = std::max<std::uint64_t>(peak, rss_bytes()) - before;
  run.ok = result.has_value();
  if (!run.ok) run.error = result.error();
  return run;
}

// Splits the file into its blocks and PUTs them with one curl process (one
// connection, the same three headers); the splitting is not timed.
// The MD5 of every block (the app computes it while it reads) is timed as part
// of the baseline: reading the file once more and hashing each block.
benchkit::Run run_curl(const std::string& blob_origin, const std::filesystem::path& path, std::uint64_t size,
                       const std::filesystem::path& dir) {
  const auto md5_start = Clock::now();
  {
    std::ifstream again(path, std::ios::binary);
    std::string block;
    for (std::uint64_t i = 0; i * kChunk < size; ++i) {
      block.resize(std::min(kChunk, size - i * kChunk));
      again.read(block.data(), static_cast<std::streamsize>(block.size()));
      if (velmora_fakes::md5_base64(block).empty()) return std::unexpected("MD5 failed");
    }
  }
  const double md5_seconds = std::chrono::duration<double>(Clock::now() - md5_start).count();
  std::ifstream in(path, std::ios::binary);
  std::ofstream config(dir / "curl.cfg");
  std::string buffer;
  for (std::uint64_t i = 0; i * kChunk < size; ++i) {
    buffer.resize(std::min(kChunk, size - i * kChunk));
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto block_file = dir / ("block-" + std::to_string(i));
    std::ofstream(block_file, std::ios::binary).write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (i > 0) config << "next\n";
    std::string id = block_id(i) + "-curl";
    std::string encoded;
    for (char c : id) encoded += (c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c));
    config << "url = \"" << blob_origin
           << "/videos/bench.mp4?sv=2023-11-03&sr=b&sig=bench%2Bsig%3D&comp=block&blockid=" << encoded << "\"\n"
           << "upload-file = \"" << block_file.string() << "\"\n"
           << "header = \"x-ms-version: 2023-11-03\"\n"
           << "header = \"Content-MD5: " << velmora_fakes::md5_base64(buffer) << "\"\n"
           << "header = \"Content-Type: application/octet-stream\"\n"
           << "header = \"Expect:\"\n"
           << "silent\nshow-error\nfail\noutput = \"/dev/null\"\n";
  }
  config.close();
  const std::string command = "curl -K " + (dir / "curl.cfg").string();
  const auto start = Clock::now();
  const int rc = std::system(command.c_str());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (rc != 0) return std::unexpected("curl failed: " + std::to_string(rc));
  return seconds + md5_seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  const int pairs = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::uint64_t size = megabytes * 1000 * 1000;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return 1;
  const pid_t fakes = ::fork();
  if (fakes == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a bench that fails and exits takes its fakes with it
    ::close(pipe_fds[0]);
    serve_fakes(pipe_fds[1], size);
  }
  ::close(pipe_fds[1]);
  char line[512] = {};
  std::size_t got = 0;
  while (got < sizeof line - 1) {
    const ssize_t n = ::read(pipe_fds[0], line + got, sizeof line - 1 - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (std::string_view(line, got).find('\n') != std::string_view::npos) break;
  }
  std::string api_base, blob_origin;
  {
    std::string text(line, got);
    const auto space = text.find(' ');
    api_base = text.substr(0, space);
    blob_origin = text.substr(space + 1, text.find('\n') - space - 1);
  }

  const auto dir = std::filesystem::temp_directory_path() / ("velmora-upload-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto warm = dir / "warm.mp4";
  const auto video = dir / "video.mp4";
  write_video(warm, kChunk);
  write_video(video, size);

  const AppRun warm_up = run_app(api_base, warm.string());  // libraries and pools set up once
  if (!warm_up.ok) benchkit::fail("app warm-up upload", warm_up.error);
  std::uint64_t growth = 0;
  const auto results = benchkit::alternate(
      pairs,
      [&]() -> benchkit::Run {
        const AppRun app = run_app(api_base, video.string());
        if (!app.ok) return std::unexpected(app.error);
        growth = std::max(growth, app.rss_growth);
        return app.seconds;
      },
      [&]() -> benchkit::Run { return run_curl(blob_origin, video, size, dir); });

  std::printf(
      "file: %.0f MB in %llu blocks of 4 MiB; app resident memory growth at most %.2f MiB (%.2f blocks; "
      "limit 2 blocks)\n",
      static_cast<double>(size) / 1e6, static_cast<unsigned long long>((size + kChunk - 1) / kChunk),
      static_cast<double>(growth) / (1024.0 * 1024.0), static_cast<double>(growth) / static_cast<double>(kChunk));
  // A rate: the share of curl's (with the MD5 work) the app reaches, baseline time / app time.
  benchkit::report("upload throughput vs curl + MD5", benchkit::ratios(results, true),
                   {.limit = 0.95, .at_least = true});

  ::kill(fakes, SIGKILL);
  ::waitpid(fakes, nullptr, 0);
  std::filesystem::remove_all(dir);
  return 0;
}
