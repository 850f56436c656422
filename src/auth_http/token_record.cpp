/*
 * Turns a token record into its JSON text and back. Writing checks the text members for UTF-8 and
 * dumps them in a fixed order. Reading drives RecordReader through the JSON library's SAX events:
 * a depth counter and a current field decide whether a value is stored, skipped or refused, and
 * the first refusal stops the parse with its message kept in the reader. The record may be taken
 * out only after a parse that ended without an error.
 */
#include "auth_http/token_record.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <set>

#include "auth_http/text_location.hpp"
#include "shell/text.hpp"

namespace auth_http {
namespace {

// The order carries meaning: it is the position in the array form and the index into kFieldNames,
// and everything from kUserId on is optional and nullable. kUnknown must not be used as an index.
enum Field { kToken, kRefreshToken, kExpiresAt, kUserId, kEmail, kApiBaseUrl, kFieldCount, kUnknown = -1 };

constexpr std::array<std::string_view, kFieldCount> kFieldNames = {"token",  "refreshToken", "expiresAt",
                                                                   "userId", "email",        "apiBaseUrl"};

// Reads the record with the SAX interface, so that number forms and duplicate
// members can be told apart and no excerpt of the input reaches an error text.
class RecordReader final : public nlohmann::json_sax<shell::Json> {
 public:
  explicit RecordReader(std::string_view text) : text_(text) {}

  bool null() override { return scalar(Kind::Null); }
  bool boolean(bool) override { return scalar(Kind::Other); }
  bool number_integer(number_integer_t value) override { return integer(value); }
  // The library reports non-negative integers here. 9223372036854775808 fits the unsigned type but
  // is one above the signed maximum, and the cast below would turn it negative.
  bool number_unsigned(number_unsigned_t value) override {
    if (value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return number_out_of_range();
    }
    return integer(static_cast<std::int64_t>(value));
  }
  // For `expiresAt`, 18446744073709551616 has neither point nor exponent and is reported as out of
  // range, while `1.0` and `1e3` are refused for their form, although their values are whole.
  bool number_float(number_float_t, const string_t& raw) override {
    // Integers too long for 64 bits arrive here too; only their digits tell them apart.
    if (raw.find_first_of(".eE") == string_t::npos) return number_out_of_range();
    if (depth_ == 1 && field_ == kExpiresAt) {
      return fail("invalid value for `expiresAt`: expected an integer without fraction or exponent");
    }
    return scalar(Kind::Other);
  }
  bool string(string_t& value) override {
    if (depth_ == 1 && field_ != kUnknown) {
      if (field_ == kExpiresAt) return type_error();
      if (!take(field_)) return false;
      strings_[field_] = std::move(value);
      return next_element();
    }
    return scalar(Kind::Other);
  }
  bool binary(binary_t&) override { return scalar(Kind::Other); }

