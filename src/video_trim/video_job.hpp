// What the video commands share: where ffmpeg and the allowed folders come
// from, a stamp for temporary names, and the rule that ffmpeg writes to a
// partial file that replaces the output only after a successful run.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "local_files/policy.hpp"
#include "shell/app.hpp"
#include "video_trim/subprocess.hpp"

namespace video_trim {

struct VideoToolEnv {
  std::function<std::string()> find_ffmpeg;  // asked once per call, after the argument checks
  local_files::Policy paths;
  // Where the jobs' private folders are made (private_folder.hpp): never a
  // folder the page reaches.
  std::filesystem::path private_base;

  static VideoToolEnv for_app(const shell::AppHandle& app);
};

// Milliseconds since the epoch (0 before 1970), but never the same value twice
// in this process, so two calls in one millisecond do not share temporary files.
std::uint64_t unique_stamp();

// Beside `output`, hidden and marked partial; the extension stays last so
// ffmpeg still picks the container from it.
std::filesystem::path partial_output_path(const std::filesystem::path& output, std::uint64_t stamp);

// Runs ffmpeg with `args`, which write to `partial`, then renames the partial
// file onto `output` (replacing an old one). On any failure the partial file is
// removed and an old output stays as it was.
std::expected<void, std::string> run_ffmpeg_into_place(std::string_view ffmpeg, std::span<const std::string> args,
                                                       const std::filesystem::path& partial,
                                                       const std::filesystem::path& output,
                                                       const SpawnOptions& options = {});

// Deletes a file if it is there; a failure is ignored.
void remove_quietly(const std::filesystem::path& path);

}  // namespace video_trim
