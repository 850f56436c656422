// The ONNX Runtime C function table at the API version this program is written
// against, and the small owners the module needs around its C handles.
#pragma once
#include <onnxruntime_c_api.h>

#include <expected>
#include <memory>
#include <string>

namespace video_inference {

// Requested once; the runtime offers this version and newer.
inline constexpr unsigned kOrtApiVersion = 27;

// The runtime's function table, the library loaded on first use; an error says
// why there is none (no library, or one without the version).
std::expected<const OrtApi*, std::string> load_ort();

// Never null: a runtime that cannot offer the version ends the process. Callers
// past a session's creation (which asks load_ort first) always find one.
const OrtApi& ort();

// The message of a failed call, and the status released. Null means success.
std::string take_error(OrtStatus* status);

template <class T, void (*Release)(T*)>
struct OrtDeleter {
  void operator()(T* p) const {
    if (p) Release(p);
  }
};

void release_value(OrtValue* v);
void release_type_info(OrtTypeInfo* t);
void release_tensor_info(OrtTensorTypeAndShapeInfo* t);
void release_memory_info(OrtMemoryInfo* m);

using ValuePtr = std::unique_ptr<OrtValue, OrtDeleter<OrtValue, release_value>>;
using TypeInfoPtr = std::unique_ptr<OrtTypeInfo, OrtDeleter<OrtTypeInfo, release_type_info>>;
using TensorInfoPtr =
    std::unique_ptr<OrtTensorTypeAndShapeInfo, OrtDeleter<OrtTensorTypeAndShapeInfo, release_tensor_info>>;

}  // namespace video_inference
