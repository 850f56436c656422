/*
 * Answers the page's questions about the system: fixed names for the platform and family, uname
 * for the machine, os-release for the version and the environment for the locale. The handlers
 * ignore their arguments and keep no state, so an answer is worked out anew at each call. The
 * locale lookup takes its environment reader as a parameter, which lets a caller supply other
 * values than the process's own.
 */
#include "plugins/os/os_plugin.hpp"

#include <glib.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "plugins/answer.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"

namespace plugins::os {
namespace {

std::string machine() {
  struct utsname u {};
  if (::uname(&u) != 0) return "unknown";
  return u.machine;
}

// When os-release gives no version id, or an empty one, the answer is the kernel release, which is
// a different kind of number.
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

using shell::Runs;

JsonResult linux_name(const shell::AppHandle&, const shell::Invoke&) { return shell::Json("linux"); }
JsonResult family(const shell::AppHandle&, const shell::Invoke&) { return shell::Json("unix"); }
JsonResult exe_extension(const shell::AppHandle&, const shell::Invoke&) { return shell::Json(""); }
JsonResult arch(const shell::AppHandle&, const shell::Invoke&) { return shell::Json(machine()); }
JsonResult version_of(const shell::AppHandle&, const shell::Invoke&) { return shell::Json(version()); }
JsonResult locale(const shell::AppHandle&, const shell::Invoke&) {
  auto tag = locale_tag([](const char* name) { return std::getenv(name); });
  return tag ? shell::Json(*tag) : shell::Json(nullptr);
}

constexpr shell::CommandEntry<> kCommands[] = {
    {"platform", Runs::Now, answer_now<linux_name>}, {"os_type", Runs::Now, answer_now<linux_name>},
    {"family", Runs::Now, answer_now<family>},       {"exe_extension", Runs::Now, answer_now<exe_extension>},
    {"arch", Runs::Now, answer_now<arch>},           {"version", Runs::Now, answer_now<version_of>},
    {"locale", Runs::Now, answer_now<locale>},
};
constexpr shell::CommandTable kTable{kCommands};

}  // namespace

std::optional<std::string> locale_tag(const GetEnv& getenv) {
  std::string value;
  // A variable set to nothing counts as unset. The first one with a value decides alone: LC_ALL=C
  // with LANG=de_DE gives no tag.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = getenv(name);
    if (v && *v) {
      value = v;
      break;
    }
  }
  // language[_territory][.codeset][@modifier]
  value = value.substr(0, value.find_first_of(".@"));
  // "de_DE.UTF-8@euro" arrives here as "de_DE" and leaves as "de-DE"; "C.UTF-8" arrives as "C" and
  // gives no tag.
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
  shell::take_commands(plugin, os::kTable);
  return plugin;
}

}  // namespace plugins
