#include "video_inference/ort_api.hpp"

#include <cstdio>
#include <cstdlib>

namespace video_inference {

const OrtApi& ort() {
  static const OrtApi* api = [] {
    const OrtApi* a = OrtGetApiBase()->GetApi(kOrtApiVersion);
    if (a == nullptr) {
      std::fprintf(stderr, "ONNX Runtime does not offer API version %u\n", kOrtApiVersion);
      std::abort();
    }
    return a;
  }();
  return *api;
}

std::string take_error(OrtStatus* status) {
  if (status == nullptr) return {};
  std::string message = ort().GetErrorMessage(status);
  ort().ReleaseStatus(status);
  return message;
}

void release_value(OrtValue* v) { ort().ReleaseValue(v); }
void release_type_info(OrtTypeInfo* t) { ort().ReleaseTypeInfo(t); }
void release_tensor_info(OrtTensorTypeAndShapeInfo* t) { ort().ReleaseTensorTypeAndShapeInfo(t); }
void release_memory_info(OrtMemoryInfo* m) { ort().ReleaseMemoryInfo(m); }

}  // namespace video_inference
