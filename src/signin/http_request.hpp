// The sign-in servers' request reader: one HTTP/1.1 request as far as it was
// read from a socket, split into its request line, header lines and body.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace signin {

// The request line's method and target, the header lines (names in lower case,
// in order, repeats kept) and the body. A head that never ended leaves
// `head_complete` false and the body empty.
struct Request {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  bool head_complete = false;
  std::string body;

  // The values of every header line with this (lower-case) name.
  std::vector<std::string_view> values(std::string_view name) const;
  // The target without its query.
  std::string_view path() const { return std::string_view(target).substr(0, target.find('?')); }
};

Request parse_request(std::string_view data);

// True once the head has ended and the body its Content-Length announces is in.
bool request_complete(std::string_view data);

}  // namespace signin
