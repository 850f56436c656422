/*
 * Supplies the environment, temporary names and final rename that the video jobs build on. A job
 * takes a stamp, derives a partial path beside its output and lets ffmpeg write there. The partial
 * file then either takes the output's name or is deleted. The last stamp is the only state shared
 * between calls.
 */
#include "video_trim/video_job.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <system_error>

#include "video_trim/ffmpeg_locator.hpp"
#include "video_trim/ffmpeg_runner.hpp"

namespace video_trim {
namespace fs = std::filesystem;

VideoToolEnv VideoToolEnv::for_app(const shell::AppHandle& app) {
  // The local data folder: the page's scopes reach only its log folder.
  auto local = app.path().app_local_data_dir();
  fs::path base;
  if (local && !local->empty()) {
    base = *local / "work";
  } else {
    // Without a local data folder the work goes under the temp folder, or /tmp if that lookup
    // fails; the user id keeps different users' folders apart.
    std::error_code ec;
    auto tmp = fs::temp_directory_path(ec);
    base = (ec ? fs::path("/tmp") : tmp) / fmt::format("velmora-work-{}", static_cast<unsigned>(::geteuid()));
  }
  return {[app] { return resolve_ffmpeg_path(app); }, local_files::Policy::for_app(app), std::move(base)};
}

std::uint64_t unique_stamp() {
  static std::atomic<std::uint64_t> last{0};
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  std::uint64_t now = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
  std::uint64_t seen = last.load();
  std::uint64_t next = 0;
  // A failed exchange reloads `seen`, so the next value is worked out again. With 1000 stored and
  // a clock at 1000 or earlier, the result is 1001.
  do {
    next = now > seen ? now : seen + 1;
  } while (!last.compare_exchange_weak(seen, next));
  return next;
}

fs::path partial_output_path(const fs::path& output, std::uint64_t stamp) {
  // Staying in the output's folder lets the later rename work within one directory: "/v/out.mp4"
  // with stamp 5 gives "/v/.partial_5_out.mp4".
  return output.parent_path() / fmt::format(".partial_{}_{}", stamp, output.filename().string());
}

std::expected<void, std::string> run_ffmpeg_into_place(std::string_view ffmpeg, std::span<const std::string> args,
                                                       const fs::path& partial, const fs::path& output,
                                                       const SpawnOptions& options) {
  auto run = run_ffmpeg(ffmpeg, args, options);
  std::error_code ec;
  if (run) fs::rename(partial, output, ec);
  if (run && !ec) return {};
  // Reached when either the run or the rename failed; `ec` still holds the rename's error for the
  // message below.
  remove_quietly(partial);
  if (!run) return run;
  return std::unexpected("Could not move the finished video into place: " + ec.message());
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace video_trim
