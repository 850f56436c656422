// A page call as the schemes and the navigation policy build it: the view's
// window label, the document's origin, and "local" for the app's page alone.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shell/invoke.hpp"
#include "shell/webview.hpp"

namespace {

// Checks how shell::page_call fills in the origin record of a call. Labelled is a web view that
// keeps a label and does nothing else, so the label seen in the call can only have come from it.
// One test runs a list of origins with such a view, the other passes no view.
class Labelled : public shell::Webview {
 public:
  explicit Labelled(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  void eval(std::string) override {}
  void close() override {}
  void set_title(const std::string&) override {}
  void show() override {}
  void hide() override {}
  void set_fullscreen(bool) override {}
  std::string url() const override { return ""; }
  void navigate(const std::string&) override {}

 private:
  std::string label_;
};

TEST(PageCall, OnlyTheAppsOwnOriginIsLocal) {
  struct Case {
    const char* origin;
    bool local;
  };
  // The refused origins include ones that differ from the app's own by a port, a longer host,
  // letter case, the scheme or a trailing slash. A prefix match or a comparison that ignores case
  // would let some of them through.
  const Case cases[] = {
      {"app://localhost", true},       {"app://localhost:1", false},
      {"app://localhost.evil", false}, {"app://LOCALHOST", false},
      {"http://localhost", false},     {"null", false},
      {"app://localhost/", false},     {"", false},
  };
  auto view = std::make_shared<Labelled>("main");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    auto call = shell::page_call("plugin:opener|open_url", shell::Json{{"url", "https://example.com"}}, view, c.origin,
                                 shell::Resolver(nullptr));
    EXPECT_EQ(call.origin.local, c.local);
    EXPECT_EQ(call.origin.origin, c.origin);
    EXPECT_EQ(call.origin.window_label, "main");
    EXPECT_EQ(call.webview, view);
    EXPECT_EQ(call.command, "plugin:opener|open_url");
    EXPECT_EQ(call.args, (shell::Json{{"url", "https://example.com"}}));
  }
}

TEST(PageCall, AViewTheShellDoesNotKnowNamesNoWindow) {
  auto call = shell::page_call("plugin:event|listen", shell::Json::object(), nullptr, "app://localhost",
                               shell::Resolver(nullptr));
  // Without a view the label is empty, while local still follows from the origin alone.
  EXPECT_EQ(call.origin.window_label, "");
  EXPECT_EQ(call.webview, nullptr);
  EXPECT_TRUE(call.origin.local);
}

}  // namespace
