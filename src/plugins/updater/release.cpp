/*
 * Decides whether a release manifest offers a version newer than the current one and takes out the
 * fields needed to fetch it. A version is split into three numbers and a list of pre-release
 * identifiers, which are compared from left to right. The version is judged before the platform
 * entry is looked up, so a manifest that is not newer gives no release even when it lacks this
 * platform.
 */
#include "plugins/updater/release.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "context/application_config.hpp"

namespace plugins::updater {
namespace {

struct Version {
  std::array<std::uint64_t, 3> numbers{};
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
};

// Semantic Versioning's strict rules (the context's parser), with a leading
// "v" allowed as release manifests write it.
std::optional<Version> parse(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  auto semver = context::parse_semver(text);
  if (!semver) return std::nullopt;
  Version v;
  v.numbers = {semver->major, semver->minor, semver->patch};
  std::string_view pre = semver->pre;
  // "beta.1" becomes "beta" and "1"; an empty pre-release part leaves the list empty, which marks
  // a final release.
  while (!pre.empty()) {
    auto dot = pre.find('.');
    v.pre.emplace_back(pre.substr(0, dot));
    pre = dot == std::string_view::npos ? std::string_view() : pre.substr(dot + 1);
  }
  return v;
}

bool numeric(const std::string& s) { return s.find_first_not_of("0123456789") == std::string::npos; }

int compare_identifier(const std::string& a, const std::string& b) {
  bool na = numeric(a), nb = numeric(b);
  if (na && nb) {
    // Numbers are compared as text, so their length has no limit: the shorter is smaller, as "9"
    // is to "10", and equal lengths compare digit by digit. This relies on the strict parser
    // refusing leading zeros.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
  }
  if (na != nb) return na ? -1 : 1;  // numeric identifiers sort first
  return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
}

// A missing field and one of the wrong type both give an empty string, which the callers treat as
// absent.
std::string text_field(const shell::Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::expected<int, std::string> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse(a);
  if (!va) return std::unexpected(fmt::format("invalid version: {}", a));
  auto vb = parse(b);
  if (!vb) return std::unexpected(fmt::format("invalid version: {}", b));
  for (int i = 0; i < 3; ++i)
    if (va->numbers[i] != vb->numbers[i]) return va->numbers[i] < vb->numbers[i] ? -1 : 1;
  // Reached with equal numbers. If just one side has a pre-release part, that side is older:
  // "1.0.0-rc.1" against "1.0.0" gives -1.
  if (va->pre.empty() || vb->pre.empty()) return va->pre.empty() == vb->pre.empty() ? 0 : va->pre.empty() ? 1 : -1;
  for (std::size_t i = 0; i < std::min(va->pre.size(), vb->pre.size()); ++i)
    if (int c = compare_identifier(va->pre[i], vb->pre[i]); c != 0) return c;
  // When all shared identifiers are equal the longer list is newer, so "1.0.0-beta" comes before
  // "1.0.0-beta.1".
  return va->pre.size() == vb->pre.size() ? 0 : va->pre.size() < vb->pre.size() ? -1 : 1;
}

std::expected<std::optional<Release>, std::string> newer_release(const shell::Json& manifest, std::string_view current,
                                                                 std::string_view target) {
  if (!manifest.is_object() || !manifest.contains("version") || !manifest["version"].is_string())
    return std::unexpected(std::string("the release manifest has no version"));
  Release release;
  release.version = manifest["version"].get<std::string>();
  auto order = compare_versions(release.version, current);
  if (!order) return std::unexpected(order.error());
  // An older release counts as no update as well, so a downgrade is never offered.
  if (*order <= 0) return std::optional<Release>();

  auto platforms = manifest.find("platforms");
  // Points into `manifest`, which outlives its use here.
  const shell::Json* entry = nullptr;
  if (platforms != manifest.end() && platforms->is_object()) {
    auto it = platforms->find(std::string(target));
    if (it != platforms->end() && it->is_object()) entry = &*it;
  }
  if (entry == nullptr) return std::unexpected(fmt::format("the release manifest has no entry for {}", target));
  release.url = text_field(*entry, "url");
  // An empty signature passes at this point; download_verified refuses it before fetching
  // anything.
  release.signature = text_field(*entry, "signature");
  if (release.url.empty())
    return std::unexpected(fmt::format("the release manifest has no package URL for {}", target));
  release.notes = text_field(manifest, "notes");
  release.date = text_field(manifest, "pub_date");
  release.raw = manifest;
  return std::optional<Release>(std::move(release));
}

}  // namespace plugins::updater
