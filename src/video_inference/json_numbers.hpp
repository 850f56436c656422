// Number forms of the check's JSON texts: the shortest decimal that reads back
// as the same value, plain between 1e-6 and 1e13 (floats) or 1e-5 and 1e16
// (doubles), else one digit, point, digits and a signed exponent ("1.5e-7",
// "2e+13"); whole values keep ".0"; non-finite values are null.
#pragma once
#include <string>

namespace video_inference {

void append_f32(std::string& out, float value);
void append_f64(std::string& out, double value);
// A JSON string with the usual escapes.
void append_json_string(std::string& out, std::string_view text);

}  // namespace video_inference
