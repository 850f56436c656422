/*
 * Turns the text of an upload-session reply into a DirectUploadSession in two passes, and checks
 * separately that another reply names its analysis. The first pass feeds parser events to
 * StrictTree, which builds the JSON tree and can refuse repeated fields because it sees each key
 * before the tree merges them. The second reads the finished tree through Fields, one reader for
 * the session and a fresh one for each block. Both helpers keep the first fault and go no further,
 * so the text handed back describes the earliest problem met.
 */
#include "upload/upload_reply.hpp"

#include <fmt/format.h>

#include <set>
#include <vector>

#include "auth_http/text_location.hpp"
#include "shell/json.hpp"

namespace upload {

using auth_http::text_location;
using auth_http::TextLocation;

namespace {

using shell::Json;

// Builds the document like the library's own reader, but refuses a field given
// twice in the session object or in one of its blocks.
class StrictTree final : public nlohmann::json_sax<Json> {
 public:
  // Keeps a view of the text for turning a parse position into line and column, so the text must
  // outlive the tree.
  explicit StrictTree(std::string_view text) : text_(text) {}

  bool null() override { return value(Json(nullptr)); }
  bool boolean(bool v) override { return value(Json(v)); }
  bool number_integer(number_integer_t v) override { return value(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(Json(v)); }
  // A float such as 4096.0 is kept here and refused later if a u64 field asks for it, while
  // 18446744073709551616, one above the u64 maximum, fails at once, even in a field nobody reads.
  bool number_float(number_float_t v, const string_t& raw) override {
    // Integers too long for 64 bits come here; keep them apart from fractions.
    if (raw.find_first_of(".eE") == string_t::npos) return fail("integer out of range, expected u64");
    return value(Json(v));
  }
  bool string(string_t& v) override { return value(Json(std::move(v))); }
  bool binary(binary_t&) override { return fail("unexpected binary value"); }

  bool start_object(std::size_t) override {
    // Worked out before the new object is placed. In {"blocks":[{"size":1}]} two frames are open
    // when the block starts, the root object and the array under "blocks", so it counts as a
    // record. An object nested inside a block finds three frames and does not, so a key repeated
    // there is let through and the last value wins.
    const bool record = frames_.empty() ||
                        (frames_.size() == 2 && !frames_[1].object && frames_[0].record && frames_[0].key == "blocks");
    // The container goes into its parent first, while the parent is still the top frame; value()
    // leaves current_ on it, and the new frame takes that as its node.
    if (!value(Json::object())) return false;
    frames_.push_back(Frame{true, record, {}, {}, current_});
    return true;
  }
  bool start_array(std::size_t) override {
    if (!value(Json::array())) return false;
    frames_.push_back(Frame{false, false, {}, {}, current_});
    return true;
  }
  bool key(string_t& name) override {
    Frame& top = frames_.back();
    if (top.record && !top.keys.insert(name).second) return fail(fmt::format("duplicate field `{}`", name));
    top.key = name;
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    if (!error_) error_ = fmt::format("syntax error at {}", location(position));
    return false;
  }

  // Moves the tree out, so it is called once, after parsing has ended.
  std::expected<Json, std::string> take() {
    if (error_) return std::unexpected(*error_);
    return std::move(root_);
  }

 private:
  struct Frame {
    bool object;
    bool record;  // the session or one of its blocks
    std::set<std::string> keys;
    std::string key;
    // Points into the tree under root_. A parent array may reallocate when it grows, but it gets
    // no new element until the frame of its open child is closed, so the pointers of open frames
    // stay valid.
    Json* node;
  };

  // Puts a finished scalar or an empty container where the parser stands: the root when no frame
  // is open, the last key of an open object, or the end of an open array.
  bool value(Json v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      current_ = &root_;
      return true;
    }
    Frame& top = frames_.back();
    if (top.object) {
      current_ = &(*top.node)[top.key];
      *current_ = std::move(v);
    } else {
      top.node->push_back(std::move(v));
      current_ = &top.node->back();
    }
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }
  bool fail(std::string message) {
    if (!error_) error_ = std::move(message);
    return false;
  }
  std::string location(std::size_t position) const {
    const TextLocation at = text_location(text_, position);
    return fmt::format("line {} column {}", at.line, at.column);
  }

  std::string_view text_;
  Json root_;
  Json* current_ = nullptr;
  std::vector<Frame> frames_;
  std::optional<std::string> error_;
};

std::string found(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.dump());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

// Reads the named fields of one record object; the first fault wins.
class Fields {
 public:
  // Holds a reference to the object, which must outlive the reader. The suffix places a fault, as
  // in "missing field `size` in block 2"; it is empty for the session itself.
  Fields(const Json& object, std::string where) : object_(object), where_(std::move(where)) {}

