// The real app plus a few commands that only the end-to-end tests call.
#include <fmt/format.h>
#include <thread>

#include "lib/run.hpp"
#include "shell/channel.hpp"
#include "shell/runtime.hpp"

namespace {

bool e2e_commands(shell::AppHandle& app, shell::Invoke& call) {
  if (call.command == "e2e_worker_echo") {
    // Answered from a worker thread, not the main thread.
    auto resolver = call.resolver;
    auto args = call.args;
    std::thread([resolver, args] {
      resolver.resolve(shell::Json{{"echo", args.value("value", shell::Json())}, {"fromMainThread", shell::on_main_thread()}});
    }).detach();
    return true;
  }
  if (call.command == "e2e_stream") {
    auto id = shell::Channel::id_from_json(call.args.value("onProgress", shell::Json()));
    if (!id) {
      call.resolver.reject(std::string("onProgress is not a channel"));
      return true;
    }
    shell::Channel channel(call.webview, *id);
    int count = call.args.value("count", 10);
    auto resolver = call.resolver;
    shell::TaskRuntime::instance().spawn([channel, count, resolver] {
      for (int i = 0; i < count; ++i) channel.send(shell::Json{{"current", i + 1}, {"total", count}});
      resolver.resolve(shell::Json(count));
    });
    return true;
  }
  if (call.command == "e2e_emit") {
    auto event = call.args.value("event", std::string("e2e-event"));
    auto payload = call.args.value("payload", shell::Json());
    auto resolver = call.resolver;
    shell::TaskRuntime::instance().spawn([app, event, payload, resolver] {
      app.emit(event, payload);
      resolver.resolve(shell::Json());
    });
    return true;
  }
  if (call.command == "e2e_app_data_dir") {
    auto dir = app.path().app_data_dir();
    if (!dir) call.resolver.reject(dir.error());
    else call.resolver.resolve(shell::Json(dir->string()));
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  lib::RunExtras extras;
  extras.handler = e2e_commands;
  extras.wrap_access = [](shell::AccessCheck inner) -> shell::AccessCheck {
    return [inner](const shell::CallOrigin& origin, std::string_view key) -> std::expected<shell::CommandScope, std::string> {
      if (origin.local && key.starts_with("e2e_")) return shell::CommandScope{};
      if (inner) return inner(origin, key);
      if (!origin.local) return std::unexpected(fmt::format("Command {} not allowed by ACL", key));
      return shell::CommandScope{};
    };
  };
  lib::run(argc, argv, std::move(extras));
}
