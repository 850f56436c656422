/*
 * Tests the window, webview and unsupported plugins, first without a desktop and then against a
 * real GTK window. The shell's side is a stub view registered under the label main, enough for
 * commands that list windows or look up a label. Title, size and state are read from the GTK
 * window that the second test creates, and that test is skipped when no display is available. Both
 * tests mark their thread as the main one before they call a plugin.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "host/plugin_sql/plugin_call.hpp"
#include "plugins/unsupported/unsupported_plugin.hpp"
#include "plugins/webview/webview_plugin.hpp"
#include "plugins/window/window_plugin.hpp"
#include "shell/runtime.hpp"
#include "shell/webview.hpp"

namespace {

using plugin_test::Json;

// A shell web view that only has a label; the plugin finds its GTK window itself.
class LabelOnly : public shell::Webview {
 public:
  explicit LabelOnly(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  // The operations do nothing, so a test that passes cannot have relied on the stub to change or
  // report a window's state.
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

shell::AppHandle app_with_main() {
  auto app = plugin_test::make_app();
  // The map key and the view's own label must agree, since commands report and look up windows by
  // label.
  app.core()->windows["main"] = std::make_shared<LabelOnly>("main");
  return app;
}

TEST(WindowPlugin, AnswersWithoutADesktop) {
  shell::mark_main_thread();  // this thread plays the GTK main thread
  auto app = app_with_main();
  auto window = plugins::window_plugin();
  auto webview = plugins::webview_plugin();
  // The list comes from the app's registered views, as no GTK window has been created in this
  // test.
  EXPECT_EQ(plugin_test::call(app, window, "get_all_windows", Json::object()).value, Json::array({"main"}));
  EXPECT_EQ(plugin_test::call(app, webview, "get_all_webviews", Json::object()).value,
            Json::array({{{"label", "main"}, {"windowLabel", "main"}}}));
  // These commands exist in the table but have no meaning on a desktop, so they answer with a
  // refusal and not with a made-up value.
  for (const char* mobile_only : {"activity_name", "scene_identifier"})
    EXPECT_EQ(plugin_test::call(app, window, mobile_only, Json::object()).value,
              Json("not supported on this platform"));
  // The label argument selects the window; one that is not registered is named in the error.
  EXPECT_EQ(plugin_test::call(app, window, "title", {{"label", "settings"}}).value, Json("window not found: settings"));
  for (const char* name : {"image", "menu", "tray"}) {
    auto plugin = plugins::unsupported_plugin(name);
    EXPECT_EQ(plugin.name, name);
    EXPECT_EQ(plugin_test::call(app, plugin, "new", Json::object()).value, Json("not supported on this platform"));
  }
}

// Needs a display (xvfb-run); skipped without one.
TEST(WindowPlugin, QueriesTheRealWindow) {
  // Unlike gtk_init, this returns false without a display instead of ending the program, which
  // makes the skip possible.
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  shell::mark_main_thread();  // this thread plays the GTK main thread
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "Velmora");
  gtk_window_set_default_size(GTK_WINDOW(win), 640, 480);
  gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
  gtk_container_add(GTK_CONTAINER(win), webkit_web_view_new());
  gtk_widget_show_all(win);
  // Showing a window only queues work. These turns do not block and let GTK map and size it before
  // it is measured.
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);

  auto app = app_with_main();
  auto window = plugins::window_plugin();
  auto webview = plugins::webview_plugin();
  EXPECT_EQ(plugin_test::call(app, window, "title", Json::object()).value, Json("Velmora"));
  auto inner = plugin_test::call(app, window, "inner_size", Json::object()).value;
  auto scale = plugin_test::call(app, window, "scale_factor", Json::object()).value.get<double>();
  // Sizes are reported in physical pixels while GTK was given logical ones: at a scale of 2 the
  // 640 by 480 window must report 1280 by 960.
  EXPECT_EQ(inner, (Json{{"width", 640 * scale}, {"height", 480 * scale}}));
  EXPECT_EQ(plugin_test::call(app, window, "is_resizable", Json::object()).value, Json(false));
  EXPECT_EQ(plugin_test::call(app, window, "is_visible", Json::object()).value, Json(true));
  EXPECT_EQ(plugin_test::call(app, window, "is_fullscreen", Json::object()).value, Json(false));
  auto theme = plugin_test::call(app, window, "theme", Json::object()).value;
  // The theme depends on the desktop's settings, so either name is accepted.
  EXPECT_TRUE(theme == "light" || theme == "dark");
  auto monitors = plugin_test::call(app, window, "available_monitors", Json::object()).value;
  // Stops the test here when the list is empty, because the next lines index its first element.
  ASSERT_FALSE(monitors.empty());
  EXPECT_GT(monitors[0]["size"]["width"].get<int>(), 0);
  // The primary monitor is expected to be the first in the list and to be described with the same
  // fields.
  EXPECT_EQ(plugin_test::call(app, window, "primary_monitor", Json::object()).value, monitors[0]);
  // A point far to the left of the screens belongs to no monitor, and the answer is null, not the
  // nearest one.
  EXPECT_EQ(plugin_test::call(app, window, "monitor_from_point", {{"x", -100000}, {"y", 0}}).value, Json(nullptr));
  auto size = plugin_test::call(app, webview, "webview_size", Json::object()).value;
  EXPECT_EQ(size, inner);  // the view fills the window
  // GTK keeps its own reference to a toplevel window, so it stays alive until it is destroyed
  // explicitly.
  gtk_widget_destroy(win);
}

}  // namespace
