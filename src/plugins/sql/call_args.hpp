// Reading the JSON arguments of a plugin call, with refusal texts in the form
// the program commands use: "invalid args `<key>` for command `<cmd>`: <why>"
// and "command <cmd> missing required key <key>".
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invoke.hpp"

namespace plugins {

std::expected<std::string, std::string> string_arg(const shell::Invoke& call, std::string_view key);
// Absent and null both give no value.
std::expected<std::optional<std::string>, std::string> optional_string_arg(const shell::Invoke& call,
                                                                           std::string_view key);
std::expected<std::optional<std::uint64_t>, std::string> optional_u64_arg(const shell::Invoke& call,
                                                                          std::string_view key);
std::expected<std::uint64_t, std::string> u64_arg(const shell::Invoke& call, std::string_view key);
// A list of any JSON values; absent and null both give an empty list.
std::expected<std::vector<shell::Json>, std::string> values_arg(const shell::Invoke& call, std::string_view key);

}  // namespace plugins
