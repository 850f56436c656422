// The native camera screen exists only on iOS; the desktop records nothing.
#pragma once
#include <expected>
#include <string>

#include "shell/json.hpp"

namespace mobile {

// The texts the iOS screen would show; read for their types, not used here.
struct CameraRecordingArgs {
  std::string dest_path;
  std::string stable_camera_warning;
  std::string rotate_prompt;
  std::string cancel_label;
  std::string retry_label;
  std::string level_labels;
};

// Always fails with "Camera recording is only available on iOS".
std::expected<shell::Json, std::string> start_ios_camera_recording(const CameraRecordingArgs& args);

}  // namespace mobile
