/*
 * Looks up one key in a call's JSON arguments and converts it to the type a command needs, or
 * gives back a refusal text. The readers share one lookup and test the JSON type before
 * converting, because the library's own conversion throws on some mismatches and silently converts
 * others. Null counts as absent in each reader; the required ones refuse it, the others give an
 * empty value.
 */
#include "plugins/sql/call_args.hpp"

#include <fmt/format.h>

namespace plugins {
namespace {

// Arguments that are not an object count as having no keys. The pointer refers into the call, so
// it must not outlive it.
const shell::Json* find(const shell::Invoke& call, std::string_view key) {
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(std::string(key));
  return it == call.args.end() ? nullptr : &*it;
}

std::string invalid(const shell::Invoke& call, std::string_view key, std::string_view wanted) {
  return fmt::format("invalid args `{}` for command `{}`: invalid type, expected {}", key, call.command, wanted);
}

std::string missing(const shell::Invoke& call, std::string_view key) {
  return fmt::format("command {} missing required key {}", call.command, key);
}

}  // namespace

std::expected<std::string, std::string> string_arg(const shell::Invoke& call, std::string_view key) {
  const shell::Json* v = find(call, key);
  if (v == nullptr || v->is_null()) return std::unexpected(missing(call, key));
  if (!v->is_string()) return std::unexpected(invalid(call, key, "a string"));
  return v->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_string_arg(const shell::Invoke& call,
                                                                           std::string_view key) {
  const shell::Json* v = find(call, key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(invalid(call, key, "a string"));
  return std::optional<std::string>(v->get<std::string>());
}

std::expected<std::optional<std::uint64_t>, std::string> optional_u64_arg(const shell::Invoke& call,
                                                                          std::string_view key) {
  const shell::Json* v = find(call, key);
  if (v == nullptr || v->is_null()) return std::optional<std::uint64_t>();
  if (v->is_number_unsigned()) return std::optional<std::uint64_t>(v->get<std::uint64_t>());
  // Json built from a signed C++ integer lands here: 5 passes, -1 is refused.
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(v->get<std::int64_t>()));
  if (v->is_number_float()) {
    double d = v->get<double>();
    // Up to 2^53 a double holds whole numbers exactly. The range is tested first because casting
    // an out-of-range double is undefined. 3.0 gives 3; 3.5 truncates to 3, differs and is
    // refused.
    if (d >= 0 && d <= 9007199254740992.0 && d == static_cast<double>(static_cast<std::uint64_t>(d)))
      return std::optional<std::uint64_t>(static_cast<std::uint64_t>(d));
  }
  return std::unexpected(invalid(call, key, "u64"));
}

std::expected<std::uint64_t, std::string> u64_arg(const shell::Invoke& call, std::string_view key) {
  auto v = optional_u64_arg(call, key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected(missing(call, key));
  return **v;
}

std::expected<std::vector<shell::Json>, std::string> values_arg(const shell::Invoke& call, std::string_view key) {
  const shell::Json* v = find(call, key);
  if (v == nullptr || v->is_null()) return std::vector<shell::Json>();
  if (!v->is_array()) return std::unexpected(invalid(call, key, "a sequence"));
  return v->get<std::vector<shell::Json>>();
}

}  // namespace plugins
