/*
 * Turns JSON argument values into C++ types and words the failures. The scalar number readers test
 * the JSON type first and the range second, so a wrong kind of value and a number that does not
 * fit get different texts; the optional, list and record readers in the headers end up in these.
 * ArgReader looks up a key, has its value read, and wraps a failed read with the key and the
 * command name. Its first error is kept, and every read after that returns at once.
 */
#include "commands/args.hpp"

#include <cfloat>
#include <cmath>
#include <limits>

namespace commands {

using shell::Json;

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    // The JSON library stores negative and non-negative integers as two types, but the page sees
    // one wording for both. A number written 7.0 is a float and takes the next case.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    // Binary values, which parsed JSON text does not yield, end up here.
    default:
      return "bytes";
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_json(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return "invalid value: " + describe_json(found) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// ArgReader passes this through fail, so the page sees it wrapped: key x of command c gives
// "invalid args `x` for command `c`: command c missing required key x".
std::string missing_required_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string state_not_managed(std::string_view field, std::string_view command) {
  return "state not managed for field `" + std::string(field) + "` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

namespace {

// Integers come only from numbers written without fraction or exponent (the
// parser keeps those apart from floating point) and must fit the width.
std::expected<std::int64_t, std::string> read_integer(const Json& value, std::int64_t min, std::int64_t max,
                                                      std::string_view name) {
  if (!value.is_number_integer()) return std::unexpected(invalid_type(value, name));
  if (value.is_number_unsigned()) {
    // Compared as unsigned before the cast: 18446744073709551615 cast first would become -1 and
    // could pass a signed range. The minimum needs no test in this branch because it is zero or
    // less for each type read this way.
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(max)) return std::unexpected(invalid_value(value, name));
    return static_cast<std::int64_t>(u);
  }
  auto i = value.get<std::int64_t>();
  if (i < min || i > max) return std::unexpected(invalid_value(value, name));
  return i;
}

// Hands the limits of T to the shared range test, so the final cast cannot change the value: 300
// read as u8 stops with "invalid value: integer `300`, expected u8". The limits of T must
// themselves fit in int64_t, which rules out uint64_t.
template <class T>
std::expected<T, std::string> read_int_as(const Json& value, std::string_view name) {
  auto i = read_integer(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), name);
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<T>(*i);
}

}  // namespace

std::expected<std::string, std::string> ValueReader<std::string>::read(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

std::expected<bool, std::string> ValueReader<bool>::read(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

std::expected<std::int32_t, std::string> ValueReader<std::int32_t>::read(const Json& value) {
  return read_int_as<std::int32_t>(value, "i32");
}

std::expected<std::int64_t, std::string> ValueReader<std::int64_t>::read(const Json& value) {
  return read_int_as<std::int64_t>(value, "i64");
}

std::expected<std::uint8_t, std::string> ValueReader<std::uint8_t>::read(const Json& value) {
  return read_int_as<std::uint8_t>(value, "u8");
}

std::expected<std::uint16_t, std::string> ValueReader<std::uint16_t>::read(const Json& value) {
  return read_int_as<std::uint16_t>(value, "u16");
}

std::expected<std::uint32_t, std::string> ValueReader<std::uint32_t>::read(const Json& value) {
  return read_int_as<std::uint32_t>(value, "u32");
}

// Separate from read_int_as because the upper half of this range does not fit its int64_t
// intermediate. Only signed storage needs the test for negatives.
std::expected<std::uint64_t, std::string> ValueReader<std::uint64_t>::read(const Json& value) {
  if (!value.is_number_integer()) return std::unexpected(invalid_type(value, "u64"));
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  auto i = value.get<std::int64_t>();
  if (i < 0) return std::unexpected(invalid_value(value, "u64"));
  return static_cast<std::uint64_t>(i);
}

// Any number converts; one outside the 32-bit range would become infinity, so it
// is refused instead.
std::expected<float, std::string> ValueReader<float>::read(const Json& value) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f32"));
  double d = value.get<double>();
  // Tested on the double, before narrowing: 1e39 is finite here but lies above FLT_MAX, about
  // 3.4e38. Lost precision is accepted, so 0.1 becomes the nearest float.
  if (!std::isfinite(d) || std::fabs(d) > FLT_MAX) return std::unexpected(invalid_value(value, "f32"));
  return static_cast<float>(d);
}

// Integers are accepted too, so 30 reads as 30.0; beyond 2^53 they may be rounded.
std::expected<double, std::string> ValueReader<double>::read(const Json& value) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
  return value.get<double>();
}

std::expected<Json, std::string> ValueReader<Json>::read(const Json& value) { return value; }

// Arguments that are not an object count as having no keys, so a required read reports a missing
// key and an optional one comes out empty. The result points into the call's own arguments and
// must not outlive them.
const Json* ArgReader::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

void ArgReader::fail(std::string_view key, std::string_view reason) { error_ = invalid_args(key, command_, reason); }

// An absent key is a failure here, although `out` is an optional: that only lets the caller
// declare the channel before its view and id are known.
ArgReader& ArgReader::read_channel(std::string_view key, std::optional<shell::Channel>& out) {
  if (error_) return *this;
  const Json* value = find(key);
  if (value == nullptr) {
    fail(key, missing_required_key(command_, key));
    return *this;
  }
  auto id = shell::Channel::id_from_json(*value);
  if (!id) {
    // An object has the right JSON type but held no usable id, hence the "value" wording; a string
    // or number is a type mismatch.
    fail(key, value->is_object() ? invalid_value(*value, "a channel") : invalid_type(*value, "a channel"));
    return *this;
  }
  out.emplace(webview_, *id);
  return *this;
}

}  // namespace commands
