// Test clips made by the real ffmpeg from its lavfi sources, for the host
// suites and the benchmarks alike, and what ffprobe says of a file.
#pragma once
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "video_trim/subprocess.hpp"

namespace test_clips {

namespace detail {

// "" when ffmpeg made the file, else why not.
inline std::string run_ffmpeg(const std::vector<std::string>& args) {
  auto run = video_trim::run_capture("ffmpeg", args);
  if (!run) return "ffmpeg failed: " + run.error().message;
  if (!run->status.success()) return "ffmpeg failed: " + run->stderr_bytes;
  return {};
}

inline void add_video_codec(std::vector<std::string>& args, const std::string& preset, int keyframe_every,
                            const std::string& codec = "libx264") {
  args.insert(args.end(), {"-c:v", codec});
  if (codec == "libx264" && !preset.empty()) args.insert(args.end(), {"-preset", preset});
  if (codec.starts_with("libvpx")) args.insert(args.end(), {"-deadline", "realtime", "-cpu-used", "8"});
  if (keyframe_every > 0) args.insert(args.end(), {"-g", std::to_string(keyframe_every)});
  args.insert(args.end(), {"-pix_fmt", "yuv420p"});
}

}  // namespace detail

// ffmpeg's moving test card (testsrc2), and a 440 Hz tone if wanted.
struct TestCard {
  double seconds = 1;
  std::string size = "160x120";
  int fps = 25;
  bool video = true;
  bool audio = false;
  int keyframe_every = 0;  // in frames; 0: ffmpeg's default
  std::string preset = "ultrafast";
  std::string codec = "libx264";  // "mpeg4" for AVI, "libvpx-vp9" for WebM
};

// "" on success, else ffmpeg's error text.
inline std::string make_test_card(const std::string& path, const TestCard& card) {
  const std::string d = fmt::format("{}", card.seconds);
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error"};
  if (card.video)
    args.insert(args.end(),
                {"-f", "lavfi", "-i", fmt::format("testsrc2=size={}:rate={}:duration={}", card.size, card.fps, d)});
  if (card.audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + d});
  if (card.video) detail::add_video_codec(args, card.preset, card.keyframe_every, card.codec);
  if (card.audio) args.insert(args.end(), {"-c:a", "aac"});
  args.insert(args.end(), {"-y", path});
  return detail::run_ffmpeg(args);
}

// A red box on gray that crosses left to right in the first 5/12 of the clip,
// is off frame for 1/6, and crosses back: what the colour-tracking test model
// finds. At scale 1 a 64 x 48 box on 320 x 240; `scale` grows the box and its
// path for larger frames.
struct BoxClip {
  double seconds = 6;
  int width = 320;
  int height = 240;
  int fps = 25;
  int scale = 1;
  int box_y = 96;
  int keyframe_every = 25;    // in frames; 0: ffmpeg's default
  bool rider = false;         // a green box on the red one
  bool second_horse = false;  // a blue box standing still
};

inline std::string make_box_clip(const std::string& path, const BoxClip& plan) {
  const double pass = plan.seconds * 5 / 12, gap = plan.seconds / 6;
  std::string x =
      fmt::format("if(lt(t,{0}),-64+t*384/{0},if(lt(t,{2}),1000,320-(t-{2})*384/{0}))", pass, gap, pass + gap);
  if (plan.scale != 1) x += fmt::format("*{}", plan.scale);
  const int s = plan.scale;
  std::string graph = fmt::format("[0][1]overlay=x='{}':y={}:eval=frame[a]", x, plan.box_y);
  std::string last = "a";
  if (plan.rider) {
    graph += fmt::format(";[a][2]overlay=x='{}+{}':y={}:eval=frame[b]", x, 22 * s, plan.box_y + 4 * s);
    last = "b";
  }
  if (plan.second_horse) {
    graph += fmt::format(";[{}][3]overlay=x={}:y={}[c]", last, 130 * s, 10 * s);
    last = "c";
  }
  const std::string tail = fmt::format(":r={}:d={}", plan.fps, plan.seconds);
  auto colour = [&](const char* rgb, int w, int h) { return fmt::format("color=c={}:s={}x{}{}", rgb, w, h, tail); };
  std::vector<std::string> args{"-y", "-v", "error"};
  for (const auto& source : {colour("0x646464", plan.width, plan.height), colour("0xE01010", 64 * s, 48 * s),
                             colour("0x10C810", 20 * s, 16 * s), colour("0x1010E0", 48 * s, 40 * s)})
    args.insert(args.end(), {"-f", "lavfi", "-i", source});
  args.insert(args.end(), {"-filter_complex", graph, "-map", "[" + last + "]"});
  detail::add_video_codec(args, "", plan.keyframe_every);
  args.push_back(path);
  return detail::run_ffmpeg(args);
}

// ffprobe's JSON of a file (-show_format -show_streams, `select` as
// -select_streams: "v", "a"); null when ffprobe fails.
inline nlohmann::json probe(const std::string& path, const std::string& select = "") {
  std::vector<std::string> args = {"-v", "error", "-of", "json", "-show_format", "-show_streams"};
  if (!select.empty()) args.insert(args.end(), {"-select_streams", select});
  args.push_back(path);
  auto run = video_trim::run_capture("ffprobe", args);
  if (!run || !run->status.success()) return nullptr;
  return nlohmann::json::parse(run->stdout_bytes, nullptr, /*allow_exceptions=*/false);
}

// The container's duration in seconds; -1 when there is none.
inline double duration_seconds(const std::string& path) {
  const auto info = probe(path);
  if (!info.is_object() || !info.contains("format") || !info["format"].contains("duration")) return -1;
  return std::stod(info["format"]["duration"].get<std::string>());
}

}  // namespace test_clips
