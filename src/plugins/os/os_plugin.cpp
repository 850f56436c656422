#include "plugins/os/os_plugin.hpp"

#include <glib.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include "plugins/path/answer.hpp"
#include "shell/app.hpp"

namespace plugins::os {
namespace {


std::string machine() {
  struct utsname u {};
  if (::uname(&u) != 0) return "unknown";
  return u.machine;
}

std::string version() {
  // GLib reads os-release (/etc, then /usr/lib) as the format wants: quotes, escapes, comments.
  if (gchar* v = g_get_os_info(G_OS_INFO_KEY_VERSION_ID)) {
    std::string out(v);
    g_free(v);
    if (!out.empty()) return out;
  }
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
