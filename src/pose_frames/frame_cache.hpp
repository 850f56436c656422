// The pose-frames cache: one folder per key under the app data folder, filled
// with every frame of a downloaded video as numbered JPEGs and a manifest
// written last, so only a complete folder is ever served again.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pose_frames/download.hpp"

namespace pose_frames {

inline constexpr std::string_view kCacheFolder = "pose-frames";
inline constexpr std::string_view kManifestName = "frames.json";
inline constexpr std::string_view kVideoName = "video.mp4";
// A folder of another key older than this goes when some extraction misses.
inline constexpr std::chrono::seconds kPruneAge{604'800};

struct ExtractedFrames {
  std::filesystem::path dir;
  std::uint32_t count = 0;
};

// What an extraction reports while it runs: the download's bytes, then the
// frames ffmpeg has written.
struct FramesProgress {
  std::string key;
  std::string phase;  // "downloading" or "extracting"
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;  // the announced length while downloading
};

struct FramesEnv {
  std::function<std::expected<std::filesystem::path, std::string>()> app_data_dir;
  std::function<std::string()> find_ffmpeg;
  std::function<void(const FramesProgress&)> on_progress;  // may be empty
  DownloadLimits download;
  // Where a video may be fetched from: the back end's and its video storage's
  // origins (build settings).
  std::vector<std::string> video_origins;
  // A video that ffmpeg cannot finish in this time is a failed extraction.
  std::chrono::milliseconds ffmpeg_limit{std::chrono::minutes(30)};
};

// Letters, digits, "-" and "_", at least one.
bool valid_key(std::string_view key);

// The manifest's count when the folder is complete; nothing for any other content.
std::optional<std::uint32_t> read_manifest(const std::filesystem::path& manifest);

// Removes the other keys' folders last written more than kPruneAge ago. Never fails.
void prune_pose_frame_cache(const std::filesystem::path& root, std::string_view key,
                            std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

// The arguments of the extraction: the video as the child's descriptor 3
// (the input guard), every frame into `folder` as %06d.jpg, progress on stdout.
std::vector<std::string> jpeg_extraction_arguments(const std::filesystem::path& folder);

// ffmpeg writes every decoded frame of `video` into `folder` as %06d.jpg; the
// number of JPEGs, or the failure text. `video` is opened without following
// any link (a path with none). The video goes after a successful run.
std::expected<std::uint32_t, std::string> extract_jpeg_frames(const std::string& ffmpeg,
                                                              const std::filesystem::path& video,
                                                              const std::filesystem::path& folder,
                                                              std::chrono::milliseconds limit,
                                                              const std::function<void(std::uint64_t)>& on_frames);

// The whole command: cache check, prune, clear, download, extract, manifest.
// Blocks; two calls with one key run one after the other.
std::expected<ExtractedFrames, std::string> extract_video_frames(const FramesEnv& env, const std::string& url,
                                                                 const std::string& key);

}  // namespace pose_frames
