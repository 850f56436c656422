#include "plugins/fs/fs_plugin.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "acl/picked_paths.hpp"
#include "acl/scope_check.hpp"
#include "plugins/answer.hpp"
#include "plugins/call_args.hpp"
#include "plugins/fs/file_handles.hpp"
#include "plugins/fs/fs_ops.hpp"
#include "plugins/path/path_ops.hpp"
#include "shell/command_table.hpp"
#include "shell/path_rules.hpp"
#include "shell/scope.hpp"

namespace plugins::fs {
namespace {

namespace stdfs = std::filesystem;
using Json = shell::Json;

template <class T>
using Expected = std::expected<T, std::string>;

std::shared_ptr<FileHandles> handles(const shell::AppHandle& app) {
  auto table = app.try_state<FileHandles>();
  if (!table) {
    app.manage(std::make_shared<FileHandles>());  // first caller wins
    table = app.try_state<FileHandles>();
  }
  return table;
}

std::string invalid(const shell::Invoke& call, std::string_view key, const Json& found, std::string_view wanted) {
  return commands::invalid_args(key, call.command, commands::invalid_type(found, wanted));
}

// The call's `options` object; absent and null give an empty one.
Expected<Json> options_of(const shell::Invoke& call) {
  auto it = call.args.is_object() ? call.args.find("options") : call.args.end();
  if (it == call.args.end() || it->is_null()) return Json::object();
  if (!it->is_object()) return std::unexpected(invalid(call, "options", *it, "an object"));
  return *it;
}

Expected<std::optional<bool>> flag(const shell::Invoke& call, const Json& options, const char* key) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::optional<bool>();
  if (!it->is_boolean()) return std::unexpected(invalid(call, fmt::format("options.{}", key), *it, "a boolean"));
  return std::optional<bool>(it->get<bool>());
}

// The page may choose read and write bits only: a file it writes never becomes
// a program (no execute, setuid, setgid or sticky bits); a folder keeps its
// execute bits, which let it be entered.
enum class ModeFor { File, Folder };
Expected<std::optional<mode_t>> mode_of(const shell::Invoke& call, const Json& options, ModeFor what) {
  auto it = options.find("mode");
  if (it == options.end() || it->is_null()) return std::optional<mode_t>();
  constexpr std::string_view kMode = "a file mode from 0 to 0o7777";
  if (!it->is_number_integer()) return std::unexpected(invalid(call, "options.mode", *it, kMode));
  if (it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > 07777)
    return std::unexpected(commands::invalid_args("options.mode", call.command, commands::invalid_value(*it, kMode)));
  const mode_t allowed = what == ModeFor::File ? 0666 : 0777;
  return std::optional<mode_t>(static_cast<mode_t>(it->get<std::int64_t>()) & allowed);
}

// The path with every link followed, dangling ones included, and "." and ".."
// applied where the system would apply them (after the link before them).
std::optional<stdfs::path> follow_links(const stdfs::path& path) {
  std::vector<std::string> todo;  // components still to walk, last one first
  auto push = [&](const stdfs::path& p) {
    std::vector<std::string> parts;
    for (const auto& c : p.relative_path()) parts.push_back(c.string());
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  };
  push(path);
  stdfs::path current = "/";
  int hops = 0;
  while (!todo.empty()) {
    std::string c = std::move(todo.back());
    todo.pop_back();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      current = current.parent_path();
      continue;
    }
    stdfs::path next = current / c;
    std::error_code ec;
    if (!stdfs::is_symlink(stdfs::symlink_status(next, ec))) {
      current = std::move(next);
      continue;
    }
    if (++hops > 40) return std::nullopt;  // a loop, as ELOOP would say
    stdfs::path link = stdfs::read_symlink(next, ec);
    if (ec) return std::nullopt;
    if (link.is_absolute()) current = "/";
    push(link);
  }
  return current;
}

// The path under `path_key`, made absolute with the base folder under `base_key`
// of the options, then checked against the scopes.
// Whether the host's secret files may be named: only to ask whether one is
// there (the page's sign-in looks for its older token files before it hands
// them to the host), never to read, write, move or remove them.
enum class Secrets { Refused, MayBeTested };

// A checked path as the page named it and with every link followed: what was
// judged. Reads open `real` without following any link, so a link swapped in
// after the check is refused rather than followed.
struct Checked {
  stdfs::path path;
  stdfs::path real;
};

