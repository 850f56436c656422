// The only file of the window plugins that knows GTK and WebKit.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <memory>
#include <string>

#include "plugins/answer.hpp"
#include "plugins/window/native_window.hpp"
#include "plugins/window/window_plugin.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"
#include "shell/runtime.hpp"
#include "shell/webview.hpp"

namespace plugins {
namespace {

using Json = shell::Json;

struct ListFree {
  void operator()(GList* l) const { g_list_free(l); }
};

WebKitWebView* find_view_in(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  std::unique_ptr<GList, ListFree> children(gtk_container_get_children(GTK_CONTAINER(widget)));
  for (GList* c = children.get(); c; c = c->next)
    if (auto* v = find_view_in(GTK_WIDGET(c->data))) return v;
  return nullptr;
}

struct Native {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// The GTK window of a shell web view: the toplevel whose web view shows its
// page, or the only toplevel with a web view.
Native native_of(const shell::Webview& webview) {
  std::unique_ptr<GList, ListFree> tops(gtk_window_list_toplevels());
  Native only;
  int with_view = 0;
  std::string url = webview.url();
  for (GList* t = tops.get(); t; t = t->next) {
    auto* w = GTK_WINDOW(t->data);
    auto* view = find_view_in(GTK_WIDGET(w));
    if (!view) continue;
    ++with_view;
    only = {w, view};
    const char* uri = webkit_web_view_get_uri(view);
    if (!url.empty() && uri && url == uri) return {w, view};
  }
  return with_view == 1 ? only : Native{};
}

int scale_of(GtkWidget* w) { return std::max(1, gtk_widget_get_scale_factor(w)); }

Json size(int w, int h, int scale) { return {{"width", w * scale}, {"height", h * scale}}; }
Json point(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }

Json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  GdkRectangle geo{}, work{};
  gdk_monitor_get_geometry(m, &geo);
  gdk_monitor_get_workarea(m, &work);
  int scale = std::max(1, gdk_monitor_get_scale_factor(m));
  const char* model = gdk_monitor_get_model(m);
  const char* maker = gdk_monitor_get_manufacturer(m);
  std::string name = model ? model : maker ? maker : "";
  return {{"name", name.empty() ? Json(nullptr) : Json(name)},
          {"size", size(geo.width, geo.height, scale)},
          {"position", point(geo.x, geo.y, scale)},
          {"workArea", {{"size", size(work.width, work.height, scale)}, {"position", point(work.x, work.y, scale)}}},
          {"scaleFactor", scale}};
}

GdkWindowState state_of(GtkWindow* w) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
  return g ? gdk_window_get_state(g) : GdkWindowState(0);
}

std::string theme_name() {
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return "light";
  gboolean dark = FALSE;
  gchar* name = nullptr;
  g_object_get(s, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &name, nullptr);
  std::string theme_name = name ? name : "";
  g_free(name);
  bool dark_name = theme_name.find("-dark") != std::string::npos || theme_name.find("-Dark") != std::string::npos;
  return dark || dark_name ? "dark" : "light";
}

// What a command asks about: read from the call, used on the main thread.
struct Asked {
  shell::AppHandle app;
  std::string label;
  Json args;  // an object
};

using Query = JsonResult (*)(const Asked& asked);

std::string label_of(const shell::Invoke& call) {
  auto it = call.args.is_object() ? call.args.find("label") : call.args.end();
  if (it != call.args.end() && it->is_string()) return it->get<std::string>();
  if (call.webview) return call.webview->label();
  return call.origin.window_label.empty() ? "main" : call.origin.window_label;
}

// GTK is only touched on the main thread.
template <Query Q>
void on_main(shell::AppHandle& app, shell::Invoke& call) {
  auto work = [asked = Asked{app, label_of(call), call.args.is_object() ? call.args : Json::object()},
               resolver = call.resolver] { answer(resolver, Q(asked)); };
  if (shell::on_main_thread())
    work();
  else
    shell::post_to_main(std::move(work));
}

// ---- about the app's windows and the monitors ---------------------------------------

JsonResult not_supported(const Asked&) { return std::unexpected(std::string(kNotSupported)); }

JsonResult all_windows(const Asked& asked) {
  Json labels = Json::array();
  for (const auto& v : asked.app.webviews()) labels.push_back(v->label());
  return labels;
}

JsonResult available_monitors(const Asked&) {
  GdkDisplay* display = gdk_display_get_default();
  Json all = Json::array();
  for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i)
    all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  return all;
}

