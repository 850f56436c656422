// The scope glob: "<pattern>\n<path>". It must answer (in time: a slow input is
// a finding too) and agree with a plain backtracking matcher on short inputs.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/scope.hpp"

namespace {

bool reference(std::string_view p, std::string_view t) {
  if (p.empty()) return t.empty();
  if (p.starts_with("**")) {
    auto rest = p.substr(2);
    if (rest.starts_with('/') && reference(rest.substr(1), t)) return true;
    for (std::size_t i = 0; i <= t.size(); ++i)
      if (reference(rest, t.substr(i))) return true;
    return false;
  }
  if (p[0] == '*') {
    auto rest = p.substr(1);
    for (std::size_t i = 0;; ++i) {
      if (reference(rest, t.substr(i))) return true;
      if (i == t.size() || t[i] == '/') return false;
    }
  }
  if (t.empty()) return false;
  if (p[0] == '?' ? t[0] == '/' : p[0] != t[0]) return false;
  return reference(p.substr(1), t.substr(1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto cut = input.find('\n');
  if (cut == std::string_view::npos) return 0;
  const auto pattern = input.substr(0, cut);
  const auto path = input.substr(cut + 1);
  const bool got = shell::glob_match(pattern, path);
  std::size_t stars = 0;
  for (char c : pattern) stars += c == '*';
  if (stars <= 4 && path.size() <= 24 && got != reference(pattern, path)) std::abort();
  return 0;
}
