// Frame extraction of a 20 s 1080p clip from a loopback server, next to its two
// parts run alone: the same ffmpeg command on the local file, and curl's
// download of the same address. Aims: extraction <= 1.1 x (download + ffmpeg
// alone), our download >= 90 % of curl's rate.
//
//   build/bench_frames_extraction
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/support/clips.hpp"
#include "pose_frames/download.hpp"
#include "pose_frames/frame_cache.hpp"
#include "video_trim/subprocess.hpp"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  fs::path dir;
  fs::path clip;
  std::string bytes;
  httplib::Server server;
  std::thread thread;
  int port = 0;

  Fixture() {
    dir = fs::temp_directory_path() / ("velmora-bench-frames-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    clip = dir / "clip.mp4";
    (void)test_clips::make_test_card(clip.string(),
                                     {.seconds = 20, .size = "1920x1080", .fps = 30, .preset = "veryfast"});
    std::ifstream in(clip, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    server.Get("/clip.mp4", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(bytes, "video/mp4");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Fixture() {
    server.stop();
    thread.join();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/clip.mp4"; }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ExtractCommand(benchmark::State& state) {
  auto& f = fixture();
  pose_frames::FramesEnv env;
  env.app_data_dir = [&] { return std::expected<fs::path, std::string>(f.dir / "data"); };
  env.find_ffmpeg = [] { return std::string("ffmpeg"); };
  env.video_origins = {f.url()};
  for (auto _ : state) {
    fs::remove_all(f.dir / "data");
    auto r = pose_frames::extract_video_frames(env, f.url(), "bench");
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
}

void BM_FfmpegAlone(benchmark::State& state) {
  auto& f = fixture();
  const fs::path out = f.dir / "alone";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out);
    state.ResumeTiming();
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y", "-i", f.clip.string(), "-vsync", "0",
                                     "-q:v", "3", (out / "%06d.jpg").string()};
    video_trim::run_capture("ffmpeg", args);
  }
}

void BM_DownloadOurs(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto r = pose_frames::download_to_file(f.url(), {f.url()}, f.dir / "ours.mp4", {}, {});
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
}

void BM_DownloadCurl(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    std::vector<std::string> args = {"-s", "-o", (f.dir / "curl.mp4").string(), f.url()};
    video_trim::run_capture("curl", args);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
}

BENCHMARK(BM_ExtractCommand)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FfmpegAlone)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DownloadOurs)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_DownloadCurl)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
