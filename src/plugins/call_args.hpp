// Reading the arguments of a plugin call: the program commands' reader
// (commands/args.hpp), one key at a time, with its texts
// ("invalid args `<key>` for command `<cmd>`: <why>").
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/args.hpp"
#include "shell/invoke.hpp"

namespace plugins {

inline std::expected<std::string, std::string> string_arg(const shell::Invoke& call, std::string_view key) {
  return commands::read_arg<std::string>(call, key);
}
// Absent and null both give no value.
inline std::expected<std::optional<std::string>, std::string> optional_string_arg(const shell::Invoke& call,
                                                                                  std::string_view key) {
  return commands::read_arg<std::optional<std::string>>(call, key);
}
inline std::expected<std::optional<std::uint64_t>, std::string> optional_u64_arg(const shell::Invoke& call,
                                                                                 std::string_view key) {
  return commands::read_arg<std::optional<std::uint64_t>>(call, key);
}
inline std::expected<std::uint64_t, std::string> u64_arg(const shell::Invoke& call, std::string_view key) {
  return commands::read_arg<std::uint64_t>(call, key);
}
// A list of any JSON values; absent and null both give an empty list.
inline std::expected<std::vector<shell::Json>, std::string> values_arg(const shell::Invoke& call,
                                                                       std::string_view key) {
  auto values = commands::read_arg<std::optional<std::vector<shell::Json>>>(call, key);
  if (!values) return std::unexpected(std::move(values.error()));
  return std::move(*values).value_or(std::vector<shell::Json>());
}

}  // namespace plugins
