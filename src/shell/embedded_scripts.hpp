// Page scripts compiled into the executable (every .js file under src/), by
// their path below src/, e.g. "shell/bootstrap.js". Empty when unknown.
#pragma once
#include <string_view>

namespace shell {
std::string_view embedded_script(std::string_view name);
}
