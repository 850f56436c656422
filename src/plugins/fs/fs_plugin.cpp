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
#include "plugins/fs/file_handles.hpp"
#include "plugins/fs/fs_ops.hpp"
#include "plugins/path/answer.hpp"
#include "plugins/path/path_ops.hpp"
#include "plugins/sql/call_args.hpp"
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

std::string invalid(const shell::Invoke& call, std::string_view key, std::string_view wanted) {
  return fmt::format("invalid args `{}` for command `{}`: invalid type, expected {}", key, call.command, wanted);
}

// The call's `options` object; absent and null give an empty one.
Expected<Json> options_of(const shell::Invoke& call) {
  auto it = call.args.is_object() ? call.args.find("options") : call.args.end();
  if (it == call.args.end() || it->is_null()) return Json::object();
  if (!it->is_object()) return std::unexpected(invalid(call, "options", "an object"));
  return *it;
}

Expected<std::optional<bool>> flag(const shell::Invoke& call, const Json& options, const char* key) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::optional<bool>();
  if (!it->is_boolean()) return std::unexpected(invalid(call, fmt::format("options.{}", key), "a boolean"));
  return std::optional<bool>(it->get<bool>());
}

Expected<std::optional<mode_t>> mode_of(const shell::Invoke& call, const Json& options) {
  auto it = options.find("mode");
  if (it == options.end() || it->is_null()) return std::optional<mode_t>();
  if (!it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > 07777)
    return std::unexpected(invalid(call, "options.mode", "a file mode from 0 to 0o7777"));
  return std::optional<mode_t>(static_cast<mode_t>(it->get<std::int64_t>()));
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
Expected<stdfs::path> checked_path(const shell::AppHandle& app, const shell::Invoke& call, const Json& options,
                                   const char* path_key, const char* base_key) {
  auto text = string_arg(call, path_key);
  if (!text) return std::unexpected(text.error());
  if (auto bad = shell::control_character_error(*text)) return std::unexpected(std::move(*bad));
  stdfs::path p(*text);
  auto base = options.find(base_key);
  if (base != options.end() && !base->is_null()) {
    if (!base->is_string()) return std::unexpected(invalid(call, fmt::format("options.{}", base_key), "a string"));
    auto which = path::parse_base_directory(base->get<std::string>());
    if (!which) return std::unexpected(fmt::format("unknown base directory: {}", base->get<std::string>()));
    auto dir = app.path().resolve(*which);
    if (!dir) return std::unexpected(dir.error());
    p = *text == "" ? *dir : *dir / p;
  }
  shell::CommandScope global;
  if (app.context().global_scope) global = app.context().global_scope("fs");
  auto picked = app.try_state<acl::UserPickedPaths>();
  auto allowed = acl::check_fs_path(p, call.scope, global, app.path(), picked.get());
  if (!allowed) return std::unexpected(allowed.error());
  // The scope check resolves the links that lead somewhere; a dangling link
  // would pass as a plain name, yet creating a file through it lands at its
  // target. So the target, followed through every link, must be admitted too.
  auto target = follow_links(p);
  if (!target || !acl::check_fs_path(*target, call.scope, global, app.path(), picked.get()))
    return std::unexpected("forbidden path: " + p.string());
  return p;
}

Expected<stdfs::path> checked_path(const shell::AppHandle& app, const shell::Invoke& call, const Json& options) {
  return checked_path(app, call, options, "path", "baseDir");
}

JsonResult done(Expected<void> r) {
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

// Reads the call on the calling thread (so nothing of it outlives the call) and
// leaves the file work to the blocking pool.
bool handle(shell::AppHandle& app, shell::Invoke& call) {
  const std::string& cmd = call.command;
  auto fail = [&](std::string text) {
    call.resolver.reject(std::move(text));
    return true;
  };
  auto opts = options_of(call);

  if (cmd == "read_text_file_lines_next" || cmd == "write") {
    auto rid = u64_arg(call, "rid");
    if (!rid) return fail(rid.error());
    auto table = handles(app);
    if (cmd == "write") {
      auto file = table->file(*rid);
      if (!file) return fail(fmt::format("no open file with id {}", *rid));
      if (!call.raw_body) return fail("write expects the bytes as the request body");
      answer_blocking(call, [file, bytes = std::move(call.body)]() -> JsonResult {
        std::lock_guard lock(file->mutex);
        auto n = write_all(file->fd.get(), {bytes.data(), bytes.size()}, file->path);
        if (!n) return std::unexpected(n.error());
        return Json(*n);
      });
      return true;
    }
    auto reader = table->reader(*rid);
    if (!reader) return fail(fmt::format("no open line reader with id {}", *rid));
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
    return true;
  }

  if (!opts) {
    static const char* const known[] = {"copy_file",  "create",         "exists",
                                        "mkdir",      "open",           "read_dir",
                                        "read_file",  "read_text_file", "read_text_file_lines",
                                        "remove",     "rename",         "stat",
                                        "write_file", "write_text_file"};
    for (const char* k : known)
      if (cmd == k) return fail(opts.error());
    return false;
  }
  const Json& options = *opts;

  if (cmd == "copy_file" || cmd == "rename") {
    bool copy = cmd == "copy_file";
    auto from = copy ? checked_path(app, call, options, "fromPath", "fromPathBaseDir")
                     : checked_path(app, call, options, "oldPath", "oldPathBaseDir");
    if (!from) return fail(from.error());
    auto to = copy ? checked_path(app, call, options, "toPath", "toPathBaseDir")
                   : checked_path(app, call, options, "newPath", "newPathBaseDir");
    if (!to) return fail(to.error());
    answer_blocking(
        call, [copy, from = *from, to = *to] { return done(copy ? copy_path(from, to) : rename_path(from, to)); });
    return true;
  }

  if (cmd == "write_file" || cmd == "write_text_file" || cmd == "open" || cmd == "create") {
    OpenOptions o;
    for (auto [key, field] : {std::pair{"read", &o.read},
                              {"write", &o.write},
                              {"append", &o.append},
                              {"truncate", &o.truncate},
                              {"create", &o.create},
                              {"createNew", &o.create_new}}) {
      auto v = flag(call, options, key);
      if (!v) return fail(v.error());
      if (*v)
        *field = **v;
      else if (std::string_view(key) == "create" && cmd.starts_with("write"))
        *field = true;  // writing a file makes it unless told otherwise
    }
    auto mode = mode_of(call, options);
    if (!mode) return fail(mode.error());
    o.mode = *mode;
    auto p = checked_path(app, call, options);
    if (!p) return fail(p.error());

    if (cmd == "open" || cmd == "create") {
      if (cmd == "create") {
        o = OpenOptions();  // create takes no flags: always a fresh, empty file to write
        o.write = o.truncate = o.create = true;
      } else if (!o.read && !o.write && !o.append)
        o.read = true;
      answer_blocking(call, [table = handles(app), o, p = *p]() -> JsonResult {
        auto fd = open_file(p, o);
        if (!fd) return std::unexpected(fd.error());
        auto file = std::make_shared<OpenFile>();
        file->fd = std::move(*fd);
        file->path = p;
        return Json(table->add(std::move(file)));
      });
      return true;
    }
    if (cmd == "write_file") {
      if (!call.raw_body) return fail("write_file expects the file's bytes as the request body");
      answer_blocking(call, [o, p = *p, bytes = std::move(call.body)] {
        return done(write_file(p, {bytes.data(), bytes.size()}, o));
      });
      return true;
    }
    std::string text;
    if (call.raw_body) {
      text.assign(call.body.begin(), call.body.end());
    } else {
      auto data = string_arg(call, "data");
      if (!data) return fail(data.error());
      text = std::move(*data);
    }
    answer_blocking(call, [o, p = *p, text = std::move(text)] {
      return done(write_file(p, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, o));
    });
    return true;
  }

  if (cmd == "mkdir" || cmd == "remove") {
    auto recursive = flag(call, options, "recursive");
    if (!recursive) return fail(recursive.error());
    auto mode = mode_of(call, options);
    if (!mode) return fail(mode.error());
    auto p = checked_path(app, call, options);
    if (!p) return fail(p.error());
    bool rec = recursive->value_or(false);
    if (cmd == "mkdir")
      answer_blocking(call, [p = *p, rec, mode = *mode] { return done(make_dir(p, rec, mode)); });
    else
      answer_blocking(call, [p = *p, rec] { return done(remove_path(p, rec)); });
    return true;
  }

  if (cmd == "exists" || cmd == "read_dir" || cmd == "read_file" || cmd == "read_text_file" || cmd == "stat" ||
      cmd == "read_text_file_lines") {
    auto p = checked_path(app, call, options);
    if (!p) return fail(p.error());
    if (cmd == "read_file") {
      answer_blocking(call, [p = *p]() -> BytesResult { return read_file(p); });
    } else if (cmd == "read_text_file_lines") {
      answer_blocking(call, [table = handles(app), p = *p]() -> JsonResult {
        auto reader = std::make_shared<LineReader>();
        reader->file.reset(std::fopen(p.c_str(), "rbe"));
        if (!reader->file)
          return std::unexpected(fmt::format("failed to open file {}: {}", p.string(), std::strerror(errno)));
        reader->path = p;
        return Json(table->add(std::move(reader)));
      });
    } else {
      answer_blocking(call, [cmd, p = *p]() -> JsonResult {
        if (cmd == "exists") return Json(path_exists(p));
        if (cmd == "read_dir") return read_dir(p);
        if (cmd == "stat") return stat_path(p);
        auto text = read_text_file(p);
        if (!text) return std::unexpected(text.error());
        return Json(std::move(*text));
      });
    }
    return true;
  }
  return false;
}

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
  plugin.handler = fs::handle;
  return plugin;
}

bool close_fs_handle(const shell::AppHandle& app, std::uint64_t rid) { return fs::handles(app)->close(rid); }

}  // namespace plugins
