/*
 * Refuses every recording with a fixed error; the arguments stay unnamed, being unread.
 */
#include "mobile/camera_recording.hpp"

namespace mobile {

std::expected<shell::Json, std::string> start_ios_camera_recording(const CameraRecordingArgs&) {
  return std::unexpected(std::string("Camera recording is only available on iOS"));
}

}  // namespace mobile
