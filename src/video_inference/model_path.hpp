// Where the detection model is looked for: models/rfdetr-nano.onnx under the
// resource folder, then ../models/ and models/ from the working directory.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace video_inference {

inline constexpr const char* kModelFileName = "rfdetr-nano.onnx";

// The first candidate whose metadata can be read; the last one unchecked. A
// missing model is reported later, when the session is created.
std::string resolve_model_path(const std::optional<std::filesystem::path>& resource_dir);

}  // namespace video_inference
