// Page calls without a window: a resolver whose answers land in a log, an app
// handle over a bare state registry, and helpers to dispatch and wait.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "app/command_table.hpp"
#include "auth_http/auth_state.hpp"
#include "shell/app.hpp"
#include "shell/app_core.hpp"
#include "shell/invoke.hpp"

namespace app_test {

using shell::Json;
using namespace std::chrono_literals;

struct Answer {
  bool ok = false;
  Json value;
  std::string text;  // the answer as the page receives it, when the host wrote it out itself
  std::thread::id thread;
};

class AnswerLog : public std::enable_shared_from_this<AnswerLog> {
 public:
  shell::Resolver resolver() {
    return shell::Resolver([self = shared_from_this()](bool ok, shell::InvokeResponse value) {
      std::lock_guard lock(self->mutex_);
      Json json("<bytes>");
      std::string text;
      if (auto* j = std::get_if<Json>(&value)) json = *j;
      if (auto* t = std::get_if<shell::JsonText>(&value)) json = Json::parse(text = t->text);
      self->answers_.push_back({ok, std::move(json), std::move(text), std::this_thread::get_id()});
      self->cv_.notify_all();
    });
  }

  // The first answer, if one has arrived yet.
  std::optional<Answer> now() const {
    std::lock_guard lock(mutex_);
    if (answers_.empty()) return std::nullopt;
    return answers_.front();
  }

  std::optional<Answer> wait(std::chrono::milliseconds timeout = 5s) const {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return !answers_.empty(); })) return std::nullopt;
    return answers_.front();
  }

  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<Answer> answers_;
};

inline shell::AppHandle make_app(bool with_auth_state = true) {
  auto core = std::make_shared<shell::AppCore>();
  core->state = std::make_shared<shell::StateRegistry>();
  if (with_auth_state) core->state->manage(std::make_shared<auth_http::AuthState>());
  return shell::AppHandle(core);
}

inline shell::Invoke make_call(std::string command, Json args, shell::Resolver resolver) {
  return shell::Invoke{.command = std::move(command),
                       .args = std::move(args),
                       .body = {},
                       .raw_body = false,
                       .origin = {},
                       .scope = {},
                       .webview = nullptr,
                       .resolver = std::move(resolver)};
}

struct Dispatched {
  bool taken = false;
  std::shared_ptr<AnswerLog> log;
};

inline Dispatched dispatch(const app::CommandTable& table, shell::AppHandle app, std::string command, Json args) {
  auto log = std::make_shared<AnswerLog>();
  auto call = make_call(std::move(command), std::move(args), log->resolver());
  bool taken = table.dispatch(app, call);
  return {taken, log};
}

// Dispatches through the program's table and waits for the one answer.
inline Answer call_and_wait(shell::AppHandle app, std::string command, Json args) {
  auto d = dispatch(app::app_command_table(), std::move(app), command, std::move(args));
  EXPECT_TRUE(d.taken) << command;
  auto answer = d.log->wait();
  EXPECT_TRUE(answer.has_value()) << command << " never answered";
  return answer.value_or(Answer{false, Json("<no answer>"), {}, {}});
}

}  // namespace app_test
