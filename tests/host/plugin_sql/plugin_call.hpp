// Calling a plugin without a window: an app over temporary XDG folders, calls
// whose one answer is awaited, and the answer as JSON or bytes.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "shell/app.hpp"
#include "shell/app_core.hpp"
#include "shell/invoke.hpp"
#include "shell/plugin.hpp"

namespace plugin_test {

using shell::Json;
using namespace std::chrono_literals;

// What one call came back with. When ok is false, value holds the rejection. Raw bytes leave value
// null, so check is_bytes before reading it.
struct Answer {
  bool ok = false;
  Json value;          // JSON answers (also those written as text) and rejections
  shell::Bytes bytes;  // raw-byte answers
  bool is_bytes = false;
};

// The receiving end of one call: give resolver() to the plugin, then wait(). Both hold the state
// by shared_ptr, so a plugin thread that answers after wait() timed out and this object is gone
// still writes to live memory.
class Pending {
 public:
  shell::Resolver resolver() {
    return shell::Resolver([state = state_](bool ok, shell::InvokeResponse value) {
      std::lock_guard lock(state->mutex);
      Answer a;
      a.ok = ok;
      if (auto* j = std::get_if<Json>(&value))
        a.value = std::move(*j);
      else if (auto* text = std::get_if<shell::JsonText>(&value))
        a.value = Json::parse(text->text);  // as the page reads it
      else
        a.bytes = std::get<shell::Bytes>(std::move(value)), a.is_bytes = true;
      state->answer = std::move(a);
      state->cv.notify_all();
    });
  }
  std::optional<Answer> wait(std::chrono::milliseconds timeout = 10s) const {
    std::unique_lock lock(state_->mutex);
    // The predicate covers an answer that came before the wait began, as when a handler resolves
    // on the calling thread. After a timeout the optional is still empty.
    state_->cv.wait_for(lock, timeout, [&] { return state_->answer.has_value(); });
    return state_->answer;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Answer> answer;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// HOME and XDG_* in a fresh temporary folder for the life of the fixture.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-plugin-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's writable buffer.
    root_ = mkdtemp(pattern.data());
    // The variables have to be set before any code looks up a folder, so a fixture declares its
    // TempHome ahead of its app.
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
  }
  ~TempHome() {
    // With an error_code a failed removal does not throw, which in a destructor would end the
    // process.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

inline constexpr const char* kIdentifier = "com.ostrand.velmora.test";

inline shell::AppHandle make_app(Json plugin_config = Json::object()) {
  auto core = std::make_shared<shell::AppCore>();
  core->state = std::make_shared<shell::StateRegistry>();
  core->paths = shell::PathResolver(kIdentifier);
  core->context.identifier = kIdentifier;
  core->context.plugin_config = std::move(plugin_config);
  return shell::AppHandle(core);
}

// Sends one call to the plugin and waits for its answer.
inline Answer call(shell::AppHandle app, const shell::Plugin& plugin, std::string command, Json args,
                   shell::CommandScope scope = {}, shell::Bytes body = {}) {
  Pending pending;
  shell::Invoke invoke{.command = std::move(command),
                       .args = std::move(args),
                       .body = std::move(body),
                       .raw_body = false,
                       .origin = {},
                       .scope = std::move(scope),
                       .webview = nullptr,
                       .resolver = pending.resolver()};
  bool taken = plugin.handler(app, invoke);
  EXPECT_TRUE(taken) << invoke.command;
  // A command that was not taken may never be answered, so this returns at once rather than sit
  // out the ten seconds of wait().
  if (!taken) return {false, Json("<not taken>"), {}, false};
  auto answer = pending.wait();
  EXPECT_TRUE(answer.has_value()) << invoke.command << " never answered";
  return answer.value_or(Answer{false, Json("<no answer>"), {}, false});
}

}  // namespace plugin_test