Expected<Checked> checked(const shell::AppHandle& app, const shell::Invoke& call, const Json& options,
                          const char* path_key, const char* base_key, acl::FsUse use = acl::FsUse::Access,
                          Secrets secrets = Secrets::Refused) {
  auto text = string_arg(call, path_key);
  if (!text) return std::unexpected(text.error());
  if (auto bad = shell::control_character_error(*text)) return std::unexpected(std::move(*bad));
  stdfs::path p(*text);
  auto base = options.find(base_key);
  if (base != options.end() && !base->is_null()) {
    if (!base->is_string())
      return std::unexpected(invalid(call, fmt::format("options.{}", base_key), *base, "a string"));
    auto which = path::parse_base_directory(base->get<std::string>());
    if (!which) return std::unexpected(fmt::format("unknown base directory: {}", base->get<std::string>()));
    auto dir = app.path().resolve(*which);
    if (!dir) return std::unexpected(dir.error());
    p = *text == "" ? *dir : *dir / p;
  }
  shell::CommandScope global;
  if (app.context().global_scope) global = app.context().global_scope("fs");
  auto picked = app.try_state<acl::UserPickedPaths>();
  auto allowed = acl::check_fs_path(p, call.scope, global, app.path(), picked.get(), use);
  if (!allowed) return std::unexpected(allowed.error());
  // The host's own files, whatever the scopes say, and no folder that holds one
  // may be moved or removed (it would carry the file out of its place).
  if ((secrets == Secrets::Refused && shell::is_host_secret(p, app.path())) ||
      (use == acl::FsUse::MoveOrRemove && shell::holds_host_secret(p, app.path())))
    return std::unexpected("forbidden path: " + p.string());
  // The scope check resolves the links that lead somewhere; a dangling link
  // would pass as a plain name, yet creating a file through it lands at its
  // target. So the target, followed through every link, must be admitted too.
  auto target = follow_links(p);
  if (!target || !acl::check_fs_path(*target, call.scope, global, app.path(), picked.get(), use))
    return std::unexpected("forbidden path: " + p.string());
  return Checked{p, std::move(*target)};
}

Expected<stdfs::path> checked_path(const shell::AppHandle& app, const shell::Invoke& call, const Json& options,
                                   const char* path_key, const char* base_key, acl::FsUse use = acl::FsUse::Access,
                                   Secrets secrets = Secrets::Refused) {
  auto c = checked(app, call, options, path_key, base_key, use, secrets);
  if (!c) return std::unexpected(c.error());
  return std::move(c->path);
}

Expected<stdfs::path> checked_path(const shell::AppHandle& app, const shell::Invoke& call, const Json& options) {
  return checked_path(app, call, options, "path", "baseDir");
}

