// The release manifest the updater reads from its endpoint:
//   {"version": "1.5.0", "notes": "...", "pub_date": "2026-01-01T00:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<minisign file, Base64 or text>"}}}
// and the comparison of versions ("1.4.2", "v1.5.0", "2.0.0-beta.1").
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/json.hpp"

namespace plugins::updater {

inline constexpr std::string_view kTarget = "linux-x86_64";

struct Release {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;
  shell::Json raw;  // the whole manifest, for the page
};

// <0, 0 or >0 as `a` is older than, the same as or newer than `b`. A version
// with a pre-release part is older than the same version without one.
std::expected<int, std::string> compare_versions(std::string_view a, std::string_view b);

// The release when it is newer than `current`; no value when it is not.
std::expected<std::optional<Release>, std::string> newer_release(const shell::Json& manifest, std::string_view current,
                                                                 std::string_view target = kTarget);

}  // namespace plugins::updater