  bool start_object(std::size_t) override { return open(Mode::Object); }
  bool start_array(std::size_t) override { return open(Mode::Array); }
  bool key(string_t& name) override {
    // Names inside a nested value belong to a skipped member; they must neither change field_ nor
    // count as duplicates.
    if (depth_ != 1) return true;
    if (!seen_keys_.insert(name).second) {
      const Field known = field_by_name(name);
      // An unknown name is input text, so this message leaves it out; a known one is quoted from
      // kFieldNames.
      if (known == kUnknown) return fail("duplicate member in the token record");
      return fail(fmt::format("duplicate field `{}`", kFieldNames[known]));
    }
    field_ = field_by_name(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string& /*last_token: input bytes*/,
                   const nlohmann::detail::exception&) override {
    const auto [line, column, at] = text_location(text_, position);
    // done_ is set when the outermost value closes, so a later syntax error means extra text.
    // Otherwise the offset decides: for the 4 bytes `{"a"`, a reported position of 5 gives offset
    // 4, which is the text size, and so an unexpected end at column 5.
    if (done_) {
      error_ = fmt::format("trailing characters at line {} column {}", line, column);
    } else if (at >= text_.size()) {
      error_ = fmt::format("unexpected end of input at line {} column {}", line, column);
    } else {
      error_ = fmt::format("invalid JSON at line {} column {}", line, column);
    }
    return false;
  }

  const std::optional<std::string>& error() const { return error_; }

  // Call once, after a successful parse: the strings are moved out, and the two required ones are
  // dereferenced unchecked because close() has already refused a record without them.
  AuthTokenData record() {
    AuthTokenData r;
    r.token = std::move(*strings_[kToken]);
    r.refresh_token = std::move(*strings_[kRefreshToken]);
    r.expires_at = expires_at_;
    r.user_id = std::move(strings_[kUserId]);
    r.email = std::move(strings_[kEmail]);
    r.api_base_url = std::move(strings_[kApiBaseUrl]);
    return r;
  }

 private:
  enum class Mode { None, Object, Array };
  enum class Kind { Null, Other };

  static Field field_by_name(std::string_view name) {
    for (int i = 0; i < kFieldCount; ++i) {
      if (kFieldNames[i] == name) return static_cast<Field>(i);
    }
    return kUnknown;
  }

  // Returning false from a SAX event makes the library stop, so the first message is the one that
  // stays.
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // field_ must be a known field here, since it indexes kFieldNames; the callers check that first.
  bool type_error() {
    switch (field_) {
      case kToken:
      case kRefreshToken:
        return fail(fmt::format("invalid type for `{}`: expected a string", kFieldNames[field_]));
      case kExpiresAt:
        return fail("invalid type for `expiresAt`: expected an integer");
      default:
        return fail(fmt::format("invalid type for `{}`: expected a string or null", kFieldNames[field_]));
    }
  }

  // Outside `expiresAt` the size of a number does not matter: it is skipped in an unknown member
  // and is a type error in a text member.
  bool number_out_of_range() {
    if (depth_ == 1 && field_ == kExpiresAt)
      return fail("invalid value for `expiresAt`: out of the signed 64-bit range");
    return scalar(Kind::Other);
  }

  // Marks a field as given; in the array form every position is given once.
  bool take(Field field) {
    present_[field] = true;
    return true;
  }

  bool integer(std::int64_t value) {
    if (depth_ == 1 && field_ == kExpiresAt) {
      take(kExpiresAt);
      expires_at_ = value;
      return next_element();
    }
    return scalar(Kind::Other);
  }

  // A value that is not a string nor a fitting integer.
  bool scalar(Kind kind) {
    // Depth 0 means the whole text is a bare value such as `5` or `null`.
    if (depth_ == 0) return fail(top_level_type_error());
    if (depth_ == 1 && field_ != kUnknown) {
      const bool nullable = field_ >= kUserId;
      if (!(nullable && kind == Kind::Null)) return type_error();
      take(field_);
      strings_[field_].reset();
    }
    return next_element();
  }

  // In the array form the field follows the position.
  bool next_element() {
    // Elements past the sixth are still counted but map to kUnknown, so they are skipped and
    // close() can report the true length. In the object form key() sets the field instead.
    if (depth_ == 1 && mode_ == Mode::Array) {
      ++elements_;
      field_ = elements_ < kFieldCount ? static_cast<Field>(elements_) : kUnknown;
    }
    return true;
  }

  // A container is accepted as the record itself or inside something being skipped, but not as the
  // value of a known field. While a skipped container is open, depth_ is above 1 and its contents
  // cannot reach the record.
  bool open(Mode mode) {
    if (depth_ == 0) {
      mode_ = mode;
      field_ = mode == Mode::Array ? kToken : kUnknown;
    } else if (depth_ == 1 && field_ != kUnknown) {
      return type_error();
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    // Back at depth 1, a skipped container has ended and counts as one element of the array form.
    if (depth_ == 1) return next_element();
    if (depth_ > 0) return true;
    done_ = true;
    // `["a","b",5]` ends here with length 3. With exactly six elements each position has been
    // taken, so the loop below matters for objects: `{"token":"a"}` fails there with
    // `refreshToken` missing.
    if (mode_ == Mode::Array && elements_ != kFieldCount) {
      return fail(fmt::format("invalid length {}: expected an array of 6 values", elements_));
    }
    for (int i = 0; i < kFieldCount; ++i) {
      // The three optional members count as null when absent.
      if (!present_[i] && i < kUserId) return fail(fmt::format("missing field `{}`", kFieldNames[i]));
    }
    return true;
  }

  static std::string top_level_type_error() {
    return "invalid type: expected a token record (an object, or an array of 6 values)";
  }

  // Kept to turn an error position into line and column; the text must outlive the reader.
  std::string_view text_;
  Mode mode_ = Mode::None;
  int depth_ = 0;
  // The member that the next value at depth 1 belongs to; kUnknown means skip it.
  Field field_ = kUnknown;
  std::size_t elements_ = 0;
  bool done_ = false;
  // Names arrive decoded, so a name spelled with escapes collides with its plain spelling.
  std::set<std::string> seen_keys_;
  // Needed because an absent `expiresAt` and a given 0 look the same in expires_at_.
  std::array<bool, kFieldCount> present_{};
  std::array<std::optional<std::string>, kFieldCount> strings_{};
  std::int64_t expires_at_ = 0;
  std::optional<std::string> error_;
};

}  // namespace

std::expected<std::string, std::string> to_record_text(const AuthTokenData& record) {
  // Must follow the order of Field: entry i is named by kFieldNames[kUserId + i], so entry 2 is
  // `apiBaseUrl` at index 5.
  const std::array<const std::optional<std::string>*, 3> optional_members = {&record.user_id, &record.email,
                                                                             &record.api_base_url};
  // dump() throws on ill-formed UTF-8; checking first turns that into an error that names the
  // member.
  if (!shell::is_valid_utf8(record.token)) return std::unexpected(std::string("`token` is not valid UTF-8"));
  if (!shell::is_valid_utf8(record.refresh_token))
    return std::unexpected(std::string("`refreshToken` is not valid UTF-8"));
  for (std::size_t i = 0; i < optional_members.size(); ++i) {
    if (*optional_members[i] && !shell::is_valid_utf8(**optional_members[i])) {
      return std::unexpected(fmt::format("`{}` is not valid UTF-8", kFieldNames[kUserId + i]));
    }
  }
  // Compact, in member order, with escapes only where JSON requires them.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["token"] = record.token;
  out["refreshToken"] = record.refresh_token;
  out["expiresAt"] = record.expires_at;
  for (std::size_t i = 0; i < optional_members.size(); ++i) {
    const std::string name(kFieldNames[kUserId + i]);
    if (*optional_members[i])
      out[name] = **optional_members[i];
    else
      out[name] = nullptr;
  }
  return out.dump();
}

std::expected<AuthTokenData, std::string> parse_record_text(std::string_view text) {
  if (text.find_first_not_of(" \t\n\r") == std::string_view::npos) {
    return std::unexpected(std::string("the record text is empty"));
  }
  // The JSON library would skip a byte-order mark; the record allows only white space.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("invalid JSON at line 1 column 1"));
  RecordReader reader(text);
  bool ok = false;
  try {
    // Two kinds of failure: an error of the call itself is passed on, while false inside it leads
    // to the reader's own message below.
    auto read = shell::sax_parse_bounded(text, shell::json_limits::kTokenRecord, reader);
    if (!read) return std::unexpected(std::move(read.error()));
    ok = *read;
  } catch (...) {
    // The library's own texts quote the input; never pass them on.
    return std::unexpected(std::string("the record text could not be read"));
  }
  if (!ok || reader.error()) {
    return std::unexpected(reader.error().value_or(std::string("the record text could not be read")));
  }
  return reader.record();
}

shell::Json to_json(const AuthTokenData& record) {
  // Both branches are spelled as Json so that the conditional has one type.
  const auto nullable = [](const std::optional<std::string>& v) { return v ? shell::Json(*v) : shell::Json(nullptr); };
  return shell::Json{{"token", record.token},           {"refreshToken", record.refresh_token},
                     {"expiresAt", record.expires_at},  {"userId", nullable(record.user_id)},
                     {"email", nullable(record.email)}, {"apiBaseUrl", nullable(record.api_base_url)}};
}

}  // namespace auth_http
