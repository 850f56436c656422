// The "event" plugin: the page's listen, unlisten, emit and emit_to.
#pragma once
#include "shell/plugin.hpp"

namespace plugins {

// Registered under "event". listen/unlisten {event, handler} -> handler: the
// calling view hears `event` (or stops hearing one of its listeners) from now
// on; emit/emit_to {event, payload?} -> null: every listener hears it.
// A call without a string `event` fails with "missing event name".
shell::Plugin event_plugin();

}  // namespace plugins
