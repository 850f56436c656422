#include "video_trim/trim.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "shell/unique_fd.hpp"
#include "video_trim/ffmpeg_runner.hpp"

namespace video_trim {
namespace fs = std::filesystem;
namespace {

using Args = std::vector<std::string>;

using local_files::ffmpeg_file_url;

// One span of the input (the checked file, the child's descriptor 3) into
// `out`; only the final file gets the index moved to the front.
Args copy_span_args(std::int64_t start_ms, std::int64_t duration_ms, const fs::path& out, bool final_file) {
  Args args = {"-ss", seconds_text(start_ms)};
  args.insert(args.end(), kVideoInputGuard.begin(), kVideoInputGuard.end());
  args.insert(args.end(), {"-i", local_files::ffmpeg_fd_input(), "-t", seconds_text(duration_ms), "-c", "copy",
                           "-avoid_negative_ts", "make_zero"});
  if (final_file) args.insert(args.end(), {"-movflags", "+faststart"});
  args.insert(args.end(), {"-y", ffmpeg_file_url(out)});
  return args;
}

Args concat_args(const fs::path& list, const fs::path& out) {
  return {"-f", "concat", "-safe",     "0",          "-i", ffmpeg_file_url(list),
          "-c", "copy",   "-movflags", "+faststart", "-y", ffmpeg_file_url(out)};
}

std::expected<void, std::string> write_concat_list(const fs::path& list, const fs::path& first,
                                                   const fs::path& second) {
  auto fail = [](int e) { return std::unexpected("concat list: " + std::string(std::strerror(e))); };
  std::string text =
      fmt::format("file '{}'\nfile '{}'", quote_concat_path(first.native()), quote_concat_path(second.native()));
  shell::UniqueFd fd(::open(list.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return fail(errno);
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (fd.close() != 0) return fail(errno);
  return {};
}

}  // namespace

std::string seconds_text(std::int64_t ms) { return fmt::format("{:.3f}", static_cast<double>(ms) / 1000.0); }

std::string quote_concat_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out;
}

void remove_trim_temp_files(std::span<const fs::path> paths) {
  for (const auto& p : paths) remove_quietly(p);
}

std::expected<std::string, std::string> trim_video(const VideoToolEnv& env, const TrimArgs& a) {
  if (a.input_path.empty()) return std::unexpected("No input path provided");
  if (a.end_ms <= a.start_ms) return std::unexpected("end_ms must be greater than start_ms");
  auto checked = local_files::check_input(a.input_path, env.paths);
  if (!checked) return std::unexpected(checked.error());
  auto output = local_files::check_output(a.output_path, env.paths);
  if (!output) return std::unexpected(output.error());
  auto input = local_files::open_input(a.input_path, env.paths);
  if (!input) return std::unexpected(input.error());
  const std::string ffmpeg = env.find_ffmpeg();
  SpawnOptions reading;
  reading.time_limit = kTrimTimeLimit;
  reading.pass_fds = {input->fd.get()};
  SpawnOptions joining;
  joining.time_limit = kTrimTimeLimit;

  const bool cut = a.cut_start_ms >= 0 && a.cut_end_ms > a.cut_start_ms;
  if (!cut) {
    auto partial = partial_output_path(*output, unique_stamp());
    auto done = run_ffmpeg_into_place(ffmpeg, copy_span_args(a.start_ms, a.end_ms - a.start_ms, partial, true), partial,
                                      *output, reading);
    if (!done) return std::unexpected(done.error());
    return a.output_path;
  }

  fs::path folder = output->parent_path();
  if (folder.empty() || *output == output->root_path()) return std::unexpected("Invalid output path");
  const auto stamp = unique_stamp();
  const std::array<fs::path, 3> temps = {folder / fmt::format("_trim_p1_{}.mp4", stamp),
                                         folder / fmt::format("_trim_p2_{}.mp4", stamp),
                                         folder / fmt::format("_trim_list_{}.txt", stamp)};
  const auto partial = partial_output_path(*output, stamp);
  auto fail = [&](std::string error) -> std::expected<std::string, std::string> {
    remove_trim_temp_files(temps);
    return std::unexpected(std::move(error));
  };

  auto first = run_ffmpeg(ffmpeg, copy_span_args(a.start_ms, a.cut_start_ms - a.start_ms, temps[0], false), reading);
  if (!first) return fail(first.error());
  auto second = run_ffmpeg(ffmpeg, copy_span_args(a.cut_end_ms, a.end_ms - a.cut_end_ms, temps[1], false), reading);
  if (!second) return fail(second.error());
  auto list = write_concat_list(temps[2], temps[0], temps[1]);
  if (!list) return fail(list.error());
  // The list names only the two parts just written, so the concat demuxer reads nothing else.
  auto done = run_ffmpeg_into_place(ffmpeg, concat_args(temps[2], partial), partial, *output, joining);
  remove_trim_temp_files(temps);
  if (!done) return std::unexpected(done.error());
  return a.output_path;
}

}  // namespace video_trim