  void text(const char* name, std::string& out) {
    if (const Json* v = required(name)) {
      if (v->is_string())
        out = v->get<std::string>();
      else
        wrong(name, *v, "a string");
    }
  }
  void flag(const char* name, bool& out) {
    if (const Json* v = required(name)) {
      if (v->is_boolean())
        out = v->get<bool>();
      else
        wrong(name, *v, "a boolean");
    }
  }
  void count(const char* name, std::uint64_t& out) {
    if (const Json* v = required(name)) read_u64(name, *v, out);
  }
  // A missing field and an explicit null both leave the output unset, whereas null in a required
  // field is a type fault.
  void optional_text(const char* name, std::optional<std::string>& out) {
    const Json* v = present(name);
    if (v == nullptr || v->is_null()) return;
    if (v->is_string())
      out = v->get<std::string>();
    else
      wrong(name, *v, "a string");
  }
  void optional_count(const char* name, std::optional<std::uint64_t>& out) {
    const Json* v = present(name);
    if (v == nullptr || v->is_null()) return;
    std::uint64_t n = 0;
    if (read_u64(name, *v, n)) out = n;
  }
  const Json* list(const char* name) {
    const Json* v = required(name);
    if (v == nullptr) return nullptr;
    if (v->is_array()) return v;
    wrong(name, *v, "a sequence");
    return nullptr;
  }
  void fail(std::string message) {
    if (!error_) error_ = std::move(message);
  }
  const std::optional<std::string>& error() const { return error_; }

 private:
  // Answers null once a fault is recorded, so the calls that follow do nothing and a caller can
  // read all its fields and check error() once at the end.
  const Json* present(const char* name) const {
    if (error_) return nullptr;
    const auto it = object_.find(name);
    return it == object_.end() ? nullptr : &*it;
  }
  const Json* required(const char* name) {
    if (error_) return nullptr;
    const Json* v = present(name);
    if (v == nullptr) fail(fmt::format("missing field `{}`{}", name, where_));
    return v;
  }
  // The unsigned test must come first, since is_number_integer() is true for unsigned values too.
  // The parser reports integers without a minus sign as unsigned, so what reaches the second test
  // is negative: -1 gives "invalid value: integer `-1`", while 1.5 gives "invalid type".
  bool read_u64(const char* name, const Json& v, std::uint64_t& out) {
    if (v.is_number_unsigned()) {
      out = v.get<std::uint64_t>();
      return true;
    }
    if (v.is_number_integer()) {
      fail(fmt::format("invalid value: {} for `{}`{}, expected u64", found(v), name, where_));
    } else {
      wrong(name, v, "u64");
    }
    return false;
  }
  void wrong(const char* name, const Json& v, std::string_view expected) {
    fail(fmt::format("invalid type: {} for `{}`{}, expected {}", found(v), name, where_, expected));
  }

  const Json& object_;
  std::string where_;
  std::optional<std::string> error_;
};

}  // namespace

std::expected<DirectUploadSession, std::string> parse_direct_upload_session(std::string_view text) {
  StrictTree tree(text);
  // The reader's failure and the fault kept by the tree are separate results; both are checked
  // before the document is used.
  if (auto read = shell::sax_parse_bounded(text, shell::json_limits::kUploadReply, tree); !read)
    return std::unexpected(std::move(read.error()));
  auto document = tree.take();
  if (!document) return std::unexpected(std::move(document.error()));
  if (!document->is_object()) {
    return std::unexpected(fmt::format("invalid type: {}, expected struct DirectUploadSession", found(*document)));
  }

  DirectUploadSession session;
  Fields f(*document, "");
  f.text("uploadSessionId", session.upload_session_id);
  f.text("analysisId", session.analysis_id);
  f.flag("completed", session.completed);
  f.optional_text("uploadUrl", session.upload_url);
  f.optional_count("chunkSizeBytes", session.chunk_size_bytes);
  f.optional_count("fileSize", session.file_size);
  // The list is required but may be empty. Blocks keep the order of the reply, and their `index`
  // is not compared with their position.
  if (const Json* blocks = f.list("blocks")) {
    for (std::size_t i = 0; i < blocks->size() && !f.error(); ++i) {
      const Json& element = (*blocks)[i];
      if (!element.is_object()) {
        f.fail(fmt::format("invalid type: {} for block {}, expected struct DirectUploadBlock", found(element), i));
        break;
      }
      DirectUploadBlock block;
      Fields b(element, fmt::format(" in block {}", i));
      b.count("index", block.index);
      b.text("blockId", block.block_id);
      b.count("size", block.size);
      b.flag("uploaded", block.uploaded);
      // The block's reader has its own error state; without this copy a faulty block would be
      // accepted with default values. The copy also ends the loop.
      if (b.error()) f.fail(*b.error());
      session.blocks.push_back(std::move(block));
    }
  }
  if (f.error()) return std::unexpected(*f.error());
  return session;
}

std::expected<shell::Json, std::string> confirmed_analysis(shell::Json reply) {
  // find() is for objects, so any other type takes end() and is refused below, before the iterator
  // is read. {} and {"analysisId":""} are refused as well; an accepted reply is returned whole,
  // with its other fields.
  const auto id = reply.is_object() ? reply.find("analysisId") : reply.end();
  if (!reply.is_object() || id == reply.end() || !id->is_string() || id->get_ref<const std::string&>().empty())
    return std::unexpected(std::string(kAnalysisNotConfirmed));
  return reply;
}

}  // namespace upload
