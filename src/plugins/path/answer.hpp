// Answering a plugin call from a result value, shared by the file, path, app,
// OS, opener, process, window and dialog plugins.
#pragma once
#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <variant>

#include "shell/app.hpp"
#include "shell/invoke.hpp"
#include "shell/runtime.hpp"

namespace plugins {

using JsonResult = std::expected<shell::Json, std::string>;
using BytesResult = std::expected<shell::Bytes, std::string>;

inline void answer(const shell::Resolver& resolver, JsonResult result) {
  if (result)
    resolver.resolve(shell::InvokeResponse(std::in_place_type<shell::Json>, std::move(*result)));
  else
    resolver.reject(std::move(result.error()));
}

inline void answer(const shell::Resolver& resolver, BytesResult result) {
  if (result)
    resolver.resolve(shell::InvokeResponse(std::in_place_type<shell::Bytes>, std::move(*result)));
  else
    resolver.reject(std::move(result.error()));
}

// A table command that answers at once with what `Body` returns.
template <JsonResult (*Body)(const shell::AppHandle&, const shell::Invoke&)>
void answer_now(shell::AppHandle& app, shell::Invoke& call) {
  answer(call.resolver, Body(app, call));
}

// Runs `body` on the blocking pool (file and process work) and answers with its result.
template <class Body>
void answer_blocking(const shell::Invoke& call, Body body) {
  shell::TaskRuntime::instance().spawn_blocking(
      [resolver = call.resolver, body = std::move(body)]() mutable { answer(resolver, body()); });
}

}  // namespace plugins