JsonResult primary_monitor(const Asked&) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return Json(nullptr);
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  return monitor_json(m);
}

JsonResult monitor_from_point(const Asked& asked) {
  const Json& args = asked.args;
  auto x = args.find("x"), y = args.find("y");
  if (x == args.end() || y == args.end() || !x->is_number() || !y->is_number())
    return std::unexpected(std::string("command monitor_from_point missing required key x or y"));
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle geo{};
    gdk_monitor_get_geometry(m, &geo);
    double s = std::max(1, gdk_monitor_get_scale_factor(m));
    double px = x->get<double>(), py = y->get<double>();
    if (px >= geo.x * s && px < (geo.x + geo.width) * s && py >= geo.y * s && py < (geo.y + geo.height) * s)
      return monitor_json(m);
  }
  return Json(nullptr);
}

// ---- about one window, named by its label -------------------------------------------

struct Window {
  GtkWindow* window;
  GtkWidget* widget;
  GdkWindow* gdk;
  GdkDisplay* display;
  int scale;
};

using WindowQuery = JsonResult (*)(const Window& w);

template <WindowQuery Q>
JsonResult of_window(const Asked& asked) {
  auto webview = asked.app.webview(asked.label);
  if (!webview) return std::unexpected("window not found: " + asked.label);
  Native n = native_of(*webview);
  if (!n.window) return std::unexpected("window not found: " + asked.label);
  GtkWidget* widget = GTK_WIDGET(n.window);
  return Q(Window{n.window, widget, gtk_widget_get_window(widget), gdk_display_get_default(), scale_of(widget)});
}

JsonResult title(const Window& w) {
  const char* t = gtk_window_get_title(w.window);
  return Json(t ? t : "");
}

JsonResult scale_factor(const Window& w) { return Json(static_cast<double>(w.scale)); }
JsonResult theme(const Window&) { return Json(theme_name()); }

JsonResult inner_size(const Window& w) {
  int width = 0, height = 0;
  gtk_window_get_size(w.window, &width, &height);
  return size(width, height, w.scale);
}

GdkRectangle frame_of(const Window& w) {
  GdkRectangle frame{};
  if (w.gdk) gdk_window_get_frame_extents(w.gdk, &frame);
  return frame;
}

JsonResult outer_size(const Window& w) {
  GdkRectangle frame = frame_of(w);
  return size(frame.width, frame.height, w.scale);
}

JsonResult outer_position(const Window& w) {
  GdkRectangle frame = frame_of(w);
  return point(frame.x, frame.y, w.scale);
}

JsonResult inner_position(const Window& w) {
  int x = 0, y = 0;
  if (w.gdk) gdk_window_get_origin(w.gdk, &x, &y);
  return point(x, y, w.scale);
}

