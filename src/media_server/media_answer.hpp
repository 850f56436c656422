// What the media server answers to one request, decided without sockets: the
// request head is read, the Host and Origin are judged, the token is looked up
// and a Range is resolved against the file's current size. The caller sends
// the head and, for GET, the byte span from the file's descriptor.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/unique_fd.hpp"

namespace media_server {

// The page's origin: the only one that gets CORS answers.
inline constexpr std::string_view kAppOrigin = "app://localhost";

// A request head of at most this many bytes; a longer one is refused.
inline constexpr std::size_t kMaxHeadBytes = 8192;

struct RequestHead {
  std::string method;
  std::string target;
  std::string version;                                       // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, repeats kept

  std::vector<std::string_view> values(std::string_view name) const;
};

// The head up to its blank line; nothing when it is not a well-formed HTTP/1.x head.
std::optional<RequestHead> parse_head(std::string_view text);

// The length of the head, blank line included, once "\r\n\r\n" arrived.
std::optional<std::size_t> head_length(std::string_view data);

// One file the server hands out: its descriptor stays open while the server
// knows the file (and while an answer is being sent from it).
struct ServedFile {
  shell::UniqueFd fd;
  std::string content_type;
};

// The file behind a token, or null.
using TokenLookup = std::function<std::shared_ptr<const ServedFile>(std::string_view token)>;

struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Length
  std::string body;                                          // small texts
  std::shared_ptr<const ServedFile> file;                    // set: send `length` bytes from `offset`
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool head_only = false;  // HEAD: the headers of the GET, no body
  bool close = false;      // the connection ends after this answer
};

// `host` is the one Host value accepted ("127.0.0.1:PORT").
Answer answer(const RequestHead& head, std::string_view host, const TokenLookup& lookup);

// The token a request's target names ("/<token>…"), or "" when it names none.
std::string_view token_of(const RequestHead& head);

// The answer to bytes that do not form a request head (or one too long).
Answer bad_request(int status);

// "HTTP/1.1 206 Partial Content\r\n…\r\n\r\n", Content-Length included.
std::string head_text(const Answer& a);

// The container a file's first bytes show, as its media type; nothing for
// anything else (a playlist, a text, a FIFO's nothing): the media stack only
// ever sees containers it plays, never a list of further addresses to fetch.
std::optional<std::string> container_type(std::string_view first_bytes);

// The extension an address of a file of this type ends with ("" for none known).
std::string_view address_suffix(std::string_view content_type);

// How many first bytes container_type looks at.
inline constexpr std::size_t kSniffBytes = 189;

}  // namespace media_server
