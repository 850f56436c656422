/*
 * Compares, trims, checks and repairs byte strings without regard to locale. The case helpers
 * share ascii_lower, and the UTF-8 functions share for_each_run, which hands out the pieces
 * between NUL bytes. valid_utf8 asks is_valid_utf8 first and rebuilds the text only when that
 * fails. The trim functions return views into the caller's text, which must stay alive while the
 * result is used.
 */
#include "shell/text.hpp"

#include <glib.h>

#include <algorithm>

namespace shell {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// GLib's UTF-8 functions stop at NUL, which is valid text here: each run
// between NUL bytes goes to GLib on its own.
template <class Run>
void for_each_run(std::string_view bytes, Run run) {
  // An "a", a NUL and a "b" give run("a", true), then run("b", false). Text ending in NUL gives a
  // last empty run, and empty text gives one empty run.
  for (;;) {
    const std::size_t nul = bytes.find('\0');
    if (!run(bytes.substr(0, nul), nul != std::string_view::npos)) return;
    if (nul == std::string_view::npos) return;
    bytes.remove_prefix(nul + 1);
  }
}

}  // namespace

std::string to_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), ascii_lower);
  return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// all_of is true for empty text, hence the separate test.
bool is_http_token(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_token_char); }

std::string_view trim(std::string_view text, std::string_view chars) {
  const std::size_t first = text.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

std::string_view trim_line(std::string_view text) {
  // For text of blanks alone the search gives npos, on which substr would throw; min turns it into
  // the size, which yields an empty view.
  text = text.substr(std::min(text.find_first_not_of(kBlanks), text.size()));
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

bool is_valid_utf8(std::string_view bytes) {
  bool valid = true;
  for_each_run(bytes, [&](std::string_view run, bool) {
    // An empty run may have a null data pointer, so it never reaches GLib.
    valid = run.empty() || g_utf8_validate_len(run.data(), run.size(), nullptr);
    return valid;
  });
  return valid;
}

std::string valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for_each_run(bytes, [&](std::string_view run, bool nul_follows) {
    if (!run.empty()) {
      gchar* repaired = g_utf8_make_valid(run.data(), static_cast<gssize>(run.size()));
      out += repaired;
      g_free(repaired);
    }
    // Puts back the NUL that the run was cut at.
    if (nul_follows) out.push_back('\0');
    return true;
  });
  return out;
}

}  // namespace shell
