// The real app plus a few commands that only the end-to-end tests call.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "app/run.hpp"
#include "shell/channel.hpp"
#include "shell/panic.hpp"
#include "shell/runtime.hpp"

namespace {

// Writes what the app would hand to the system (a browser, a mail program, a
// file manager) to the file named by VELMORA_E2E_LAUNCH_LOG, one line each,
// instead of starting anything.
class RecordingLauncher : public plugins::opener::Launcher {
 public:
  std::expected<void, std::string> open_uri(const std::string& uri) override { return record(uri); }
  std::expected<void, std::string> reveal(const std::filesystem::path& path) override {
    return record("reveal:" + path.string());
  }

 private:
  std::expected<void, std::string> record(const std::string& line) {
    const char* log = std::getenv("VELMORA_E2E_LAUNCH_LOG");
    if (!log || !*log) return {};
    std::lock_guard lock(mutex_);
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
    return {};
  }
  std::mutex mutex_;
};

// Native dialogs that answer what a test seeded (e2e_seed_dialog) instead of
// asking anyone: each open or save takes the next seeded answer, and with none
// left it counts as cancelled. Message dialogs answer Ok. The folder and name a
// save dialog was asked to start at are kept for e2e_last_save_start.
class SeededDialogs : public plugins::dialog::Dialogs {
 public:
  std::vector<std::filesystem::path> open(const plugins::dialog::OpenRequest&, void*) override {
    auto next = take();
    if (!next) return {};
    return {std::move(*next)};
  }
  std::optional<std::filesystem::path> save(const plugins::dialog::SaveRequest& r, void*) override {
    {
      std::lock_guard lock(mutex_);
      last_save_start_ = r.default_path ? r.default_path->string() : std::string();
    }
    return take();
  }
  std::string last_save_start() {
    std::lock_guard lock(mutex_);
    return last_save_start_;
  }
  plugins::dialog::Choice message(const plugins::dialog::MessageRequest&, void*) override {
    return plugins::dialog::Choice::Ok;
  }
  void seed(std::filesystem::path path) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(path));
  }

 private:
  std::optional<std::filesystem::path> take() {
    std::lock_guard lock(mutex_);
    if (answers_.empty()) return std::nullopt;
    auto next = std::move(answers_.front());
    answers_.pop_front();
    return next;
  }
  std::mutex mutex_;
  std::deque<std::filesystem::path> answers_;
  std::string last_save_start_;
};

std::shared_ptr<SeededDialogs> seeded_dialogs = std::make_shared<SeededDialogs>();

bool e2e_commands(shell::AppHandle& app, shell::Invoke& call) {
  if (call.command == "e2e_seed_dialog") {
    // The next file dialog answers this path, as if the user had picked it.
    seeded_dialogs->seed(call.args.value("path", std::string()));
    call.resolver.resolve(shell::Json());
    return true;
  }
  if (call.command == "e2e_last_save_start") {
    call.resolver.resolve(shell::Json(seeded_dialogs->last_save_start()));
    return true;
  }
  if (call.command == "e2e_worker_echo") {
    // Answered from a worker thread, not the main thread.
    auto resolver = call.resolver;
    auto args = call.args;
    std::thread([resolver, args] {
      shell::begin_host_thread("e2e-echo");
      resolver.resolve(
          shell::Json{{"echo", args.value("value", shell::Json())}, {"fromMainThread", shell::on_main_thread()}});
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
  if (call.command == "e2e_navigate") {
    // A navigation the host itself makes: how a test puts another site into the window.
    if (!call.webview) {
      call.resolver.reject(std::string("no web view"));
      return true;
    }
    call.webview->navigate(call.args.value("url", std::string()));
    call.resolver.resolve(shell::Json());
    return true;
  }
  if (call.command == "e2e_app_data_dir") {
    auto dir = app.path().app_data_dir();
    if (!dir)
      call.resolver.reject(dir.error());
    else
      call.resolver.resolve(shell::Json(dir->string()));
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  app::RunExtras extras;
  extras.handler = e2e_commands;
  extras.launcher = std::make_shared<RecordingLauncher>();
  extras.dialogs = seeded_dialogs;
  extras.wrap_access = [](shell::AccessCheck inner) -> shell::AccessCheck {
    return [inner](const shell::CallOrigin& origin,
                   std::string_view key) -> std::expected<shell::CommandScope, std::string> {
      if (origin.local && key.starts_with("e2e_")) return shell::CommandScope{};
      if (inner) return inner(origin, key);
      if (!origin.local) return std::unexpected(fmt::format("Command {} not allowed by ACL", key));
      return shell::CommandScope{};
    };
  };
  app::run(argc, argv, std::move(extras));
}