JsonResult done(Expected<void> r) {
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

// Each command reads the call on the calling thread (so nothing of it outlives
// the call) and leaves the file work to the blocking pool. `options` is the
// call's options object ({} when absent).
using Command = void (*)(shell::AppHandle& app, shell::Invoke& call, const Json& options);

void fail(shell::Invoke& call, std::string text) { call.resolver.reject(std::move(text)); }

// Works on an open handle and takes no options.
void write_to_handle(shell::AppHandle& app, shell::Invoke& call) {
  auto rid = u64_arg(call, "rid");
  if (!rid) return fail(call, rid.error());
  auto file = handles(app)->file(*rid);
  if (!file) return fail(call, fmt::format("no open file with id {}", *rid));
  if (!call.raw_body) return fail(call, "write expects the bytes as the request body");
  answer_blocking(call, [file, bytes = std::move(call.body)]() -> JsonResult {
    std::lock_guard lock(file->mutex);
    auto n = write_all(file->fd.get(), {bytes.data(), bytes.size()}, file->path);
    if (!n) return std::unexpected(n.error());
    return Json(*n);
  });
}

// Works on an open handle and takes no options.
void next_line(shell::AppHandle& app, shell::Invoke& call) {
  auto rid = u64_arg(call, "rid");
  if (!rid) return fail(call, rid.error());
  auto table = handles(app);
  auto reader = table->reader(*rid);
  if (!reader) return fail(call, fmt::format("no open line reader with id {}", *rid));
  answer_blocking(call, [table, reader, id = *rid]() -> JsonResult {
    std::lock_guard lock(reader->mutex);
    auto line = reader->next();
    if (!line) {
      table->close(id);
      return std::unexpected(line.error());
    }
    if (!*line) {
      table->close(id);
      return Json(nullptr);
    }
    return Json(std::move(**line));
  });
}

template <bool Copy>
void copy_or_rename(shell::AppHandle& app, shell::Invoke& call, const Json& options) {
  constexpr auto use = Copy ? acl::FsUse::Access : acl::FsUse::MoveOrRemove;
  auto from = Copy ? checked_path(app, call, options, "fromPath", "fromPathBaseDir")
                   : checked_path(app, call, options, "oldPath", "oldPathBaseDir", use);
  if (!from) return fail(call, from.error());
  auto to = Copy ? checked_path(app, call, options, "toPath", "toPathBaseDir")
                 : checked_path(app, call, options, "newPath", "newPathBaseDir", use);
  if (!to) return fail(call, to.error());
  if constexpr (Copy) {
    // Failures name the files as the page did.
    answer_blocking(call, [from = *from, to = *to, shown_from = string_arg(call, "fromPath").value_or(""),
                           shown_to = string_arg(call, "toPath").value_or("")] {
      return done(copy_path(from, to, shown_from, shown_to));
    });
  } else {
    answer_blocking(call, [from = *from, to = *to] { return done(rename_path(from, to)); });
  }
}

// The open options of write_file, write_text_file and open; writing a file makes
// it unless told otherwise.
Expected<OpenOptions> open_options(const shell::Invoke& call, const Json& options, bool writing) {
  OpenOptions o;
  for (auto [key, field] : {std::pair{"read", &o.read},
                            {"write", &o.write},
                            {"append", &o.append},
                            {"truncate", &o.truncate},
                            {"create", &o.create},
                            {"createNew", &o.create_new}}) {
    auto v = flag(call, options, key);
    if (!v) return std::unexpected(v.error());
    if (*v)
      *field = **v;
    else if (std::string_view(key) == "create" && writing)
      *field = true;
  }
  auto mode = mode_of(call, options, ModeFor::File);
  if (!mode) return std::unexpected(mode.error());
  o.mode = *mode;
  return o;
}

// `real`, when given, is where a read-only handle is opened (open_for_reading).
void open_handle(shell::AppHandle& app, shell::Invoke& call, const OpenOptions& o, const stdfs::path& p,
                 std::optional<stdfs::path> real = std::nullopt) {
  answer_blocking(call, [table = handles(app), o, p, real]() -> JsonResult {
    auto fd = real ? open_for_reading(*real, p) : open_file(p, o);
    if (!fd) return std::unexpected(fd.error());
    auto file = std::make_shared<OpenFile>();
    file->fd = std::move(*fd);
    file->path = p;
    return Json(table->add(std::move(file)));
  });
}

void open_cmd(shell::AppHandle& app, shell::Invoke& call, const Json& options) {
  auto o = open_options(call, options, false);
  if (!o) return fail(call, o.error());
  auto p = checked(app, call, options, "path", "baseDir");
  if (!p) return fail(call, p.error());
  if (!o->read && !o->write && !o->append) o->read = true;
  const bool read_only = !o->write && !o->append && !o->truncate && !o->create && !o->create_new;
  open_handle(app, call, *o, p->path, read_only ? std::optional(p->real) : std::nullopt);
}

void create_cmd(shell::AppHandle& app, shell::Invoke& call, const Json& options) {
  auto o = open_options(call, options, false);  // read for their errors; create takes no flags
  if (!o) return fail(call, o.error());
  auto p = checked_path(app, call, options);
  if (!p) return fail(call, p.error());
  OpenOptions fresh;  // always a fresh, empty file to write
  fresh.write = fresh.truncate = fresh.create = true;
  open_handle(app, call, fresh, *p);
}

void write_file_cmd(shell::AppHandle& app, shell::Invoke& call, const Json& options) {
  auto o = open_options(call, options, true);
  if (!o) return fail(call, o.error());
  auto p = checked_path(app, call, options);
  if (!p) return fail(call, p.error());
  if (!call.raw_body) return fail(call, "write_file expects the file's bytes as the request body");
  answer_blocking(call, [o = *o, p = *p, shown = string_arg(call, "path").value_or(""), bytes = std::move(call.body)] {
    return done(write_file(p, {bytes.data(), bytes.size()}, o, shown));
  });
}

void write_text_file_cmd(shell::AppHandle& app, shell::Invoke& call, const Json& options) {
  auto o = open_options(call, options, true);
  if (!o) return fail(call, o.error());
  auto p = checked_path(app, call, options);
  if (!p) return fail(call, p.error());
  std::string text;
  if (call.raw_body) {
    text.assign(call.body.begin(), call.body.end());
  } else {
    auto data = string_arg(call, "data");
    if (!data) return fail(call, data.error());
    text = std::move(*data);
  }
  answer_blocking(call, [o = *o, p = *p, shown = string_arg(call, "path").value_or(""), text = std::move(text)] {
    return done(write_file(p, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, o, shown));
  });
}

template <bool Make>
void mkdir_or_remove(shell::AppHandle& app, shell::Invoke& call, const Json& options) {
  auto recursive = flag(call, options, "recursive");
  if (!recursive) return fail(call, recursive.error());
  auto mode = mode_of(call, options, ModeFor::Folder);
  if (!mode) return fail(call, mode.error());
  auto p = checked_path(app, call, options, "path", "baseDir", Make ? acl::FsUse::Access : acl::FsUse::MoveOrRemove);
  if (!p) return fail(call, p.error());
  bool rec = recursive->value_or(false);
  if (Make)
    answer_blocking(call, [p = *p, rec, mode = *mode] { return done(make_dir(p, rec, mode)); });
  else
    answer_blocking(call, [p = *p, rec] { return done(remove_path(p, rec)); });
}

void read_file_cmd(shell::AppHandle& app, shell::Invoke& call, const Json& options) {
  auto p = checked(app, call, options, "path", "baseDir");
  if (!p) return fail(call, p.error());
  answer_blocking(call, [p = *p]() -> BytesResult { return read_file(p.real, p.path); });
}

void read_text_cmd(shell::AppHandle& app, shell::Invoke& call, const Json& options) {
  auto p = checked(app, call, options, "path", "baseDir");
  if (!p) return fail(call, p.error());
  answer_blocking(call, [p = *p]() -> JsonResult {
    auto text = read_text_file(p.real, p.path);
    if (!text) return std::unexpected(text.error());
    return Json(std::move(*text));
  });
}

void read_lines_cmd(shell::AppHandle& app, shell::Invoke& call, const Json& options) {
  auto p = checked(app, call, options, "path", "baseDir");
  if (!p) return fail(call, p.error());
  answer_blocking(call, [table = handles(app), p = *p]() -> JsonResult {
    auto fd = open_for_reading(p.real, p.path);
    if (!fd) return std::unexpected(fd.error());
    auto reader = std::make_shared<LineReader>();
    reader->file.reset(::fdopen(fd->get(), "rb"));
    if (!reader->file)
      return std::unexpected(fmt::format("failed to open file {}: {}", p.path.string(), std::strerror(errno)));
    (void)fd->release();  // the stream owns it now
    reader->path = p.path;
    return Json(table->add(std::move(reader)));
  });
}

// The commands that take one path and answer JSON from it.
template <JsonResult (*Body)(const stdfs::path&), Secrets secrets = Secrets::Refused>
void path_query(shell::AppHandle& app, shell::Invoke& call, const Json& options) {
  auto p = checked_path(app, call, options, "path", "baseDir", acl::FsUse::Access, secrets);
  if (!p) return fail(call, p.error());
  answer_blocking(call, [p = *p] { return Body(p); });
}

JsonResult exists_of(const stdfs::path& p) { return Json(path_exists(p)); }
JsonResult dir_of(const stdfs::path& p) { return read_dir(p); }
JsonResult stat_of(const stdfs::path& p) { return stat_path(p); }

// A command that takes the call's options object: refused before its body
// runs when the options are not an object.
template <Command Body>
void with_options(shell::AppHandle& app, shell::Invoke& call) {
  auto options = options_of(call);
  if (!options) return fail(call, options.error());
  Body(app, call, *options);
}

using shell::Runs;

constexpr shell::CommandEntry<> kCommands[] = {
    {"copy_file", Runs::Now, with_options<copy_or_rename<true>>},
    {"create", Runs::Now, with_options<create_cmd>},
    {"exists", Runs::Now, with_options<path_query<exists_of, Secrets::MayBeTested>>},
    {"mkdir", Runs::Now, with_options<mkdir_or_remove<true>>},
    {"open", Runs::Now, with_options<open_cmd>},
    {"read_dir", Runs::Now, with_options<path_query<dir_of>>},
    {"read_file", Runs::Now, with_options<read_file_cmd>},
    {"read_text_file", Runs::Now, with_options<read_text_cmd>},
    {"read_text_file_lines", Runs::Now, with_options<read_lines_cmd>},
    {"read_text_file_lines_next", Runs::Now, next_line},
    {"remove", Runs::Now, with_options<mkdir_or_remove<false>>},
    {"rename", Runs::Now, with_options<copy_or_rename<false>>},
    {"stat", Runs::Now, with_options<path_query<stat_of>>},
    {"write", Runs::Now, write_to_handle},
    {"write_file", Runs::Now, with_options<write_file_cmd>},
    {"write_text_file", Runs::Now, with_options<write_text_file_cmd>},
};
constexpr shell::CommandTable kTable{kCommands};

}  // namespace
}  // namespace plugins::fs

namespace plugins {

shell::Plugin fs_plugin() {
  shell::Plugin plugin;
  plugin.name = "fs";
  plugin.setup = [](shell::AppHandle& app) -> std::expected<void, std::string> {
    app.manage(std::make_shared<fs::FileHandles>());
    return {};
  };
  shell::take_commands(plugin, fs::kTable);
  return plugin;
}

bool close_fs_handle(const shell::AppHandle& app, std::uint64_t rid) { return fs::handles(app)->close(rid); }

}  // namespace plugins
