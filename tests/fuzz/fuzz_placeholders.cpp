// The app protocol's nonce placeholders: a page with any text is served with
// every placeholder replaced, and the policy names each nonce it holds.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app_protocol.hpp"

namespace {

// Serves the fuzzer's bytes as the only page of an in-memory asset provider and asks the app
// protocol for "/". The body of the answer is then searched for both nonce placeholders, and one
// left in it aborts the run, which the fuzzer reports as a crash.
class OnePage : public shell::AssetProvider {
 public:
  // Set before the request is served; get and iterate both read it, so they show the same page.
  std::string html;
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    if (key != "/index.html") return std::nullopt;
    return std::vector<std::uint8_t>(html.begin(), html.end());
  }
  void iterate(const std::function<void(std::string_view, std::string_view)>& fn) const override {
    fn("/index.html", html);
  }
  std::vector<shell::AssetHash> hash_sources(std::string_view) const override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto page = std::make_shared<OnePage>();
  page->html.assign(reinterpret_cast<const char*>(data), size);
  shell::Context context;
  context.csp = "default-src 'self';";
  context.assets = page;
  auto answer = shell::serve_app_request(context, "/");
  // Only a view: answer must outlive the search below.
  const std::string_view body(reinterpret_cast<const char*>(answer.body.data()), answer.body.size());
  for (std::string_view placeholder : {"__VELMORA_SCRIPT_NONCE__", "__VELMORA_STYLE_NONCE__"})
    if (body.find(placeholder) != std::string_view::npos) std::abort();
  return 0;
}
