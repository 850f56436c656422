// Getting the release manifest and the package over HTTP(S), and putting a
// verified package in place of the running program.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace plugins::updater {

struct GetOptions {
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::chrono::milliseconds> timeout;
  // Told the expected size (when the server gave one) before the first bytes.
  std::function<void(std::optional<std::uint64_t>)> on_start;
  std::function<void(std::size_t)> on_chunk;
  // A body larger than this ends the transfer as a failure.
  std::optional<std::size_t> max_bytes;
};

// GET that follows redirects; anything but a 2xx answer is a failure.
std::expected<std::vector<std::uint8_t>, std::string> http_get(const std::string& url, const GetOptions& options = {});

// Where an update goes: the AppImage the program runs from ($APPIMAGE), else
// the running executable. A program installed by the system's package manager
// is refused: its files belong to that manager.
std::expected<std::filesystem::path, std::string> install_target();

// Replaces `target` with `package` in one rename, so the old program stays whole
// until the new one is complete on disk. The package must be an ELF executable.
std::expected<void, std::string> replace_executable(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> package);

}  // namespace plugins::updater
