// The token commands of the page: each reads its state and request from the
// table and hands them to the auth module; those that wait run as coroutines
// on the task runtime and answer when they finish.
#include <asio/awaitable.hpp>
#include <string_view>
#include <utility>

#include "app/bodies/auth.hpp"
#include "app/command_table.hpp"
#include "auth_http/refresh.hpp"
#include "auth_http/scheduler.hpp"
#include "auth_http/token_commands.hpp"
#include "auth_http/valid_token.hpp"
#include "commands/spawned_body.hpp"
#include "shell/runtime.hpp"

namespace app {

using commands::CommandDone;
using commands::CommandResult;
using commands::GetAuthTokenRequest;
using commands::spawn_body;
using commands::StoreAuthTokensRequest;

namespace {

// Chosen by overload for tasks that yield a token record; the failure text passes through
// unchanged.
CommandResult as_result(auth_http::TokenResult result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return auth_http::to_json(*result);
}

// The overload for operations that yield no value: success becomes JSON null, so the page still
// receives an answer.
CommandResult as_result(std::expected<void, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return shell::Json(nullptr);
}

// Takes the task by value because an asio coroutine starts suspended: the task has to live in this
// coroutine's frame until it is awaited, long after the caller's argument is gone. A new kind of
// result needs an as_result overload that accepts it.
template <class Result>
asio::awaitable<CommandResult> converted(asio::awaitable<Result> task) {
  co_return as_result(co_await std::move(task));
}

// Runs `task` on the task runtime and answers with its converted result; a
// task that throws still answers.
template <class Result>
void answer_when_done(std::string_view command, asio::awaitable<Result> task, CommandDone done) {
  spawn_body(command, converted(std::move(task)), std::move(done));
}

}  // namespace

void store_auth_tokens(const shell::AppHandle& app, std::shared_ptr<auth_http::AuthState> state,
                       StoreAuthTokensRequest request, CommandDone done) {
  // The strings are moved out of the request, which must not be read after this point.
  auth_http::NewTokenPair pair{.token = std::move(request.token),
                               .refresh_token = std::move(request.refresh_token),
                               .user_id = std::move(request.user_id),
                               .email = std::move(request.email),
                               .api_base_url = std::move(request.api_base_url)};
  // Needs only a clock and the context's API bases, where the next two commands pass a whole auth
  // environment built from the app.
  answer_when_done(
      "store_auth_tokens",
      auth_http::store_auth_tokens(auth_http::system_clock(), *state, std::move(pair), app.context().api_bases),
      std::move(done));
}

// Differs from refresh_auth_token only in the auth call it makes; request record, conversion and
// way of answering are the same.
void get_auth_token(const shell::AppHandle& app, std::shared_ptr<auth_http::AuthState> state,
                    GetAuthTokenRequest request, CommandDone done) {
  answer_when_done(
      "get_auth_token",
      auth_http::ensure_valid_access_token(auth_http::app_auth_env(app), *state, std::move(request.api_base_url)),
      std::move(done));
}

void refresh_auth_token(const shell::AppHandle& app, std::shared_ptr<auth_http::AuthState> state,
                        GetAuthTokenRequest request, CommandDone done) {
  answer_when_done(
      "refresh_auth_token",
      auth_http::refresh_stored_auth_tokens(auth_http::app_auth_env(app), *state, std::move(request.api_base_url)),
      std::move(done));
}

// Answers directly, with no coroutine. The result has two layers: the outer one carries a failure,
// the inner one may be empty, which becomes null, so the page can tell "nothing stored" from an
// error.
CommandResult get_stored_auth_tokens(auth_http::AuthState& state) {
  auto stored = auth_http::get_stored_auth_tokens(state);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return shell::Json(nullptr);
  return auth_http::to_json(**stored);
}

CommandResult start_auth_refresh_scheduler(const shell::AppHandle& app, auth_http::AuthState& state,
                                           const GetAuthTokenRequest& request) {
  // Only the outcome of starting is answered here. The task runtime's executor is handed over for
  // the loop, so the loop does not depend on the calling thread.
  return as_result(auth_http::start_auth_refresh_scheduler(auth_http::app_auth_env(app), state, request.api_base_url,
                                                           shell::TaskRuntime::instance().io().get_executor()));
}

void clear_auth_tokens(const shell::AppHandle&, std::shared_ptr<auth_http::AuthState> state, CommandDone done) {
  answer_when_done("clear_auth_tokens", auth_http::clear_auth_tokens(*state), std::move(done));
}

// Passes the result on as it is, without as_result, so the caller gets either nothing or the
// failure text and no JSON value.
std::expected<void, std::string> cancel_refresh_scheduler(auth_http::AuthState& state) {
  return auth_http::stop_auth_refresh_scheduler(state);
}

}  // namespace app
