// The one detection session of the process: the model loaded into ONNX Runtime
// on first use, kept until the process ends, and lent out under one lock so the
// detection of two checks never overlaps.
#pragma once
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "video_inference/ort_api.hpp"

namespace video_inference {

class OrtEnvironment;

struct ModelIo {
  std::string name;
  TypeInfoPtr type;
};

// A loaded model. Owned by the process-wide slot; tests may also hold their own.
struct DetectionSession {
  DetectionSession();
  ~DetectionSession();
  DetectionSession(const DetectionSession&) = delete;
  DetectionSession& operator=(const DetectionSession&) = delete;

  OrtSession* session = nullptr;
  OrtAllocator* allocator = nullptr;           // the runtime's; never released here
  const OrtMemoryInfo* memory_info = nullptr;  // of that allocator
  std::vector<ModelIo> inputs;                 // in the model's order
  std::vector<ModelIo> outputs;
  std::shared_ptr<OrtEnvironment> env;
};

// Builds a session from the model file with the check's options; the texts are
// "ort builder: {}", "ort opt level: {}", "ort threads: {}", "ort load model: {}".
std::expected<std::unique_ptr<DetectionSession>, std::string> create_detection_session(const std::string& model_path);

struct SessionSlot;

// Exclusive use of the process's session until released. A fault that unwinds
// through the guard's scope poisons the lock for the rest of the process.
class DetectionSessionGuard {
 public:
  DetectionSessionGuard(DetectionSessionGuard&&) noexcept;
  DetectionSessionGuard& operator=(DetectionSessionGuard&&) = delete;
  ~DetectionSessionGuard();
  DetectionSession& session() const;

 private:
  friend std::expected<DetectionSessionGuard, std::string> acquire_detection_session(const std::string&);
  DetectionSessionGuard(SessionSlot& slot, std::unique_lock<std::mutex> lock);
  SessionSlot* slot_;
  std::unique_lock<std::mutex> lock_;
  int unwinding_at_start_;
};

// Creates the session on the first call (the path of later calls is ignored),
// then waits for the lock. "ort session mutex poisoned" once poisoned.
std::expected<DetectionSessionGuard, std::string> acquire_detection_session(const std::string& model_path);

// Sessions alive in the process, the slot's included; lets tests see that a
// racing creation released its spare.
std::size_t detection_sessions_alive();

// The intra-op thread count: the logical processors the system reports.
unsigned processor_count();

}  // namespace video_inference
