/*
 * Turns one HTTP request for a local video into an answer, without touching a socket. head_length
 * finds the end of a head, parse_head splits it, and answer() checks its shape, host, origin,
 * method and token in that order before it looks at the open file and the Range header. The
 * resulting Answer holds a status, headers and either a short text or a file with offset and
 * length, and head_text writes its header part. Its `close` and `head_only` flags ask the sender
 * to end the connection or leave out the body.
 */
#include "media_server/media_answer.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <variant>

#include "shell/asset_protocol.hpp"
#include "shell/text.hpp"

namespace media_server {
namespace {

constexpr std::size_t kTokenHexLength = 32;

// The cast matters where char is signed: bytes from 0x80 up would be negative and count as control
// characters. A tab passes here, so the target gets its own check for it.
bool has_control(std::string_view s) {
  return std::ranges::any_of(s, [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && c != '\t') || b == 0x7F;
  });
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

Answer text_answer(int status, std::string text) {
  Answer a;
  a.status = status;
  a.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  a.body = std::move(text);
  return a;
}

// HTTP/1.0 closes unless asked to stay, HTTP/1.1 stays unless asked to close. A close item wins
// over keep-alive in either order, because it returns at once.
bool wants_close(const RequestHead& head) {
  bool close = head.version == "HTTP/1.0";
  for (auto value : head.values("connection")) {
    std::size_t start = 0;
    while (start <= value.size()) {
      auto comma = value.find(',', start);
      auto item =
          shell::trim(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      if (shell::equals_ignoring_case(item, "close")) return true;
      if (shell::equals_ignoring_case(item, "keep-alive")) close = false;
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  return close;
}

bool is_token_text(std::string_view s) {
  return s.size() == kTokenHexLength &&
         std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string_view address_suffix(std::string_view content_type) {
  // The web view chooses its media engine by the address's extension; an
  // address without one makes it try each engine in turn after a failure,
  // and the element's error for an undecodable file can then be lost.
  static constexpr std::pair<std::string_view, std::string_view> kSuffixes[] = {
      {"video/mp4", ".mp4"},        {"video/quicktime", ".mov"}, {"video/webm", ".webm"},
      {"video/x-matroska", ".mkv"}, {"video/ogg", ".ogv"},       {"video/x-msvideo", ".avi"},
  };
  for (auto [type, suffix] : kSuffixes)
    if (type == content_type) return suffix;
  // An unlisted type such as video/mp2t has no suffix, so its address is the bare token.
  return {};
}

namespace {

void add_cors(Answer& a, bool cors) {
  // Sent even without the CORS headers, since the answer depends on Origin and a cache must not
  // hand one origin's copy to another.
  a.headers.emplace_back("Vary", "Origin");
  if (!cors) return;
  a.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
  a.headers.emplace_back("Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges");
}

std::string first_bytes(int fd) {
  // pread leaves the descriptor's offset alone, so sniffing does not disturb another read of the
  // same file. An error or an empty file gives an empty string, in which container_type finds no
  // type.
  std::string bytes(kSniffBytes, '\0');
  ssize_t n;
  do n = ::pread(fd, bytes.data(), bytes.size(), 0);
  while (n < 0 && errno == EINTR);
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bytes;
}

}  // namespace

std::vector<std::string_view> RequestHead::values(std::string_view name) const {
  std::vector<std::string_view> out;
  // The comparison is exact: parse_head stores names in lower case, so callers pass them that way.
  // The views point into `headers` and last only as long as the head does.
  for (const auto& [n, v] : headers)
    if (n == name) out.emplace_back(v);
  return out;
}

std::optional<std::size_t> head_length(std::string_view data) {
  auto end = data.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  // A bare "GET / HTTP/1.1" is 14 bytes, so with the four that end the head the length is 18.
  return end + 4;
}

std::optional<RequestHead> parse_head(std::string_view text) {
  auto end = text.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  // Keeps the last line's own CRLF, so each line found below has one and the loop ends on empty
  // text.
  text = text.substr(0, end + 2);
  RequestHead head;
  auto eol = text.find("\r\n");
  std::string_view line = text.substr(0, eol);
  text.remove_prefix(eol + 2);
  // "METHOD SP target SP HTTP/1.x", single spaces, nothing else.
  auto s1 = line.find(' ');
  auto s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
  if (s2 == std::string_view::npos || line.find(' ', s2 + 1) != std::string_view::npos) return std::nullopt;
  head.method = std::string(line.substr(0, s1));
  head.target = std::string(line.substr(s1 + 1, s2 - s1 - 1));
  head.version = std::string(line.substr(s2 + 1));
  if (!shell::is_http_token(head.method) || head.target.empty() || has_control(head.target) ||
      head.target.find_first_of(" \t") != std::string::npos ||
      (head.version != "HTTP/1.1" && head.version != "HTTP/1.0"))
    return std::nullopt;
  while (!text.empty()) {
    eol = text.find("\r\n");
    line = text.substr(0, eol);
    text.remove_prefix(eol + 2);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto name = line.substr(0, colon);
    auto value = shell::trim(line.substr(colon + 1));
    // No folded lines, no blank before the colon, no bare CR or NUL in a value.
    if (!shell::is_http_token(name) || has_control(value)) return std::nullopt;
    head.headers.emplace_back(shell::to_lower(name), std::string(value));
  }
  return head;
}

std::string_view token_of(const RequestHead& head) {
  std::string_view target = head.target;
  if (!target.starts_with('/')) return {};
  // Checks the shape only, not whether the token is known; what follows it is ignored here.
  auto token = target.substr(1, kTokenHexLength);
  return is_token_text(token) ? token : std::string_view();
}

Answer bad_request(int status) {
  Answer a = text_answer(status, reason(status));
  // After a malformed request the start of the next one is unknown, so the connection ends.
  a.close = true;
  return a;
}

Answer answer(const RequestHead& head, std::string_view host, const TokenLookup& lookup) {
  const bool close = wants_close(head);
  // Adds the client's wish to close without clearing a close the answer already asks for.
  auto done = [&](Answer a) {
    a.close = a.close || close;
    return a;
  };
  // A request that carries a body is not one of ours; its bytes would be read as the next request.
  if (!head.values("content-length").empty() || !head.values("transfer-encoding").empty()) {
    // A length of exactly 0 announces no body and passes.
    for (auto v : head.values("content-length"))
      if (v != "0") return bad_request(400);
    if (!head.values("transfer-encoding").empty()) return bad_request(400);
  }
  auto hosts = head.values("host");
  if (hosts.size() != 1) return bad_request(400);
  // Only the address the page was given: a name that resolves here (DNS rebinding) is refused.
  if (!shell::equals_ignoring_case(hosts.front(), host)) return done(text_answer(403, "Host not served"));
  auto origins = head.values("origin");
  // A request without an Origin is accepted and served without CORS headers; a single Origin has
  // to equal kAppOrigin.
  if (origins.size() > 1 || (origins.size() == 1 && origins.front() != kAppOrigin))
    return done(text_answer(403, "Origin not served"));
  const bool cors = origins.size() == 1;

  if (head.method == "OPTIONS") {
    if (!cors) return done(text_answer(403, "Origin not served"));
    Answer a;
    a.status = 204;
    add_cors(a, true);
    a.headers.emplace_back("Access-Control-Allow-Methods", "GET, HEAD");
    a.headers.emplace_back("Access-Control-Allow-Headers", "Range");
    a.headers.emplace_back("Access-Control-Max-Age", "600");
    return done(std::move(a));
  }
  if (head.method != "GET" && head.method != "HEAD") {
    Answer a = text_answer(405, reason(405));
    a.headers.emplace_back("Allow", "GET, HEAD, OPTIONS");
    return done(std::move(a));
  }
  std::string_view target = head.target;
  if (!target.starts_with('/')) return done(text_answer(404, reason(404)));
  std::string_view token = target.substr(1, kTokenHexLength);
  if (!is_token_text(token)) return done(text_answer(404, reason(404)));
  // The slash and 32 digits make 33 characters. For an mp4 file the rest may be empty or exactly
  // .mp4; a query string or another suffix gives 404, just like an unknown token.
  auto file = lookup(token);
  // The token alone, or with the suffix its own address was given.
  if (!file ||
      (target.size() > 1 + kTokenHexLength && target.substr(1 + kTokenHexLength) != address_suffix(file->content_type)))
    return done(text_answer(404, reason(404)));

  struct stat st {};
  if (::fstat(file->fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return done(text_answer(500, reason(500)));
  // The file may have been rewritten since its address was made: still a video?
  if (!container_type(first_bytes(file->fd.get()))) return done(text_answer(415, reason(415)));
  // Taken from the open descriptor at each request, so ranges are judged against the size the file
  // has now.
  const auto size = static_cast<std::uint64_t>(st.st_size);

  Answer a;
  // HEAD goes through the same steps as GET and gets the same headers, Content-Length included.
  a.head_only = head.method == "HEAD";
  a.headers.emplace_back("Content-Type", file->content_type);
  a.headers.emplace_back("Accept-Ranges", "bytes");
  // Never a copy in the web view's disk cache: the file is already on disk.
  a.headers.emplace_back("Cache-Control", "no-store");
  a.headers.emplace_back("X-Content-Type-Options", "nosniff");
  add_cors(a, cors);

  auto ranges = head.values("range");
  // Without validators of ours an If-Range never matches: the whole file (RFC 9110 13.1.5).
  std::variant<shell::NoRange, shell::ByteRange, shell::BadRange> range = shell::NoRange{};
  // Several Range headers count as none, and the whole file is sent.
  if (ranges.size() == 1 && head.values("if-range").empty()) range = shell::parse_range(ranges.front(), size);
  if (std::holds_alternative<shell::BadRange>(range)) {
    // No file is attached, and head_text writes a length of 0 for this status; the star form still
    // tells the client the real size.
    a.status = 416;
    a.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
    a.head_only = true;
    return done(std::move(a));
  }
  a.file = std::move(file);
  if (auto* r = std::get_if<shell::ByteRange>(&range)) {
    a.status = 206;
    a.offset = r->start;
    // `end` is inclusive: bytes 100-199 of 1000 give offset 100 and length 199 - 100 + 1 = 100.
    a.length = r->end - r->start + 1;
    a.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", r->start, r->end, size));
  } else {
    a.status = 200;
    a.length = size;
  }
  return done(std::move(a));
}

std::string head_text(const Answer& a) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", a.status, reason(a.status));
  for (const auto& [name, value] : a.headers) out += fmt::format("{}: {}\r\n", name, value);
  // For a file this is the length of the part being sent, not the file's size.
  const std::uint64_t length = a.file ? a.length : a.body.size();
  if (a.status != 204) out += fmt::format("Content-Length: {}\r\n", a.status == 416 ? 0 : length);
  if (a.close) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

std::optional<std::string> container_type(std::string_view b) {
  // The length test comes first, so a short file fails the match rather than being read past its
  // end.
  auto at = [&](std::size_t pos, std::string_view text) {
    return b.size() >= pos + text.size() && b.substr(pos, text.size()) == text;
  };
  // ISO base media (MP4, MOV, 3GP, M4V): a box type at bytes 4..7.
  if (at(4, "ftyp")) return at(8, "qt  ") ? "video/quicktime" : "video/mp4";
  for (std::string_view box : {"moov", "mdat", "wide", "free", "skip", "pnot"})
    if (at(4, box)) return "video/quicktime";
  // Matroska and WebM: the EBML magic; WebM names itself in the first header.
  if (at(0, "\x1A\x45\xDF\xA3"))
    return b.substr(0, 64).find("webm") != std::string_view::npos ? "video/webm" : "video/x-matroska";
  if (at(0, "OggS")) return "video/ogg";
  if (at(0, "RIFF") && at(8, "AVI ")) return "video/x-msvideo";
  // MPEG transport stream: a sync byte every 188 bytes.
  if (b.size() > 188 && b[0] == 0x47 && b[188] == 0x47) return "video/mp2t";
  // Bytes that match nothing have no type, and answer() refuses such a file with 415.
  return std::nullopt;
}

}  // namespace media_server
