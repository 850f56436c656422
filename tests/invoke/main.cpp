// velmora-invoke: the host without a window, for page suites that need real host
// behaviour (SQL, files, HTTP, the offline-store command). It reads one call per
// line on standard input and writes one answer per line, in the order the
// answers arrive (calls run concurrently, as in the app):
//
//   in:  {"id": 1, "cmd": "plugin:sql|load", "args": {"db": "sqlite:offline.db"}}
//        {"id": 2, "cmd": "plugin:fs|write_file", "args": {...}, "bytes": "<base64>"}
//   out: {"id": 1, "ok": true, "value": "sqlite:offline.db"}
//        {"id": 2, "ok": true, "bytes": "<base64>"}      (a raw-byte answer)
//        {"id": 3, "ok": false, "error": "forbidden path: /etc/passwd"}
//
// Every call goes through the real access check of window "main" (the embedded
// page's origin), then to the real plugins and command table. Folders come from
// HOME and XDG_* as in the app; the caller points them at temporary folders.
// Test builds only.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "acl/picked_paths.hpp"
#include "app/command_table.hpp"
#include "auth_http/auth_state.hpp"
#include "context/generated_context.hpp"
#include "mobile/app_review.hpp"
#include "mobile/orientation.hpp"
#include "mobile/push_notifications.hpp"
#include "plugins/app/app_plugin.hpp"
#include "plugins/event/event_plugin.hpp"
#include "plugins/fs/fs_plugin.hpp"
#include "plugins/http/http_plugin.hpp"
#include "plugins/os/os_plugin.hpp"
#include "plugins/path/path_ops.hpp"
#include "plugins/resources/resources_plugin.hpp"
#include "plugins/sql/sql_plugin.hpp"
#include "shell/app.hpp"
#include "shell/app_core.hpp"
#include "shell/base64.hpp"
#include "shell/invoke.hpp"

namespace {

using shell::Json;

std::mutex out_mutex;

void write_text_line(const std::string& text) {
  std::lock_guard lock(out_mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void write_line(const Json& line) { write_text_line(line.dump(-1, ' ', false, Json::error_handler_t::replace)); }

std::shared_ptr<shell::AppCore> make_core() {
  auto core = std::make_shared<shell::AppCore>();
  core->context = context::create_generated_context();
  core->paths = shell::PathResolver(core->context.identifier);
  core->state = std::make_shared<shell::StateRegistry>();
  core->state->manage(std::make_shared<auth_http::AuthState>());
  core->state->manage(std::make_shared<acl::UserPickedPaths>());
  core->handler = [](shell::AppHandle& app, shell::Invoke& call) { return app::app_invoke_handler(app, call); };
  core->plugins.push_back(std::make_shared<shell::Plugin>(plugins::event_plugin()));
  return core;
}

}  // namespace

int main() {
  auto core = make_core();
  shell::AppHandle app(core);
  // The plugins that work without a window, as the app registers them.
  for (auto plugin : {plugins::path_plugin(), plugins::app_plugin(), plugins::resources_plugin(),
                      plugins::http_plugin(), plugins::os_plugin(), plugins::fs_plugin(), plugins::sql_plugin(),
                      mobile::orientation_plugin(), mobile::app_review_plugin(), mobile::push_notifications_plugin()}) {
    if (auto r = app.register_plugin(std::move(plugin)); !r) {
      std::fprintf(stderr, "velmora-invoke: %s\n", r.error().c_str());
      return 1;
    }
  }

  shell::CallOrigin origin{.window_label = "main", .origin = "app://localhost", .local = true};
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    // One level for the line's own object: the arguments get the app's bound.
    auto parsed = shell::parse_json_bounded(
        line, shell::JsonLimit{shell::json_limits::kPageCall.max_bytes * 2, shell::kMaxJsonDepth + 1});
    if (!parsed || !parsed->is_object() || !parsed->contains("id") || !parsed->value("cmd", Json()).is_string()) {
      std::string why = parsed ? "malformed request line" : parsed.error();
      write_line(Json{{"id", nullptr}, {"ok", false}, {"error", "velmora-invoke: " + why}});
      continue;
    }
    Json request = std::move(*parsed);
    Json id = request["id"];
    std::optional<shell::Bytes> body;
    if (auto bytes = request.find("bytes"); bytes != request.end() && bytes->is_string()) {
      auto decoded = shell::base64_decode(bytes->get_ref<const std::string&>(), shell::Base64::standard, "\r\n");
      if (!decoded) {
        write_line(Json{{"id", id}, {"ok", false}, {"error", "velmora-invoke: `bytes` is not Base64"}});
        continue;
      }
      body.emplace(decoded->begin(), decoded->end());
    }
    shell::Invoke call{.command = request["cmd"].get<std::string>(),
                       .args = request.value("args", Json::object()),
                       .body = {},
                       .raw_body = false,
                       .origin = origin,
                       .scope = {},
                       .webview = nullptr,
                       .resolver = shell::Resolver([id](bool ok, shell::InvokeResponse value) {
                         Json out{{"id", id}, {"ok", ok}};
                         if (auto* bytes = std::get_if<shell::Bytes>(&value)) {
                           out["bytes"] = shell::base64_encode(
                               std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
                         } else if (auto* written = std::get_if<shell::JsonText>(&value)) {
                           // Passed on as written, so member order reaches the page as in the app.
                           auto head = out.dump();
                           head.pop_back();
                           write_text_line(head + (ok ? ",\"value\":" : ",\"error\":") + written->text + "}");
                           return;
                         } else
                           out[ok ? "value" : "error"] = std::get<Json>(std::move(value));
                         write_line(out);
                       })};
    if (body) {
      call.body = std::move(*body);
      call.raw_body = true;
    }
    shell::dispatch_invoke(core, std::move(call));
  }
  // Standard input closed: let calls in flight finish, then leave.
  std::fflush(stdout);
  ::_exit(0);
}
