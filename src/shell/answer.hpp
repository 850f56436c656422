// Answering a call from a body's result value, for the program's commands and
// every plugin's alike: at once, or from a pool thread when the body blocks.
#pragma once
#include <exception>
#include <expected>
#include <string>
#include <utility>
#include <variant>

#include "shell/command_failed.hpp"
#include "shell/invoke.hpp"
#include "shell/runtime.hpp"

namespace shell {

using JsonResult = std::expected<Json, std::string>;
using BytesResult = std::expected<Bytes, std::string>;

inline void answer(const Resolver& resolver, JsonResult result) {
  if (result)
    resolver.resolve(InvokeResponse(std::in_place_type<Json>, std::move(*result)));
  else
    resolver.reject(std::move(result.error()));
}

inline void answer(const Resolver& resolver, BytesResult result) {
  if (result)
    resolver.resolve(InvokeResponse(std::in_place_type<Bytes>, std::move(*result)));
  else
    resolver.reject(std::move(result.error()));
}

// Where a blocking body runs. Blocking: local files, SQLite, the key store.
// Long: minutes of work the page asked for (ffmpeg runs, downloads of videos),
// which only queue and never hold the threads that file and token calls need.
enum class Pool { Blocking, Long };

// Runs `body` (answering a JsonResult or a BytesResult) on `pool` and answers
// the call with its result; a body that throws still answers, with the
// command's failure text.
template <class Body>
void answer_blocking(const Invoke& call, Body body, Pool pool = Pool::Blocking) {
  auto work = [resolver = call.resolver, name = call.command, body = std::move(body)]() mutable {
    try {
      answer(resolver, body());
    } catch (const std::exception& e) {
      resolver.reject(command_failed(name, e.what()));
    } catch (...) {
      resolver.reject(command_failed(name, "unknown exception"));
    }
  };
  if (pool == Pool::Long)
    TaskRuntime::instance().spawn_long(std::move(work));
  else
    TaskRuntime::instance().spawn_blocking(std::move(work));
}

}  // namespace shell
