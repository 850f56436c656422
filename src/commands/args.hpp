// Reads the arguments of a page call into typed values, with the texts the page
// sees when an argument is missing or has the wrong type.
//
// A mismatch is described the same way at every depth:
//   "invalid type: <found>, expected <wanted>"   wrong JSON type
//   "invalid value: <found>, expected <wanted>"  right type, out of range
//   "missing field `<name>`"                     a record field that must be present
// where <found> is "null", "boolean `true`", "integer `7`", "floating point `2.5`",
// "string \"text\"" (JSON-escaped), "sequence" or "map", and <wanted> is "a string",
// "a boolean", "i32", "i64", "u8", "u16", "u32", "u64", "f32", "f64", "a sequence",
// "a channel" or "struct <Record>".
#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "shell/app.hpp"
#include "shell/channel.hpp"
#include "shell/invoke.hpp"
#include "shell/json.hpp"

namespace commands {

std::string describe_json(const shell::Json& value);
std::string invalid_type(const shell::Json& found, std::string_view expected);
std::string invalid_value(const shell::Json& found, std::string_view expected);
std::string missing_field(std::string_view key);

// The call-level texts.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_required_key(std::string_view command, std::string_view key);
std::string state_not_managed(std::string_view field, std::string_view command);

// One specialisation per argument type; records add theirs beside their definition.
template <class T>
struct ValueReader;

template <class T>
std::expected<T, std::string> read_value(const shell::Json& value) {
  return ValueReader<T>::read(value);
}

#define VELMORA_VALUE_READER(T)                                    \
  template <>                                                      \
  struct ValueReader<T> {                                          \
    static std::expected<T, std::string> read(const shell::Json&); \
  }
VELMORA_VALUE_READER(std::string);
VELMORA_VALUE_READER(bool);
VELMORA_VALUE_READER(std::int32_t);
VELMORA_VALUE_READER(std::int64_t);
VELMORA_VALUE_READER(std::uint8_t);
VELMORA_VALUE_READER(std::uint16_t);
VELMORA_VALUE_READER(std::uint32_t);
VELMORA_VALUE_READER(std::uint64_t);
VELMORA_VALUE_READER(float);
VELMORA_VALUE_READER(double);
VELMORA_VALUE_READER(shell::Json);  // any value, taken as it is
#undef VELMORA_VALUE_READER

// Null reads as no value; where a key may be absent is the caller's business.
template <class T>
struct ValueReader<std::optional<T>> {
  static std::expected<std::optional<T>, std::string> read(const shell::Json& value) {
    if (value.is_null()) return std::optional<T>();
    auto inner = read_value<T>(value);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return std::optional<T>(std::move(*inner));
  }
};

// Every element must read; the first one that does not is the failure.
template <class T>
struct ValueReader<std::vector<T>> {
  static std::expected<std::vector<T>, std::string> read(const shell::Json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value) {
      auto item = read_value<T>(element);
      if (!item) return std::unexpected(std::move(item.error()));
      out.push_back(std::move(*item));
    }
    return out;
  }
};

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// Reads the fields of one record object in declaration order. The first field
// that fails sets the error and later reads do nothing. A field of optional type
// may be absent.
class FieldReader {
 public:
  explicit FieldReader(const shell::Json& object) : object_(object) {}

  template <class T>
  FieldReader& read(std::string_view key, T& out) {
    if (error_) return *this;
    auto it = object_.find(key);
    if (it == object_.end()) {
      if constexpr (is_optional_v<T>)
        out = std::nullopt;
      else
        error_ = missing_field(key);
      return *this;
    }
    take(read_value<T>(*it), out);
    return *this;
  }

  // For fields with a default: absent or null keeps `out` as it is.
  template <class T>
  FieldReader& read_or_keep(std::string_view key, T& out) {
    if (error_) return *this;
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return *this;
    take(read_value<T>(*it), out);
    return *this;
  }

  template <class T>
  std::expected<T, std::string> finish(T record) const {
    if (error_) return std::unexpected(*error_);
    return record;
  }

 private:
  template <class T>
  void take(std::expected<T, std::string> value, T& out) {
    if (value)
      out = std::move(*value);
    else
      error_ = std::move(value.error());
  }

  const shell::Json& object_;
  std::optional<std::string> error_;
};

// Reads one call's arguments in order: values the shell supplies first, then the
// page's keys. The first failure becomes the call's failure text and every later
// read does nothing. Keys no read names are ignored.
class ArgReader {
 public:
  explicit ArgReader(const shell::Invoke& call) : command_(call.command), args_(call.args), webview_(call.webview) {}

  template <class T>
  ArgReader& read(std::string_view key, T& out) {
    if (error_) return *this;
    const shell::Json* value = find(key);
    if (value == nullptr) {
      if constexpr (is_optional_v<T>)
        out = std::nullopt;
      else
        fail(key, missing_required_key(command_, key));
      return *this;
    }
    auto read = read_value<T>(*value);
    if (read)
      out = std::move(*read);
    else
      fail(key, read.error());
    return *this;
  }

  // The page sends a channel as its channel object; messages go to the calling view.
  ArgReader& read_channel(std::string_view key, std::optional<shell::Channel>& out);

  // Shared state from the registry; `field` is the name in the failure text.
  template <class T>
  ArgReader& state(const shell::AppHandle& app, std::string_view field, std::shared_ptr<T>& out) {
    if (error_) return *this;
    out = app.try_state<T>();
    if (!out) error_ = state_not_managed(field, command_);
    return *this;
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  const shell::Json* find(std::string_view key) const;
  void fail(std::string_view key, std::string_view reason);

  std::string command_;
  const shell::Json& args_;
  std::weak_ptr<shell::Webview> webview_;
  std::optional<std::string> error_;
};

// One argument of a call read on its own, with the texts ArgReader gives
// (plugins read their calls key by key).
template <class T>
std::expected<T, std::string> read_arg(const shell::Invoke& call, std::string_view key) {
  T out{};
  ArgReader in(call);
  in.read(key, out);
  if (in.error()) return std::unexpected(*in.error());
  return out;
}

}  // namespace commands
