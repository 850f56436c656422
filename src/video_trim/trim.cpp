#include "video_trim/trim.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "shell/unique_fd.hpp"
#include "video_trim/ffmpeg_runner.hpp"
#include "video_trim/input_guard.hpp"
#include "video_trim/private_folder.hpp"

namespace video_trim {
namespace fs = std::filesystem;
namespace {

using Args = std::vector<std::string>;

// Names of a cut's files inside its private folder: plain relative names, the
// only kind the concat demuxer's safe mode takes.
constexpr std::string_view kFirstPart = "part1.mp4";
constexpr std::string_view kSecondPart = "part2.mp4";
constexpr std::string_view kPartList = "parts.txt";

// One span of the input (the checked file, the child's descriptor 3) into
// `out`; only the final file gets the index moved to the front.
Args copy_span_args(std::int64_t start_ms, std::int64_t duration_ms, const fs::path& out, bool final_file) {
  Args args = {"-ss", seconds_text(start_ms)};
  auto input = video_input();
  args.insert(args.end(), input.begin(), input.end());
  args.insert(args.end(), {"-t", seconds_text(duration_ms), "-c", "copy", "-avoid_negative_ts", "make_zero"});
  if (final_file) args.insert(args.end(), {"-movflags", "+faststart"});
  args.insert(args.end(), {"-y", file_url(out)});
  return args;
}

Args concat_args(const fs::path& list, const fs::path& out) {
  Args args = joined_parts_input(list);
  args.insert(args.end(), {"-c", "copy", "-movflags", "+faststart", "-y", file_url(out)});
  return args;
}

// The list of the two parts, made new (O_EXCL) in the private folder.
std::expected<void, std::string> write_concat_list(const fs::path& list) {
  auto fail = [](int e) { return std::unexpected("concat list: " + std::string(std::strerror(e))); };
  std::string text = fmt::format("file '{}'\nfile '{}'\n", kFirstPart, kSecondPart);
  shell::UniqueFd fd(::open(list.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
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

std::expected<std::string, std::string> trim_video(const VideoToolEnv& env, const TrimArgs& a) {
  if (a.input_path.empty()) return std::unexpected("No input path provided");
  if (a.end_ms <= a.start_ms) return std::unexpected("end_ms must be greater than start_ms");
  auto input = local_files::open_input(a.input_path, env.paths);
  if (!input) return std::unexpected(input.error());
  auto output = local_files::check_output(a.output_path, env.paths);
  if (!output) return std::unexpected(output.error());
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

  if (output->parent_path().empty() || *output == output->root_path()) return std::unexpected("Invalid output path");
  // The parts and their list never lie where the page can write: it could
  // otherwise swap them for any file between the runs. The folder goes with
  // everything in it when this call ends.
  auto work = PrivateFolder::make(env.private_base);
  if (!work) return std::unexpected(work.error());
  const fs::path first_part = *work / kFirstPart;
  const fs::path second_part = *work / kSecondPart;
  const fs::path list = *work / kPartList;
  const auto partial = partial_output_path(*output, unique_stamp());

  auto first = run_ffmpeg(ffmpeg, copy_span_args(a.start_ms, a.cut_start_ms - a.start_ms, first_part, false), reading);
  if (!first) return std::unexpected(first.error());
  auto second = run_ffmpeg(ffmpeg, copy_span_args(a.cut_end_ms, a.end_ms - a.cut_end_ms, second_part, false), reading);
  if (!second) return std::unexpected(second.error());
  auto listed = write_concat_list(list);
  if (!listed) return std::unexpected(listed.error());
  auto done = run_ffmpeg_into_place(ffmpeg, concat_args(list, partial), partial, *output, joining);
  if (!done) return std::unexpected(done.error());
  return a.output_path;
}

}  // namespace video_trim
