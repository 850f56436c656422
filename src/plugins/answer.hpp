// Answering a plugin call, for every plugin: the shell's answers
// (shell/answer.hpp) under the plugins' names, and the table entry of a
// command that answers at once.
#pragma once
#include "shell/answer.hpp"
#include "shell/app.hpp"
#include "shell/invoke.hpp"

namespace plugins {

using shell::answer;
using shell::answer_blocking;
using shell::BytesResult;
using shell::JsonResult;

// A table command that answers at once with what `Body` returns.
template <JsonResult (*Body)(const shell::AppHandle&, const shell::Invoke&)>
void answer_now(shell::AppHandle& app, shell::Invoke& call) {
  answer(call.resolver, Body(app, call));
}

}  // namespace plugins
