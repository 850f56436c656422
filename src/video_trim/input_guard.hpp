// The one road of every input the host hands to ffmpeg. A page's video goes
// in as the descriptor the host opened after the local-file policy judged it
// (the child reopens that very file through /proc/self/fd, seekable, never a
// path), read only as one of the container families the app takes and only
// through the file protocol, so a playlist, a concat list, an image sequence
// or a network address inside it cannot pull in anything else. The host's own
// intermediate files (the parts of a cut) live in a private folder of the
// host (private_folder.hpp) and are joined under the same kind of whitelist.
// Every ffmpeg argument list the host builds takes its inputs from here.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace video_trim {

// The demuxers of the containers the page's picker offers: mov (mp4, mov, m4v,
// 3gp), matroska (mkv, webm) and avi. No playlist (hls, concat) and no image
// or raw demuxer.
inline constexpr std::string_view kVideoFormats = "mov,matroska,avi";
// The join of a cut: the concat demuxer over the host's own mp4 parts.
inline constexpr std::string_view kJoinFormats = "concat,mov";
// Local files only: no network, no pipe, no data: or subfile: tricks.
inline constexpr std::string_view kInputProtocols = "file";

// Where a child finds the first descriptor of SpawnOptions::pass_fds.
inline constexpr int kFirstPassedFd = 3;

// The child's descriptor `child_fd` as ffmpeg's input: "file:/proc/self/fd/N".
std::string fd_input(int child_fd = kFirstPassedFd);

// "-format_whitelist kVideoFormats -protocol_whitelist file -i <input>": a
// page's video, which the host always hands over as fd_input(); tools and
// tests that start from a file of their own name it instead.
std::vector<std::string> video_input(std::string input = fd_input());

// The input options for the join of a cut: the concat demuxer in its safe mode
// (the list may name only plain relative names, here the parts beside it),
// over `list` in the host's private folder.
std::vector<std::string> joined_parts_input(const std::filesystem::path& list);

// "file:" + path: ffmpeg then treats an output argument as a local file, whatever it looks like.
std::string file_url(const std::filesystem::path& path);

}  // namespace video_trim
