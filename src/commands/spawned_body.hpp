// Runs a body that waits (for the back end, the blocking pool) as its own task
// on the task runtime and answers through `done` once it ends; a body that
// throws still answers, with the command's failure text.
#pragma once
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "commands/command_records.hpp"
#include "shell/runtime.hpp"

namespace commands {

template <class Result>
void spawn_body(std::string_view command, asio::awaitable<Result> body, CommandDone done) {
  asio::co_spawn(shell::TaskRuntime::instance().io(), std::move(body),
                 [command = std::string(command), done = std::move(done)](std::exception_ptr failure, Result result) {
                   if (!failure) {
                     done(std::move(result));
                     return;
                   }
                   try {
                     std::rethrow_exception(failure);
                   } catch (const std::exception& e) {
                     done(std::unexpected(command_failed(command, e.what())));
                   } catch (...) {
                     done(std::unexpected(command_failed(command, "unknown exception")));
                   }
                 });
}

}  // namespace commands
