// The ffmpeg argument lists the trim and transcode commands must pass, as the
// product's design fixes them: one row per option, its words split at blanks,
// `{name}` for a value of the run. The tests compare every recorded run with
// these, so a list in the code that drifts from them fails.
//
// `host_form` applies the host's safe form of the design's lists: the input is
// the file the host opened and checked, handed over as descriptor 3 and read
// only as one of the container families the commands exist for; a cut's list
// lies in the host's private folder and is read in the concat demuxer's safe
// mode under its own whitelists; every path is a file: URL, so no name is taken
// for a protocol or an option.
#pragma once
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace video_trim_test {

using ArgRows = std::vector<std::string_view>;

// transcode_video_for_compatibility: 30 arguments.
inline const ArgRows kTranscodeArgs = {
    "-hide_banner",
    "-loglevel warning",
    "-fflags +genpts",
    "-i {input}",
    "-map 0:v:0",
    "-c:v libx264",
    "-preset veryfast",
    "-crf 20",
    "-vf scale=trunc(iw/2)*2:trunc(ih/2)*2:in_range=auto:out_range=tv,format=yuv420p",
    "-fps_mode cfr",
    "-avoid_negative_ts make_zero",
    "-movflags +faststart",
    "-map_metadata -1",
    "-an",
    "-sn",
    "-dn",
    "-y {output}",
};

// trim_video: the start before the input, the duration after it, stream copy
// throughout, and "+faststart" only on the file the caller gets.
inline const ArgRows kTrimSingleArgs = {
    "-ss {start}",          "-i {input}",  "-t {duration}", "-c copy", "-avoid_negative_ts make_zero",
    "-movflags +faststart", "-y {output}",
};
inline const ArgRows kTrimSegmentArgs = {
    "-ss {start}", "-i {input}", "-t {duration}", "-c copy", "-avoid_negative_ts make_zero", "-y {output}",
};
inline const ArgRows kTrimConcatArgs = {
    "-f concat", "-safe 0", "-i {list}", "-c copy", "-movflags +faststart", "-y {output}",
};

// The rows with `values` filled in (paths as file: URLs) and the checked input
// in the host's form.
inline std::vector<std::string> host_form(const ArgRows& rows, const std::map<std::string, std::string>& values) {
  std::vector<std::string> args;
  for (auto row : rows) {
    std::istringstream words{std::string(row)};
    for (std::string word; words >> word;) {
      if (word == "{input}") {
        args.pop_back();  // its "-i", which follows the guard
        args.insert(args.end(), {"-format_whitelist", "mov,matroska,avi", "-protocol_whitelist", "file", "-i",
                                 "file:/proc/self/fd/3"});
      } else if (word == "{list}") {
        args.pop_back();
        args.insert(args.end(), {"-format_whitelist", "concat,mov", "-protocol_whitelist", "file", "-i",
                                 "file:" + values.at(word)});
      } else if (word == "0" && !args.empty() && args.back() == "-safe") {
        args.push_back("1");
      } else if (word == "{output}") {
        args.push_back("file:" + values.at(word));
      } else if (word.starts_with('{')) {
        args.push_back(values.at(word));
      } else {
        args.push_back(word);
      }
    }
  }
  return args;
}

}  // namespace video_trim_test
