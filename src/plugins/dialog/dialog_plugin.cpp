/*
 * Shows open, save and message dialogs for the page. Each handler first turns the call's arguments
 * into a request and rejects a bad one before anything is shown. It then queues the dialog for the
 * main thread with `on_main`, and the answer is sent from there once the user has finished. Chosen
 * paths are also recorded in the app's `UserPickedPaths`, if that state exists. The `Dialogs`
 * object is shared by all three handlers and kept alive by the queued work.
 */
#include "plugins/dialog/dialog_plugin.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "acl/picked_paths.hpp"
#include "commands/args.hpp"
#include "plugins/answer.hpp"
#include "plugins/window/native_window.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"
#include "shell/embedded_scripts.hpp"
#include "shell/runtime.hpp"

namespace plugins::dialog {
namespace {

using Json = shell::Json;
template <class T>
using Expected = std::expected<T, std::string>;

// For a value of the wrong JSON type; `unknown` below is for a value of the right type that is not
// one of the accepted words.
std::string invalid(const shell::Invoke& call, std::string_view key, const Json& found, std::string_view wanted) {
  return commands::invalid_args(key, call.command, commands::invalid_type(found, wanted));
}

std::string unknown(const shell::Invoke& call, std::string_view key, const Json& found, std::string_view wanted) {
  return commands::invalid_args(key, call.command, commands::invalid_value(found, wanted));
}

// Absent and null look the same to every reader built on this. The pointer leads into `call.args`,
// so it must not outlive the call.
const Json* find(const shell::Invoke& call, const char* key) {
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(key);
  return it == call.args.end() || it->is_null() ? nullptr : &*it;
}

// Two layers: the outer one tells whether the value had the right type, the inner one whether
// there was a value at all.
Expected<std::optional<std::string>> text(const shell::Invoke& call, const char* key) {
  const Json* v = find(call, key);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(invalid(call, key, *v, "a string"));
  return std::optional<std::string>(v->get<std::string>());
}

Expected<bool> flag(const shell::Invoke& call, const char* key) {
  const Json* v = find(call, key);
  // A missing flag means false; a number or the text "true" is refused, not converted.
  if (!v) return false;
  if (!v->is_boolean()) return std::unexpected(invalid(call, key, *v, "a boolean"));
  return v->get<bool>();
}

Expected<std::vector<FileFilter>> filters(const shell::Invoke& call) {
  std::vector<FileFilter> out;
  const Json* v = find(call, "filters");
  if (!v) return out;
  // One bad entry refuses the whole list, so a dialog never opens with part of its filters.
  auto bad = [&] { return std::unexpected(invalid(call, "filters", *v, "a list of {name, extensions}")); };
  if (!v->is_array()) return bad();
  for (const auto& f : *v) {
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
        !f["extensions"].is_array())
      return bad();
    FileFilter filter{f["name"].get<std::string>(), {}};
    for (const auto& e : f["extensions"]) {
      if (!e.is_string()) return bad();
      auto ext = e.get<std::string>();
      // ".pdf" and "pdf" both end up as "pdf". Just one leading dot goes, and inner dots stay, as
      // in "tar.gz".
      if (ext.starts_with('.')) ext.erase(0, 1);
      filter.extensions.push_back(std::move(ext));
    }
    out.push_back(std::move(filter));
  }
  return out;
}

Expected<OpenRequest> open_request(const shell::Invoke& call) {
  OpenRequest r;
  auto title = text(call, "title");
  // When the title is bad this only copies its error; the checks below return the title's error
  // first.
  auto start = title ? text(call, "defaultPath") : title;
  auto list = filters(call);
  auto multiple = flag(call, "multiple");
  auto directory = flag(call, "directory");
  // Everything has been read by now, and this order decides which error the page sees when several
  // arguments are bad.
  if (!title) return std::unexpected(title.error());
  if (!start) return std::unexpected(start.error());
  if (!list) return std::unexpected(list.error());
  if (!multiple) return std::unexpected(multiple.error());
  if (!directory) return std::unexpected(directory.error());
  r.title = *title;
  // Set only when the page gave a path; otherwise the request keeps its own default.
  if (*start) r.default_path = **start;
  r.filters = std::move(*list);
  r.multiple = *multiple;
  r.directory = *directory;
  return r;
}

Expected<MessageRequest> message_request(const shell::Invoke& call) {
  MessageRequest r;
  auto message = text(call, "message");
  if (!message) return std::unexpected(message.error());
  // A null message counts as missing here, but an empty text is accepted.
  if (!*message)
    return std::unexpected(
        commands::invalid_args("message", call.command, commands::missing_required_key(call.command, "message")));
  r.message = **message;
  auto kind = text(call, "kind");
  if (!kind) return std::unexpected(kind.error());
  // Without a kind the request's default stands. The match is exact, so "Info" is refused.
  if (*kind) {
    if (**kind == "info")
      r.kind = MessageKind::Info;
    else if (**kind == "warning")
      r.kind = MessageKind::Warning;
    else if (**kind == "error")
      r.kind = MessageKind::Error;
    else
      return std::unexpected(unknown(call, "kind", Json(**kind), "\"info\", \"warning\" or \"error\""));
  }
  auto buttons = text(call, "buttons");
  if (!buttons) return std::unexpected(buttons.error());
  // Same rule as for the kind: absent keeps the default, and "ok" in lower case is refused.
  if (*buttons) {
    if (**buttons == "Ok")
      r.buttons = Buttons::Ok;
    else if (**buttons == "OkCancel")
      r.buttons = Buttons::OkCancel;
    else if (**buttons == "YesNo")
      r.buttons = Buttons::YesNo;
    else if (**buttons == "YesNoCancel")
      r.buttons = Buttons::YesNoCancel;
    else
      return std::unexpected(
          unknown(call, "buttons", Json(**buttons), "\"Ok\", \"OkCancel\", \"YesNo\" or \"YesNoCancel\""));
  }
  // Each key is paired with the address of its field in `r`, so one loop reads all five optional
  // texts. The first one of the wrong type ends the reading.
  for (auto [key, field] : {std::pair{"title", &r.title},
                            {"okLabel", &r.ok_label},
                            {"cancelLabel", &r.cancel_label},
                            {"yesLabel", &r.yes_label},
                            {"noLabel", &r.no_label}}) {
    auto v = text(call, key);
    if (!v) return std::unexpected(v.error());
    *field = *v;
  }
  return r;
}

const char* choice_text(Choice c) {
  switch (c) {
    case Choice::Ok:
      return "Ok";
    case Choice::Cancel:
      return "Cancel";
    case Choice::Yes:
      return "Yes";
    case Choice::No:
      return "No";
  }
  // Reached only by a value outside the enumeration, since the switch returns for each named
  // choice.
  return "Ok";
}

// Dialogs are modal GTK work: always on the main thread, after the handler returned.
template <class Work>
void on_main(shell::Invoke& call, Work work) {
  // The work runs later, when `call` may be gone, so it takes its own copies of the resolver and
  // the webview. Whatever `work` captures must likewise own its data.
  shell::post_to_main([resolver = call.resolver, webview = call.webview, work = std::move(work)]() mutable {
    // A call without a webview gives a null parent.
    void* parent = webview ? native_window_of(*webview) : nullptr;
    answer(resolver, work(parent));
  });
}

using DialogsPtr = std::shared_ptr<Dialogs>;

void open(const DialogsPtr& dialogs, shell::AppHandle& app, shell::Invoke& call) {
  auto request = open_request(call);
  if (!request) return call.resolver.reject(request.error());
  // Looked up now and held by the queued work. It may be null, and the dialog then works without
  // recording anything.
  auto picked = app.try_state<acl::UserPickedPaths>();
  on_main(call, [dialogs, picked, r = std::move(*request)](void* parent) -> JsonResult {
    auto paths = dialogs->open(r, parent);
    // No choice gives null, also when several files were allowed; the page does not get an empty
    // list.
    if (paths.empty()) return Json(nullptr);
    Json out = Json::array();
    for (const auto& p : paths) {
      // Recorded before the answer leaves, so the path is already known when the page first uses
      // it. A directory request records folders, any other records files.
      if (picked) r.directory ? picked->add_folder(p) : picked->add_file(p);
      out.push_back(p.string());
    }
    // With `multiple` one chosen file still comes as a list, ["/a"]; without it the page gets the
    // plain text "/a".
    return r.multiple ? out : out[0];
  });
}

void save(const DialogsPtr& dialogs, shell::AppHandle& app, shell::Invoke& call) {
  auto request = open_request(call);  // the same fields, less the open-only flags
  if (!request) return call.resolver.reject(request.error());
  // `multiple` and `directory` are dropped only after their types were checked, so a save call
  // with "multiple": 1 is still refused.
  SaveRequest r{request->title, request->filters, request->default_path};
  auto picked = app.try_state<acl::UserPickedPaths>();
  on_main(call, [dialogs, picked, r = std::move(r)](void* parent) -> JsonResult {
    auto path = dialogs->save(r, parent);
    if (!path) return Json(nullptr);
    if (picked) picked->add_file(*path);
    return Json(path->string());
  });
}

void message(const DialogsPtr& dialogs, shell::AppHandle&, shell::Invoke& call) {
  auto request = message_request(call);
  if (!request) return call.resolver.reject(request.error());
  on_main(call, [dialogs, r = std::move(*request)](void* parent) -> JsonResult {
    return Json(choice_text(dialogs->message(r, parent)));
  });
}

// These handlers can run at once because they only read arguments and queue work; the waiting for
// the user happens in the queued part.
constexpr shell::CommandEntry<DialogsPtr> kCommands[] = {
    {"open", shell::Runs::Now, open},
    {"save", shell::Runs::Now, save},
    {"message", shell::Runs::Now, message},
};
constexpr shell::CommandTable kTable{kCommands};

}  // namespace
}  // namespace plugins::dialog

namespace plugins {

shell::Plugin dialog_plugin(std::shared_ptr<dialog::Dialogs> dialogs) {
  // A null pointer selects the GTK dialogs; any other implementation passed in is used as it is.
  // The table hands it to each handler as the first argument.
  if (!dialogs) dialogs = dialog::gtk_dialogs();
  shell::Plugin plugin;
  plugin.name = "dialog";
  shell::take_commands(plugin, dialog::kTable, std::move(dialogs));
  plugin.init_scripts = {std::string(shell::embedded_script("plugins/dialog/alert_confirm.js"))};
  return plugin;
}

}  // namespace plugins
