/*
 * Turns one RGB picture into model input, runs the model and turns its raw outputs into scored
 * horses and persons. The caller passes the values from preprocess_frame to run_detection, which
 * wraps them as a tensor, finds the box and class outputs by name and checks their shapes before
 * decode_detections walks them. Outputs are read in place, so the runtime's values have to outlive
 * the decoding. The session is used without any locking here; exclusive use is up to the caller.
 */
#include "video_inference/frame_detection.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace video_inference {

namespace {

// Per channel in the order red, green, blue, for values already scaled to 0 to 1.
constexpr std::array<float, 3> kMean{0.485f, 0.456f, 0.406f};
constexpr std::array<float, 3> kStd{0.229f, 0.224f, 0.225f};

// In order of preference: an earlier name wins whatever the order of the model's outputs. A model
// with "logits" first and "labels" second is read through "labels".
constexpr std::array<const char*, 3> kBoxNames{"dets", "pred_boxes", "boxes"};
constexpr std::array<const char*, 4> kLogitNames{"labels", "pred_logits", "logits", "scores"};

// Gives the index of the chosen output, or -1 when no name matches; names are compared exactly,
// including case.
template <std::size_t N>
int pick_output(const std::vector<ModelIo>& outputs, const std::array<const char*, N>& names) {
  for (const char* wanted : names)
    for (std::size_t i = 0; i < outputs.size(); ++i)
      if (outputs[i].name == wanted) return static_cast<int>(i);
  return -1;
}

// `values` points into the tensor's own memory and is valid only while the OrtValue lives; `shape`
// is a copy.
struct TensorView {
  std::span<const float> values;
  std::vector<std::int64_t> shape;
};

// The output as a float32 tensor in host memory, read in place.
std::expected<TensorView, std::string> read_float_tensor(const OrtValue* value) {
  const OrtApi& api = ort();
  int is_tensor = 0;
  if (auto e = take_error(api.IsTensor(value, &is_tensor)); !e.empty()) return std::unexpected(e);
  if (!is_tensor) return std::unexpected(std::string("the output is not a tensor"));
  OrtTensorTypeAndShapeInfo* raw = nullptr;
  if (auto e = take_error(api.GetTensorTypeAndShape(value, &raw)); !e.empty()) return std::unexpected(e);
  // Owned from here on, so each later return releases it.
  TensorInfoPtr info(raw);
  ONNXTensorElementDataType type{};
  if (auto e = take_error(api.GetTensorElementType(info.get(), &type)); !e.empty()) return std::unexpected(e);
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
    return std::unexpected(fmt::format("the output holds elements of type {}, not float32", static_cast<int>(type)));
  const OrtMemoryInfo* memory = nullptr;
  if (auto e = take_error(api.GetTensorMemoryInfo(value, &memory)); !e.empty()) return std::unexpected(e);
  OrtMemoryInfoDeviceType device{};
  api.MemoryInfoGetDeviceType(memory, &device);
  // The values are read through a plain pointer below, which works only for memory the processor
  // can address.
  if (device != OrtMemoryInfoDeviceType_CPU) return std::unexpected(std::string("the output is not in host memory"));
  std::size_t dims = 0, count = 0;
  if (auto e = take_error(api.GetDimensionsCount(info.get(), &dims)); !e.empty()) return std::unexpected(e);
  TensorView view;
  view.shape.resize(dims);
  if (auto e = take_error(api.GetDimensions(info.get(), view.shape.data(), dims)); !e.empty())
    return std::unexpected(e);
  if (auto e = take_error(api.GetTensorShapeElementCount(info.get(), &count)); !e.empty()) return std::unexpected(e);
  void* data = nullptr;
  // An empty tensor keeps the null pointer and gives an empty span.
  if (count > 0) {
    // The runtime offers the data only through a mutable value; nothing is written through it.
    if (auto e = take_error(api.GetTensorMutableData(const_cast<OrtValue*>(value), &data)); !e.empty())
      return std::unexpected(e);
  }
  view.values = {static_cast<const float*>(data), count};
  return view;
}

}  // namespace

// Splits interleaved pixels into three planes, red, green, blue, as the input shape in
// run_detection expects. Pixel i is read at byte 3 * i and written to i, plane + i and 2 * plane +
// i. A red byte of 255 becomes (1 - 0.485) / 0.229 = 2.249, a 0 becomes -2.118.
std::expected<std::vector<float>, std::string> preprocess_frame(std::span<const std::uint8_t> frame, std::uint32_t S) {
  const std::size_t plane = static_cast<std::size_t>(S) * S;
  // The loop below relies on this size and checks nothing itself.
  if (frame.size() != plane * 3)
    return std::unexpected(
        fmt::format("frame buffer holds {} bytes, expected {} for size {}", frame.size(), plane * 3, S));
  std::vector<float> values(plane * 3, 0.0f);
  float* r = values.data();
  float* g = r + plane;
  float* b = g + plane;
  const std::uint8_t* px = frame.data();
  for (std::size_t i = 0; i < plane; ++i, px += 3) {
    r[i] = (static_cast<float>(px[0]) / 255.0f - kMean[0]) / kStd[0];
    g[i] = (static_cast<float>(px[1]) / 255.0f - kMean[1]) / kStd[1];
    b[i] = (static_cast<float>(px[2]) / 255.0f - kMean[2]) / kStd[2];
  }
  return values;
}

