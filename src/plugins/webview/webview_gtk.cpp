// The webview plugin on GTK.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "plugins/webview/webview_plugin.hpp"
#include "plugins/window/native_gtk.hpp"
#include "shell/command_table.hpp"

namespace plugins {
namespace {

using Json = shell::Json;

// A webview and its window share one label here, so the same text fills both fields.
JsonResult all_webviews(const Asked& asked) {
  Json all = Json::array();
  for (const auto& v : asked.app.webviews()) all.push_back({{"label", v->label()}, {"windowLabel", v->label()}});
  return all;
}

// What a query needs, looked up once by of_view; `widget` is the native view under its GTK base
// type.
struct View {
  Native native;
  GtkWidget* widget;
  int scale;
};

using ViewQuery = JsonResult (*)(const View& v);

// Finds the webview by label and hands it to Q. An unknown label and a webview without a native
// view give the same error, so Q can rely on `n.view` being set.
template <ViewQuery Q>
JsonResult of_view(const Asked& asked) {
  auto webview = asked.app.webview(asked.label);
  Native n = webview ? native_of(*webview) : Native{};
  if (!n.view) return std::unexpected("webview not found: " + asked.label);
  GtkWidget* widget = GTK_WIDGET(n.view);
  return Q(View{n, widget, scale_of(widget)});
}

JsonResult webview_size(const View& v) {
  GtkAllocation a{};
  gtk_widget_get_allocation(v.widget, &a);
  // GTK allocates in logical pixels, so the scale is passed along.
  return size(a.width, a.height, v.scale);
}

JsonResult webview_position(const View& v) {
  // Start at zero because GTK stores nothing when it cannot translate between the two widgets.
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(v.widget, GTK_WIDGET(v.native.window), 0, 0, &x, &y);
  return point(x, y, v.scale);
}

#if VELMORA_DEVELOPER_TOOLS
// Remembers the last state as a flag attached to the view object, so it is kept per webview and
// disappears with it.
JsonResult toggle_devtools(const View& v) {
  WebKitWebView* view = v.native.view;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // WebKit offers the inspector only with this setting on, so it comes before the show call.
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  bool open = g_object_get_data(G_OBJECT(view), "velmora-devtools-open") != nullptr;
  if (open)
    webkit_web_inspector_close(inspector);
  else
    webkit_web_inspector_show(inspector);
  // Any non-null pointer means open; storing null clears the entry.
  g_object_set_data(G_OBJECT(view), "velmora-devtools-open", open ? nullptr : GINT_TO_POINTER(1));
  return Json(nullptr);
}
#endif

using shell::Runs;

// The entries go through on_main, as GTK and WebKit calls belong on the main thread.
constexpr shell::CommandEntry<> kWebviewCommands[] = {
    {"get_all_webviews", Runs::Now, on_main<all_webviews>},
// Release builds have no inspector: its page could read the tokens.
#if VELMORA_DEVELOPER_TOOLS
    {"internal_toggle_devtools", Runs::Now, on_main<of_view<toggle_devtools>>},
#endif
    {"webview_position", Runs::Now, on_main<of_view<webview_position>>},
    {"webview_size", Runs::Now, on_main<of_view<webview_size>>},
};
constexpr shell::CommandTable kWebviewTable{kWebviewCommands};

}  // namespace

shell::Plugin webview_plugin() {
  shell::Plugin plugin;
  plugin.name = "webview";
  shell::take_commands(plugin, kWebviewTable);
  return plugin;
}

}  // namespace plugins
