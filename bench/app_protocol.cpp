// Serving the embedded page: every request pays one Brotli decode of the whole
// file, and HTML files also the policy completion with fresh nonces.
#include "shell/app_protocol.hpp"

#include <benchmark/benchmark.h>

#include <string>

#include "context/generated_context.hpp"

namespace {

const shell::Context& app_context() {
  static const shell::Context context = context::create_generated_context();
  return context;
}

// The script with the most bytes once decoded.
std::string largest_script() {
  std::string best;
  std::size_t best_size = 0;
  const auto& assets = *app_context().assets;
  assets.iterate([&](std::string_view key, std::string_view) {
    if (!key.ends_with(".js")) return;
    auto size = assets.get(key).value_or(std::vector<std::uint8_t>{}).size();
    if (size > best_size) {
      best_size = size;
      best = std::string(key);
    }
  });
  return best;
}

void serve(benchmark::State& state, const std::string& path) {
  const auto& context = app_context();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto response = shell::serve_app_request(context, path);
    bytes += response.body.size();
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetLabel(path);
}

void BM_ServeIndexWithPolicy(benchmark::State& state) { serve(state, "/"); }
BENCHMARK(BM_ServeIndexWithPolicy);

void BM_ServeLargestScript(benchmark::State& state) {
  static const std::string path = largest_script();
  serve(state, path);
}
BENCHMARK(BM_ServeLargestScript);

}  // namespace

BENCHMARK_MAIN();
