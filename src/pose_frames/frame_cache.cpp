/*
 * Turns a video address into a folder of numbered JPEG frames, kept under a key so that a later
 * call can reuse it. A call takes the key's lock and looks for a manifest; if a usable one is
 * there, its count is the answer and nothing is fetched. Otherwise old folders are pruned, this
 * key's folder is emptied and made anew, the video is downloaded and ffmpeg writes the frames. The
 * manifest is written last, so its presence marks a complete folder, and a run that failed earlier
 * is cleared by the next call.
 */
#include "pose_frames/frame_cache.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "auth_http/origin.hpp"
#include "shell/json.hpp"
#include "shell/panic.hpp"
#include "shell/path_rules.hpp"
#include "shell/posix_io.hpp"
#include "shell/text.hpp"
#include "shell/unique_fd.hpp"
#include "video_trim/input_guard.hpp"
#include "video_trim/subprocess.hpp"

namespace fs = std::filesystem;

namespace pose_frames {
namespace {

std::string system_text(const std::error_code& ec) { return ec.message(); }

// One extraction per key at a time: a second call waits and then finds the
// folder complete, instead of clearing it under the first one.
std::shared_ptr<std::mutex> key_lock(const std::string& key) {
  // This mutex guards only the map and is held just for the lookup; the extraction itself runs
  // under the key's own mutex.
  static std::mutex guard;
  static std::map<std::string, std::weak_ptr<std::mutex>> locks;
  std::lock_guard lock(guard);
  // The map holds weak pointers, so a mutex lives as long as some caller keeps it. Dropping
  // expired entries here stops the map from growing with each key ever used.
  std::erase_if(locks, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = locks[key];
  auto held = slot.lock();
  // Empty for a new key, and also when the last holder let go just after the sweep above; both
  // need a fresh mutex.
  if (!held) slot = held = std::make_shared<std::mutex>();
  return held;
}

std::uint32_t count_jpegs(const fs::path& folder, std::error_code& ec) {
  std::uint32_t count = 0;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      ec.clear();
      break;
    }
    std::string name = it->path().filename().string();
    auto dot = name.rfind('.');
    // A name without a dot, or with its only dot in front, has no extension: "000001.jpg" counts,
    // ".jpg" does not. The comparison is case-sensitive, which fits the names ffmpeg is given.
    if (dot == std::string::npos || dot == 0) continue;
    if (name.compare(dot + 1, std::string::npos, "jpg") == 0) ++count;
  }
  return count;
}

// Writes in place, not through a temporary file. A manifest cut short lacks its closing brace, so
// read_manifest refuses it and the frames are made again.
bool write_whole(const fs::path& path, std::string_view text, std::string& error) {
  shell::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) {
    error = std::strerror(errno);
    return false;
  }
  if (auto written = shell::write_all(fd.get(), text.data(), text.size()); !written) {
    error = std::strerror(written.error());
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> jpeg_extraction_arguments(const fs::path& folder) {
  // The download is whatever the address served: only a real video container
  // is read, and only from this one file (a playlist could name any other).
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y"};
  auto input = video_trim::video_input();
  args.insert(args.end(), input.begin(), input.end());
  // With -vsync 0 frames are passed through without being repeated or dropped to even out the
  // rate. Progress goes to standard output, where extract_jpeg_frames reads it, while standard
  // error is left for the error messages it quotes. The files are numbered from 000001.jpg.
  args.insert(args.end(),
              {"-vsync", "0", "-q:v", "3", "-progress", "pipe:1", "-nostats", (folder / "%06d.jpg").string()});
  return args;
}

// The key becomes a folder name under the cache root. Without dots and slashes it cannot be ".."
// or lead elsewhere, and an empty key would name the root itself. "clip_01-a" passes, "a.b" does
// not.
bool valid_key(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Whatever is wrong with the manifest, the answer is nullopt, which the caller treats as a folder
// to be made again rather than as an error.
std::optional<std::uint32_t> read_manifest(const fs::path& manifest) {
  std::ifstream in(manifest, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte past the limit is enough to refuse a manifest too large.
  std::string text(shell::json_limits::kHostDocument.max_bytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets the stream's fail bit, so the number of bytes read is what
  // counts, not the stream's state.
  text.resize(static_cast<std::size_t>(in.gcount()));
  // Invalid UTF-8 fails the parse, as the rest of a bad manifest does.
  auto parsed = shell::parse_json_bounded(text, shell::json_limits::kHostDocument);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& value = *parsed;
  auto count = value.find("count");
  if (count == value.end() || !count->is_number_integer()) return std::nullopt;
  // The parser stores non-negative integers as unsigned and negative ones as signed, so each kind
  // gets its own range check: 12 is accepted, -1 and 4294967296 are refused, and 12.0 was already
  // refused as not an integer.
  if (count->is_number_unsigned()) {
    auto n = count->get<std::uint64_t>();
    if (n > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(n);
  }
  auto n = count->get<std::int64_t>();
  if (n < 0 || n > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// Age is taken from each entry's own modification time, which reading the frames does not change.
// The key being worked on is spared whatever its age, and so is an entry whose time is unreadable
// or in the future. Errors are ignored, since pruning must not stop an extraction; on a first run
// there is simply no root to list.
void prune_pose_frame_cache(const fs::path& root, std::string_view key, fs::file_time_type now) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path entry = it->path();
    if (entry.filename().string() == key) continue;
    std::error_code time_ec;
    auto written = fs::last_write_time(entry, time_ec);
    if (time_ec || written > now) continue;
    if (now - written > kPruneAge) {
      std::error_code remove_ec;
      fs::remove_all(entry, remove_ec);
    }
  }
}

std::expected<std::uint32_t, std::string> extract_jpeg_frames(const std::string& ffmpeg, const fs::path& video,
                                                              const fs::path& folder, std::chrono::milliseconds limit,
                                                              const std::function<void(std::uint64_t)>& on_frames) {
  // The download lies in a folder the page can write: it is opened here once,
  // with no link on the way, and ffmpeg reads that descriptor.
  auto input = shell::open_resolved(video);
  if (!input) return std::unexpected("Cannot open the downloaded video: " + std::string(std::strerror(input.error())));
  const auto args = jpeg_extraction_arguments(folder);
  video_trim::SpawnOptions options;
  options.time_limit = limit;
  // The arguments carry no path for the video, so ffmpeg depends on this descriptor being handed
  // over, and it has to stay open until the child has started.
  options.pass_fds = {input->get()};
  auto child = video_trim::Subprocess::spawn(ffmpeg, args, options);
  if (!child) return std::unexpected("ffmpeg could not start: " + child.error().message);

  // Progress comes as "key=value" lines; "frame=" carries the frames written so far.
  std::string pending;
  std::uint8_t chunk[4096];
  // Reads until the output ends, which also keeps ffmpeg from blocking on a full pipe. A read
  // error just ends the loop, as finish gives the verdict.
  for (;;) {
    auto n = child->read_some(chunk);
    if (!n || *n == 0) break;
    // A read can end in the middle of a line, so the rest waits here: "fra" followed by "me=12"
    // and a newline is reported once, as 12.
    pending.append(reinterpret_cast<const char*>(chunk), *n);
    for (auto eol = pending.find('\n'); eol != std::string::npos; eol = pending.find('\n')) {
      std::string_view line(pending.data(), eol);
      if (line.starts_with("frame=") && on_frames) {
        std::uint64_t frames = 0;
        // Skips the padding ffmpeg may put before the number, so "frame=  42" gives 42.
        for (char c : line.substr(6))
          if (c >= '0' && c <= '9') frames = frames * 10 + static_cast<std::uint64_t>(c - '0');
        on_frames(frames);
      }
      // The line is a view into this buffer, so it may be erased only after its last use.
      pending.erase(0, eol + 1);
    }
    if (pending.size() > 4096) pending.clear();  // no line is that long
  }
  auto done = child->finish();
  if (!done) return std::unexpected("ffmpeg failed: " + done.error());
  // A process stopped for time also ends without success, so this comes first to give the real
  // reason.
  if (done->timed_out) return std::unexpected(std::string("ffmpeg failed: it did not finish in time and was stopped"));
  if (!done->status.success()) {
    const std::string repaired = shell::valid_utf8(done->stderr_bytes);
    std::string text(shell::trim(repaired, " \t\r\n\f\v"));
    // A process killed by a signal may leave no message; its exit status is then quoted so that
    // the error is not blank.
    if (text.empty()) text = done->status.to_string();
    return std::unexpected("ffmpeg failed: " + text);
  }
  std::error_code ignored;
  fs::remove(video, ignored);
  std::error_code ec;
  std::uint32_t count = count_jpegs(folder, ec);
  if (ec) return std::unexpected(system_text(ec));
  // A clean exit without frames is still a failure; otherwise a manifest would record an empty
  // folder as complete.
  if (count == 0) return std::unexpected(std::string("ffmpeg wrote no frames"));
  return count;
}

std::expected<ExtractedFrames, std::string> extract_video_frames(const FramesEnv& env, const std::string& url,
                                                                 const std::string& key) {
  if (!valid_key(key)) return std::unexpected(std::string("Invalid frames key"));
  // Refused before the cache is touched or any connection is tried.
  if (!auth_http::on_allowed_origin(url, env.video_origins))
    return std::unexpected("Video download failed: " + std::string(kVideoAddressNotAllowed));
  auto data = env.app_data_dir();
  if (!data) return std::unexpected("No app data folder: " + data.error());
  const fs::path root = *data / kCacheFolder;
  const fs::path folder = root / key;
  const fs::path manifest = folder / kManifestName;

  auto held = key_lock(key);
  // The shared pointer is declared before the guard, so the mutex is unlocked before it can be
  // destroyed.
  std::lock_guard one_at_a_time(*held);

  // A hit is decided by the key alone and the address is not compared, so a different video needs
  // a different key.
  if (auto count = read_manifest(manifest)) return ExtractedFrames{folder, *count};
  prune_pose_frame_cache(root, key);

  std::error_code ec;
  // symlink_status looks at the entry itself, so even a dangling link is found, and remove_all
  // then deletes the link and not what it points to.
  if (fs::symlink_status(folder, ec).type() != fs::file_type::not_found && !ec) {
    fs::remove_all(folder, ec);
    if (ec) return std::unexpected("Cannot clear " + folder.string() + ": " + system_text(ec));
  }
  // A folder that was not there may have left its error in ec, and that is no failure here.
  ec.clear();
  // The cache's folders are the app's own: 0700, the cache root too.
  if (auto made = shell::ensure_private_dir(root); !made) return std::unexpected("Cannot create " + made.error());
  if (auto made = shell::ensure_private_dir(folder); !made) return std::unexpected("Cannot create " + made.error());

  const fs::path video = folder / kVideoName;
  // The same file, named from the app's data folder down without any link:
  // the extraction opens it so.
  const fs::path real_video = shell::resolved(*data) / kCacheFolder / key / kVideoName;
  // The total is passed on when the server announced a length. During extraction it is empty,
  // because the number of frames is not known beforehand.
  auto report = [&](std::string phase, std::uint64_t done, std::optional<std::uint64_t> total) {
    if (env.on_progress) env.on_progress(FramesProgress{key, std::move(phase), done, total});
  };
  auto downloaded =
      download_to_file(url, env.video_origins, video, env.download,
                       [&](std::uint64_t got, std::optional<std::uint64_t> of) { report("downloading", got, of); });
  if (!downloaded) {
    // Status -1 marks trouble with the local file, so a full disk is not described as a failed
    // download.
    if (downloaded.error().status == -1) return std::unexpected("Cannot save the video: " + downloaded.error().message);
    return std::unexpected("Video download failed: " + downloaded.error().message);
  }

  auto count = extract_jpeg_frames(env.find_ffmpeg(), real_video, folder, env.ffmpeg_limit,
                                   [&](std::uint64_t frames) { report("extracting", frames, std::nullopt); });
  if (!count) return std::unexpected(count.error());

  std::string error;
  // After 240 frames this writes {"count":240}, and the next call with the key returns 240 without
  // a download.
  if (!write_whole(manifest, nlohmann::json{{"count", *count}}.dump(), error))
    return std::unexpected("Cannot write " + std::string(kManifestName) + ": " + error);
  return ExtractedFrames{folder, *count};
}

}  // namespace pose_frames
