// Which ffmpeg program to start: a copy beside the executable, then one in the
// resource folder's binaries/, then whatever "ffmpeg" the program search finds.
// Looked up again on every call, so a copy placed or removed takes effect at once.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace video_trim {

inline constexpr std::string_view kFfmpegFileName = "ffmpeg";

// A full path to an existing regular file (a link counts by its target), or
// the bare name "ffmpeg". Never fails.
std::string resolve_ffmpeg_path(const shell::AppHandle& app);

// The same lookup with the two folders given: the running executable's path
// and the resource folder (either may be unknown).
std::string resolve_ffmpeg_path(const std::optional<std::filesystem::path>& executable,
                                const std::optional<std::filesystem::path>& resource_dir);

}  // namespace video_trim
