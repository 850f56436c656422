// Frame extraction of a 20 s 1080p clip from a loopback server (the command as
// the page calls it: download, then ffmpeg) against the same ffmpeg command on
// the local file alone, pairs alternated. The download overlaps nothing the user
// waits for twice, so the aim is extraction <= 1.10 x ffmpeg alone.
//
//   build/bench_frames_extraction [pairs=5]
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "benchkit.hpp"
#include "host/support/clips.hpp"
#include "pose_frames/download.hpp"
#include "pose_frames/frame_cache.hpp"
#include "video_trim/subprocess.hpp"

namespace {

namespace fs = std::filesystem;

// Holds the clip on disk for the baseline and the same bytes in memory for the loopback server, so
// both sides work on one video. The route handler captures this, so the object has to stay at one
// address while the server runs.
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
    // Stays empty when the clip could not be made or opened; main tests for that before it times
    // anything.
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    server.Get("/clip.mp4",
               [this](const httplib::Request&, httplib::Response& res) { res.set_content(bytes, "video/mp4"); });
    // Binding happens before the thread starts, so the port is known here and url() can be built
    // from it.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Fixture() {
    // listen_after_bind returns only once the server is stopped, so joining first would wait
    // forever.
    server.stop();
    thread.join();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/clip.mp4"; }
};

// Built on first use and destroyed at normal exit. benchkit::fail leaves through std::exit, which
// also runs the destructor, so a failed bench still removes its directory.
Fixture& fixture() {
  static Fixture f;
  return f;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A directory that cannot be opened counts as zero files.
std::size_t files_in(const fs::path& dir) {
  std::error_code ec;
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir, ec)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 5;
  auto& f = fixture();
  if (f.bytes.empty()) benchkit::fail("fixture", "the test clip was not made");
  pose_frames::FramesEnv env;
  env.app_data_dir = [&] { return std::expected<fs::path, std::string>(f.dir / "data"); };
  env.find_ffmpeg = [] { return std::string("ffmpeg"); };
  env.video_origins = {f.url()};
  const fs::path out = f.dir / "alone";
  const auto results = benchkit::alternate(
      pairs,
      [&]() -> benchkit::Run {
        // Whatever an earlier pair left in the app data directory goes before the clock starts, so
        // it cannot shorten this run.
        fs::remove_all(f.dir / "data");
        const auto t = std::chrono::steady_clock::now();
        auto r = pose_frames::extract_video_frames(env, f.url(), "bench");
        if (!r) return std::unexpected(r.error());
        return seconds_since(t);
      },
      [&]() -> benchkit::Run {
        // Frames of the previous pair would otherwise be counted as this run's output.
        fs::remove_all(out);
        fs::create_directories(out);
        std::vector<std::string> args = {"-hide_banner",
                                         "-loglevel",
                                         "error",
                                         "-y",
                                         "-i",
                                         f.clip.string(),
                                         "-vsync",
                                         "0",
                                         "-q:v",
                                         "3",
                                         (out / "%06d.jpg").string()};
        const auto t = std::chrono::steady_clock::now();
        auto r = video_trim::run_capture("ffmpeg", args);
        // The time is taken before the files are counted, so the directory walk is not charged to
        // ffmpeg.
        const double s = seconds_since(t);
        // The frame count decides whether the run succeeded: 20 s at 30 frames a second gives 600.
        if (files_in(out) != 600)
          return std::unexpected("ffmpeg alone wrote " + std::to_string(files_in(out)) + " frames");
        (void)r;
        return s;
      });
  // The median pair is judged: 2.1 s against 2.0 s is 1.05 and meets the goal. The verdict is only
  // printed; the exit code stays 0.
  benchkit::report("frame extraction vs ffmpeg alone", benchkit::ratios(results), {.limit = 1.10});
  return 0;
}
