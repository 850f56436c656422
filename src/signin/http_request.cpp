/*
 * Splits the bytes read so far into request line, headers and body, and tells whether more are
 * needed. request_complete parses from the start at each call and keeps no state between reads.
 */
#include "signin/http_request.hpp"

#include "shell/text.hpp"

namespace signin {

std::vector<std::string_view> Request::values(std::string_view name) const {
  // The views point into `headers`, so they must not outlive the Request.
  std::vector<std::string_view> out;
  for (const auto& [key, value] : headers)
    if (key == name) out.push_back(value);
  return out;
}

Request parse_request(std::string_view data) {
  Request out;
  const std::size_t head_end = data.find("\r\n\r\n");
  out.head_complete = head_end != std::string_view::npos;
  // With no blank line yet, head_end is npos and the head is all of the data.
  const std::string_view head = data.substr(0, head_end);
  if (out.head_complete) out.body = std::string(data.substr(head_end + 4));
  std::size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const std::size_t first_blank = line.find(' ');
  out.method = std::string(line.substr(0, first_blank));
  if (first_blank != std::string_view::npos) {
    const std::string_view rest = line.substr(first_blank + 1);
    out.target = std::string(rest.substr(0, rest.find(' ')));
  }
  while (line_end != std::string_view::npos) {
    const std::size_t from = line_end + 2;
    line_end = head.find("\r\n", from);
    // The last header line has no CRLF left in `head`, so it runs to the end.
    const std::string_view field = head.substr(from, line_end == std::string_view::npos ? head.npos : line_end - from);
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    out.headers.emplace_back(shell::to_lower(field.substr(0, colon)), std::string(shell::trim(field.substr(colon + 1))));
  }
  return out;
}

bool request_complete(std::string_view data) {
  const Request request = parse_request(data);
  if (!request.head_complete) return false;
  const auto lengths = request.values("content-length");
  if (lengths.empty()) return true;
  std::size_t expected = 0;
  for (char c : lengths.front()) {
    // A length that is no plain number ends the wait, as no body size can be awaited.
    if (c < '0' || c > '9') return true;
    expected = expected * 10 + static_cast<std::size_t>(c - '0');
    // Testing at each digit keeps `expected` from overflowing; an announced length above 1048576
    // never counts as complete.
    if (expected > (1u << 20)) return false;
  }
  return request.body.size() >= expected;
}

}  // namespace signin
