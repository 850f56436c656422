#include "plugins/os/os_plugin.hpp"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include "plugins/path/answer.hpp"
#include "shell/app.hpp"

namespace plugins::os {
namespace {

std::string read_text(const char* path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string machine() {
  struct utsname u {};
  if (::uname(&u) != 0) return "unknown";
  return u.machine;
}

std::string version() {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"})
    if (auto v = os_release_version(read_text(file))) return *v;
  struct utsname u {};
  if (::uname(&u) != 0) return "unknown";
  return u.release;
}

shell::Json run(const std::string& cmd) {
  if (cmd == "platform" || cmd == "os_type") return "linux";
  if (cmd == "family") return "unix";
  if (cmd == "exe_extension") return "";
  if (cmd == "arch") return machine();
  if (cmd == "version") return version();
  auto tag = locale_tag([](const char* name) { return std::getenv(name); });
  return tag ? shell::Json(*tag) : shell::Json(nullptr);
}

}  // namespace

std::optional<std::string> locale_tag(const GetEnv& getenv) {
  std::string value;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = getenv(name);
    if (v && *v) {
      value = v;
      break;
    }
  }
  // language[_territory][.codeset][@modifier]
  value = value.substr(0, value.find_first_of(".@"));
  if (value.empty() || value == "C" || value == "POSIX") return std::nullopt;
  for (auto& c : value)
    if (c == '_') c = '-';
  return value;
}

std::optional<std::string> os_release_version(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.starts_with("VERSION_ID=")) continue;
    auto v = line.substr(11);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    if (!v.empty()) return std::string(v);
  }
  return std::nullopt;
}

}  // namespace plugins::os

namespace plugins {

shell::Plugin os_plugin() {
  shell::Plugin plugin;
  plugin.name = "os";
  plugin.handler = [](shell::AppHandle&, shell::Invoke& call) {
    static const std::set<std::string, std::less<>> known = {"platform", "os_type", "family", "exe_extension",
                                                             "arch",     "version", "locale"};
    if (!known.contains(call.command)) return false;
    answer(call.resolver, JsonResult(os::run(call.command)));
    return true;
  };
  return plugin;
}

}  // namespace plugins
