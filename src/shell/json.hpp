// The JSON value type every module shares.
#pragma once
#include <nlohmann/json.hpp>

namespace shell {
using Json = nlohmann::json;
}