// Each query gives at most one detection, for its highest class. If that is neither person nor
// horse, the query is dropped, even when its horse value alone would pass the threshold. The spans
// must hold queries * 4 and queries * classes values; run_detection checks this before the call.
FrameObjects decode_detections(std::span<const float> boxes, std::span<const float> logits, std::size_t queries,
                               std::size_t classes, float score_threshold) {
  FrameObjects out;
  for (std::size_t k = 0; k < queries; ++k) {
    float best = -std::numeric_limits<float>::infinity();
    std::size_t cls = 0;
    const float* row = logits.data() + k * classes;
    for (std::size_t c = 0; c < classes; ++c) {
      // Equal values keep the lower class, and a NaN never wins. With no usable value `best` stays
      // at minus infinity, which gives a score of 0.
      if (row[c] > best) {
        best = row[c];
        cls = c;
      }
    }
    // The logistic function: a logit of 0 gives 0.5 and passes a threshold of 0.45, while -0.5
    // gives 0.378 and does not.
    const float score = 1.0f / (std::exp(-best) + 1.0f);
    // A score equal to the threshold is kept.
    if (score_threshold > score) continue;
    // The four numbers are passed on as the model gave them, without scaling or clipping.
    const float* box = boxes.data() + k * 4;
    Detection d{box[0], box[1], box[2], box[3], score};
    if (cls == kPersonClass)
      out.persons.push_back(d);
    else if (cls == kHorseClass)
      out.horses.push_back(d);
  }
  // Best first; the stable sort leaves equal scores in query order, so the same outputs give the
  // same lists.
  auto by_score = [](const Detection& a, const Detection& b) { return a.score > b.score; };
  std::stable_sort(out.horses.begin(), out.horses.end(), by_score);
  std::stable_sort(out.persons.begin(), out.persons.end(), by_score);
  return out;
}

std::expected<FrameObjects, std::string> run_detection(DetectionSession& session, std::vector<float> values,
                                                       std::uint32_t S, float score_threshold) {
  const OrtApi& api = ort();
  const std::size_t expected_values = static_cast<std::size_t>(S) * S * 3;
  if (values.size() != expected_values)
    return std::unexpected(
        fmt::format("ort tensor: input holds {} values, expected {}", values.size(), expected_values));
  // One picture, three channels, height and width, matching the planes of preprocess_frame.
  const std::array<std::int64_t, 4> shape{1, 3, S, S};
  OrtValue* raw_input = nullptr;
  // The tensor borrows the memory of `values` instead of copying it, so the vector must stay alive
  // and unresized until the run is over.
  if (auto e = take_error(api.CreateTensorWithDataAsOrtValue(session.memory_info, values.data(),
                                                             values.size() * sizeof(float), shape.data(), shape.size(),
                                                             ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &raw_input));
      !e.empty())
    return std::unexpected("ort tensor: " + e);
  ValuePtr input(raw_input);

  // Only the first input is fed.
  if (session.inputs.empty()) return std::unexpected(std::string("ort run: the model declares no input"));
  const char* input_name = session.inputs.front().name.c_str();
  std::vector<const char*> output_names;
  for (const auto& o : session.outputs) output_names.push_back(o.name.c_str());
  // Null entries ask the runtime to allocate the outputs itself.
  std::vector<OrtValue*> raw_outputs(output_names.size(), nullptr);
  const OrtValue* inputs[] = {input.get()};
  OrtStatus* st = api.Run(session.session, nullptr, &input_name, inputs, 1, output_names.data(), output_names.size(),
                          raw_outputs.data());
  // The outputs get their owners before the status is looked at, so a failed run releases whatever
  // it had already made.
  std::vector<ValuePtr> outputs;
  for (OrtValue* v : raw_outputs) outputs.emplace_back(v);
  if (auto e = take_error(st); !e.empty()) return std::unexpected("ort run: " + e);

  // The index found in the session's list also fits `outputs`, as the names were passed in that
  // order.
  const int boxes_at = pick_output(session.outputs, kBoxNames);
  if (boxes_at < 0) return std::unexpected(std::string("ort: cannot find boxes output"));
  const int logits_at = pick_output(session.outputs, kLogitNames);
  if (logits_at < 0) return std::unexpected(std::string("ort: cannot find labels output"));

  auto boxes = read_float_tensor(outputs[boxes_at].get());
  if (!boxes) return std::unexpected("ort boxes extract: " + boxes.error());
  auto logits = read_float_tensor(outputs[logits_at].get());
  if (!logits) return std::unexpected("ort labels extract: " + logits.error());

  // Shapes the decoding cannot read are refused instead of read past.
  if (boxes->shape.size() < 2 || boxes->shape.back() < 4)
    return std::unexpected(
        fmt::format("ort boxes extract: shape [{}] has no groups of four values", fmt::join(boxes->shape, ", ")));
  // The second dimension from the end counts the queries: shape [1, 300, 4] gives 300 and needs
  // 1200 values. A negative size counts as 0.
  const auto queries = static_cast<std::size_t>(std::max<std::int64_t>(0, boxes->shape[boxes->shape.size() - 2]));
  if (boxes->values.size() < queries * 4)
    return std::unexpected(fmt::format("ort boxes extract: {} values for {} queries", boxes->values.size(), queries));
  if (logits->shape.empty()) return std::unexpected(std::string("ort labels extract: the output has no dimension"));
  const auto classes = static_cast<std::size_t>(std::max<std::int64_t>(0, logits->shape.back()));
  // The query count comes from the boxes, so the class output must be long enough for it: 300
  // queries of 91 classes need 27300 values.
  if (logits->values.size() < queries * classes)
    return std::unexpected(fmt::format("ort labels extract: {} values for {} queries of {} classes",
                                       logits->values.size(), queries, classes));
  // Consecutive box groups are read from the start, as the model lays them out.
  return decode_detections(boxes->values, logits->values, queries, classes, score_threshold);
}

}  // namespace video_inference
