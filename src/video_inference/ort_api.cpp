/*
 * Opens the ONNX Runtime library at run time and hands its function table to the module. The
 * lookup runs once, in a static that keeps its outcome, table or error text, for later callers, so
 * a failed load is not tried again. Error reading and the release functions reach the runtime
 * through ort().
 */
#include "video_inference/ort_api.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace video_inference {

std::expected<const OrtApi*, std::string> load_ort() {
  // Loaded on the first check rather than by the dynamic linker: mapping and
  // initialising the runtime would cost every launch its pages. The library
  // stays loaded until the process ends.
  static const std::expected<const OrtApi*, std::string> api = []() -> std::expected<const OrtApi*, std::string> {
    void* library = ::dlopen("libonnxruntime.so.1", RTLD_NOW | RTLD_LOCAL);
    // Read before the second attempt, which would replace the loader's error; the message
    // therefore describes the first.
    std::string failure = library == nullptr ? ::dlerror() : "";
#ifdef VELMORA_ORT_LIBRARY_DIR
    if (library == nullptr) library = ::dlopen(VELMORA_ORT_LIBRARY_DIR "/libonnxruntime.so.1", RTLD_NOW | RTLD_LOCAL);
#endif
    if (library == nullptr) return std::unexpected(fmt::format("ONNX Runtime could not be loaded: {}", failure));
    using GetApiBase = const OrtApiBase* (*)();
    auto get_api_base = reinterpret_cast<GetApiBase>(::dlsym(library, "OrtGetApiBase"));
    if (get_api_base == nullptr) return std::unexpected(std::string("ONNX Runtime has no OrtGetApiBase"));
    // The runtime answers null for a version newer than it knows.
    const OrtApi* a = get_api_base()->GetApi(kOrtApiVersion);
    if (a == nullptr) return std::unexpected(fmt::format("ONNX Runtime does not offer API version {}", kOrtApiVersion));
    return a;
  }();
  return api;
}

const OrtApi& ort() {
  auto api = load_ort();
  if (!api) {
    std::fprintf(stderr, "%s\n", api.error().c_str());
    std::abort();
  }
  return **api;
}

std::string take_error(OrtStatus* status) {
  if (status == nullptr) return {};
  // Copied first, since the text belongs to the status and goes with it.
  std::string message = ort().GetErrorMessage(status);
  ort().ReleaseStatus(status);
  return message;
}

// The table's entries are known only at run time, so they cannot be template arguments of
// OrtDeleter; these plain functions can.
void release_value(OrtValue* v) { ort().ReleaseValue(v); }
void release_type_info(OrtTypeInfo* t) { ort().ReleaseTypeInfo(t); }
void release_tensor_info(OrtTensorTypeAndShapeInfo* t) { ort().ReleaseTensorTypeAndShapeInfo(t); }
void release_memory_info(OrtMemoryInfo* m) { ort().ReleaseMemoryInfo(m); }

}  // namespace video_inference