JsonResult cursor_position(const Window& w) {
  int x = 0, y = 0;
  GdkSeat* seat = w.display ? gdk_display_get_default_seat(w.display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
  return point(x, y, w.scale);
}

JsonResult current_monitor(const Window& w) {
  return w.display && w.gdk ? monitor_json(gdk_display_get_monitor_at_window(w.display, w.gdk)) : Json(nullptr);
}

// The window's state flags, one command each.
template <GdkWindowState Flag>
JsonResult has_state(const Window& w) {
  return Json((state_of(w.window) & Flag) != 0);
}

JsonResult is_maximized(const Window& w) { return Json(gtk_window_is_maximized(w.window) != FALSE); }
JsonResult is_focused(const Window& w) { return Json(gtk_window_is_active(w.window) != FALSE); }
JsonResult is_visible(const Window& w) { return Json(gtk_widget_get_visible(w.widget) != FALSE); }
JsonResult is_decorated(const Window& w) { return Json(gtk_window_get_decorated(w.window) != FALSE); }
JsonResult is_resizable(const Window& w) { return Json(gtk_window_get_resizable(w.window) != FALSE); }
JsonResult is_closable(const Window& w) { return Json(gtk_window_get_deletable(w.window) != FALSE); }
JsonResult is_minimizable(const Window&) { return Json(true); }
JsonResult is_enabled(const Window& w) { return Json(gtk_widget_get_sensitive(w.widget) != FALSE); }

JsonResult toggle_maximize(const Window& w) {
  if (gtk_window_get_resizable(w.window)) {
    if (gtk_window_is_maximized(w.window))
      gtk_window_unmaximize(w.window);
    else
      gtk_window_maximize(w.window);
  }
  return Json(nullptr);
}

using shell::Runs;

constexpr shell::CommandEntry<> kWindowCommands[] = {
    {"activity_name", Runs::Now, on_main<not_supported>},
    {"available_monitors", Runs::Now, on_main<available_monitors>},
    {"current_monitor", Runs::Now, on_main<of_window<current_monitor>>},
    {"cursor_position", Runs::Now, on_main<of_window<cursor_position>>},
    {"get_all_windows", Runs::Now, on_main<all_windows>},
    {"inner_position", Runs::Now, on_main<of_window<inner_position>>},
    {"inner_size", Runs::Now, on_main<of_window<inner_size>>},
    {"internal_toggle_maximize", Runs::Now, on_main<of_window<toggle_maximize>>},
    {"is_always_on_top", Runs::Now, on_main<of_window<has_state<GDK_WINDOW_STATE_ABOVE>>>},
    {"is_closable", Runs::Now, on_main<of_window<is_closable>>},
    {"is_decorated", Runs::Now, on_main<of_window<is_decorated>>},
    {"is_enabled", Runs::Now, on_main<of_window<is_enabled>>},
    {"is_focused", Runs::Now, on_main<of_window<is_focused>>},
    {"is_fullscreen", Runs::Now, on_main<of_window<has_state<GDK_WINDOW_STATE_FULLSCREEN>>>},
    {"is_maximizable", Runs::Now, on_main<of_window<is_resizable>>},
    {"is_maximized", Runs::Now, on_main<of_window<is_maximized>>},
    {"is_minimizable", Runs::Now, on_main<of_window<is_minimizable>>},
    {"is_minimized", Runs::Now, on_main<of_window<has_state<GDK_WINDOW_STATE_ICONIFIED>>>},
    {"is_resizable", Runs::Now, on_main<of_window<is_resizable>>},
    {"is_visible", Runs::Now, on_main<of_window<is_visible>>},
    {"monitor_from_point", Runs::Now, on_main<monitor_from_point>},
    {"outer_position", Runs::Now, on_main<of_window<outer_position>>},
    {"outer_size", Runs::Now, on_main<of_window<outer_size>>},
    {"primary_monitor", Runs::Now, on_main<primary_monitor>},
    {"scale_factor", Runs::Now, on_main<of_window<scale_factor>>},
    {"scene_identifier", Runs::Now, on_main<not_supported>},
    {"theme", Runs::Now, on_main<of_window<theme>>},
    {"title", Runs::Now, on_main<of_window<title>>},
};
constexpr shell::CommandTable kWindowTable{kWindowCommands};

// ---- about one web view, named by its label -----------------------------------------

JsonResult all_webviews(const Asked& asked) {
  Json all = Json::array();
  for (const auto& v : asked.app.webviews()) all.push_back({{"label", v->label()}, {"windowLabel", v->label()}});
  return all;
}

struct View {
  Native native;
  GtkWidget* widget;
  int scale;
};

using ViewQuery = JsonResult (*)(const View& v);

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
  return size(a.width, a.height, v.scale);
}

JsonResult webview_position(const View& v) {
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(v.widget, GTK_WIDGET(v.native.window), 0, 0, &x, &y);
  return point(x, y, v.scale);
}

#if VELMORA_DEVELOPER_TOOLS
JsonResult toggle_devtools(const View& v) {
  WebKitWebView* view = v.native.view;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  bool open = g_object_get_data(G_OBJECT(view), "velmora-devtools-open") != nullptr;
  if (open)
    webkit_web_inspector_close(inspector);
  else
    webkit_web_inspector_show(inspector);
  g_object_set_data(G_OBJECT(view), "velmora-devtools-open", open ? nullptr : GINT_TO_POINTER(1));
  return Json(nullptr);
}
#endif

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

void* native_window_of(const shell::Webview& webview) { return native_of(webview).window; }

shell::Plugin window_plugin() {
  shell::Plugin plugin;
  plugin.name = "window";
  shell::take_commands(plugin, kWindowTable);
  return plugin;
}

shell::Plugin webview_plugin() {
  shell::Plugin plugin;
  plugin.name = "webview";
  shell::take_commands(plugin, kWebviewTable);
  return plugin;
}

}  // namespace plugins
