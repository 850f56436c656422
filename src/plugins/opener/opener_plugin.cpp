/*
 * Checks what the page asks to open and then passes it to a Launcher. A handler runs its checks
 * first and answers a refusal directly; what passes goes to answer_blocking with copies of the
 * launcher and the target, so the job does not depend on the handler's references. Targets are
 * judged against the call's own scope and the plugin's global one, and open_path also refuses
 * files that would run as programs.
 */
#include "plugins/opener/opener_plugin.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "acl/scope_check.hpp"
#include "plugins/answer.hpp"
#include "plugins/call_args.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"
#include "shell/embedded_scripts.hpp"
#include "shell/path_rules.hpp"
#include "shell/scope.hpp"
#include "shell/text.hpp"

namespace plugins {
namespace {

JsonResult done(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return shell::Json(nullptr);
}

// A file the desktop would run rather than show: a launcher, a script or a
// program (by its execute bits, its name or its first bytes). The page can
// write files, so it must not be able to start one.
bool runs_as_program(const std::filesystem::path& path) {
  auto fd = shell::open_regular(path);
  // A folder opens in the file manager and a missing file fails in the
  // launcher; a pipe or a device is nothing to open.
  if (!fd) return fd.error() == EINVAL;
  struct stat st {};
  // Any one execute bit is enough: 0755 & 0111 is 0111, while 0644 & 0111 is 0. The open
  // descriptor is used, so the mode and the first bytes come from the same file.
  if (::fstat(fd->get(), &st) == 0 && (st.st_mode & 0111) != 0) return true;
  static constexpr std::string_view kProgramExtensions[] = {
      ".desktop", ".sh",  ".bash", ".zsh",     ".csh",        ".ksh",      ".fish", ".py",  ".pl",
      ".rb",      ".php", ".js",   ".mjs",     ".jar",        ".exe",      ".msi",  ".bat", ".cmd",
      ".com",     ".ps1", ".vbs",  ".run",     ".bin",        ".appimage", ".deb",  ".rpm", ".snap",
      ".so",      ".elf", ".lnk",  ".flatpak", ".flatpakref", ".command"};
  // The given name and the resolved one are both tested, so a link notes.txt pointing to run.sh is
  // caught by its target. The last extension counts, in lower case: SETUP.EXE matches .exe.
  for (const auto& name : {path, shell::resolved(path)}) {
    const std::string ext = shell::to_lower(name.extension().string());
    for (auto bad : kProgramExtensions)
      if (ext == bad) return true;
  }
  // A "#!" needs two bytes and the ELF mark four, so the count is tested before the bytes; an
  // empty file matches neither.
  char head[4] = {};
  ssize_t n = ::read(fd->get(), head, sizeof head);
  if (n >= 2 && head[0] == '#' && head[1] == '!') return true;
  return n == 4 && head[0] == '\x7f' && std::string_view(head + 1, 3) == "ELF";
}

// True means the call has already been answered and the handler must return. A null `with` counts
// as absent.
bool refuse_with(shell::Invoke& call) {
  auto it = call.args.is_object() ? call.args.find("with") : call.args.end();
  if (it == call.args.end() || it->is_null()) return false;
  call.resolver.reject(std::string("opening with a named program is not supported"));
  return true;
}

using Launcher = std::shared_ptr<opener::Launcher>;

// A context without a scope source gives a default-constructed scope.
shell::CommandScope global_scope(const shell::AppHandle& app) {
  return app.context().global_scope ? app.context().global_scope("opener") : shell::CommandScope{};
}

void open_url(const Launcher& launcher, shell::AppHandle& app, shell::Invoke& call) {
  if (refuse_with(call)) return;
  auto url = string_arg(call, "url");
  if (!url) return call.resolver.reject(url.error());
  if (auto ok = acl::check_open_url(*url, call.scope, global_scope(app)); !ok) return call.resolver.reject(ok.error());
  answer_blocking(call, [launcher, url = *url] { return done(launcher->open_uri(url)); });
}

void open_path(const Launcher& launcher, shell::AppHandle& app, shell::Invoke& call) {
  if (refuse_with(call)) return;
  auto path = string_arg(call, "path");
  if (!path) return call.resolver.reject(path.error());
  if (auto bad = shell::control_character_error(*path)) return call.resolver.reject(std::move(*bad));
  if (auto ok = acl::check_open_path(*path, call.scope, global_scope(app), app.path()); !ok)
    return call.resolver.reject(ok.error());
  // Comes after the scope check because it opens and reads the file; a path outside the scope is
  // refused before that.
  if (runs_as_program(*path))
    return call.resolver.reject(fmt::format("Not allowed to open path {}: it would run as a program", *path));
  auto uri = opener::file_uri(*path);
  if (!uri) return call.resolver.reject(uri.error());
  answer_blocking(call, [launcher, uri = *uri] { return done(launcher->open_uri(uri)); });
}

// The scope and form of every entry are checked before the first is shown, so one bad path refuses
// the whole list. An empty list is refused as a missing key.
void reveal_item_in_dir(const Launcher& launcher, shell::AppHandle& app, shell::Invoke& call) {
  std::vector<std::filesystem::path> paths;
  auto list = call.args.is_object() ? call.args.find("paths") : call.args.end();
  if (list == call.args.end() || !list->is_array() || list->empty())
    return call.resolver.reject(std::string("command reveal_item_in_dir missing required key paths"));
  const shell::CommandScope global = global_scope(app);
  for (const auto& p : *list) {
    // A value that is not a string skips this test and fails the next.
    if (p.is_string())
      if (auto bad = shell::control_character_error(p.get_ref<const std::string&>()))
        return call.resolver.reject(std::move(*bad));
    if (!p.is_string() || !std::filesystem::path(p.get<std::string>()).is_absolute())
      return call.resolver.reject(
          std::string("invalid args `paths` for command `reveal_item_in_dir`: expected a list of absolute paths"));
    // Showing a file tells whether it exists and opens its folder: the same scope as opening it.
    if (auto ok = acl::check_open_path(p.get<std::string>(), call.scope, global, app.path()); !ok)
      return call.resolver.reject(ok.error());
    paths.emplace_back(p.get<std::string>());
  }
  // Existence is tested as each path comes up: for [a, missing, c], a is shown, the error is
  // answered and c is not tried.
  answer_blocking(call, [launcher, paths]() -> JsonResult {
    for (const auto& p : paths) {
      // With the error code, a failed lookup counts as missing instead of throwing.
      std::error_code ec;
      if (!std::filesystem::exists(p, ec)) return std::unexpected(fmt::format("path does not exist: {}", p.string()));
      if (auto r = launcher->reveal(p); !r) return std::unexpected(r.error());
    }
    return shell::Json(nullptr);
  });
}

constexpr shell::CommandEntry<Launcher> kCommands[] = {
    {"open_url", shell::Runs::Now, open_url},
    {"open_path", shell::Runs::Now, open_path},
    {"reveal_item_in_dir", shell::Runs::Now, reveal_item_in_dir},
};
constexpr shell::CommandTable kTable{kCommands};

}  // namespace

shell::Plugin opener_plugin(std::shared_ptr<opener::Launcher> launcher) {
  if (!launcher) launcher = opener::gio_launcher();
  shell::Plugin plugin;
  plugin.name = "opener";
  shell::take_commands(plugin, kTable, std::move(launcher));
  plugin.init_scripts = {std::string(shell::embedded_script("plugins/opener/link_click.js"))};
  return plugin;
}

}  // namespace plugins
