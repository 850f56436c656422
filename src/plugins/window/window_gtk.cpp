// The only file of the window plugins that knows GTK and WebKit.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>

#include "plugins/path/answer.hpp"
#include "plugins/window/native_window.hpp"
#include "plugins/window/window_plugin.hpp"
#include "shell/app.hpp"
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

std::string theme() {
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

JsonResult window_query(const shell::AppHandle& app, const std::string& cmd, const std::string& label,
                        const Json& args) {
  if (cmd == "activity_name" || cmd == "scene_identifier") return std::unexpected(std::string(kNotSupported));
  if (cmd == "get_all_windows") {
    Json labels = Json::array();
    for (const auto& v : app.webviews()) labels.push_back(v->label());
    return labels;
  }
  GdkDisplay* display = gdk_display_get_default();
  if (cmd == "available_monitors") {
    Json all = Json::array();
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i)
      all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return all;
  }
  if (cmd == "primary_monitor") {
    if (!display) return Json(nullptr);
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    return monitor_json(m);
  }
  if (cmd == "monitor_from_point") {
    auto x = args.find("x"), y = args.find("y");
    if (x == args.end() || y == args.end() || !x->is_number() || !y->is_number())
      return std::unexpected(std::string("command monitor_from_point missing required key x or y"));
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

  auto webview = app.webview(label);
  if (!webview) return std::unexpected("window not found: " + label);
  Native n = native_of(*webview);
  if (!n.window) return std::unexpected("window not found: " + label);
  GtkWidget* widget = GTK_WIDGET(n.window);
  int scale = scale_of(widget);
  GdkWindow* gdk = gtk_widget_get_window(widget);

  if (cmd == "title") {
    const char* t = gtk_window_get_title(n.window);
    return Json(t ? t : "");
  }
  if (cmd == "scale_factor") return Json(static_cast<double>(scale));
  if (cmd == "theme") return Json(theme());
  if (cmd == "inner_size") {
    int w = 0, h = 0;
    gtk_window_get_size(n.window, &w, &h);
    return size(w, h, scale);
  }
  if (cmd == "outer_size" || cmd == "outer_position") {
    GdkRectangle frame{};
    if (gdk) gdk_window_get_frame_extents(gdk, &frame);
    return cmd == "outer_size" ? size(frame.width, frame.height, scale) : point(frame.x, frame.y, scale);
  }
  if (cmd == "inner_position") {
    int x = 0, y = 0;
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    return point(x, y, scale);
  }
  if (cmd == "cursor_position") {
    int x = 0, y = 0;
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    return point(x, y, scale);
  }
  if (cmd == "current_monitor")
    return display && gdk ? monitor_json(gdk_display_get_monitor_at_window(display, gdk)) : Json(nullptr);
  auto state = state_of(n.window);
  if (cmd == "is_fullscreen") return Json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (cmd == "is_maximized") return Json(gtk_window_is_maximized(n.window) != FALSE);
  if (cmd == "is_minimized") return Json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (cmd == "is_always_on_top") return Json((state & GDK_WINDOW_STATE_ABOVE) != 0);
  if (cmd == "is_focused") return Json(gtk_window_is_active(n.window) != FALSE);
  if (cmd == "is_visible") return Json(gtk_widget_get_visible(widget) != FALSE);
  if (cmd == "is_decorated") return Json(gtk_window_get_decorated(n.window) != FALSE);
  if (cmd == "is_resizable" || cmd == "is_maximizable") return Json(gtk_window_get_resizable(n.window) != FALSE);
  if (cmd == "is_closable") return Json(gtk_window_get_deletable(n.window) != FALSE);
  if (cmd == "is_minimizable") return Json(true);
  if (cmd == "is_enabled") return Json(gtk_widget_get_sensitive(widget) != FALSE);
  if (cmd == "internal_toggle_maximize") {
    if (gtk_window_get_resizable(n.window)) {
      if (gtk_window_is_maximized(n.window))
        gtk_window_unmaximize(n.window);
      else
        gtk_window_maximize(n.window);
    }
    return Json(nullptr);
  }
  return std::unexpected(std::string());
}

JsonResult webview_query(const shell::AppHandle& app, const std::string& cmd, const std::string& label) {
  if (cmd == "get_all_webviews") {
    Json all = Json::array();
    for (const auto& v : app.webviews()) all.push_back({{"label", v->label()}, {"windowLabel", v->label()}});
    return all;
  }
  auto webview = app.webview(label);
  Native n = webview ? native_of(*webview) : Native{};
  if (!n.view) return std::unexpected("webview not found: " + label);
  GtkWidget* view = GTK_WIDGET(n.view);
  int scale = scale_of(view);
  if (cmd == "webview_size") {
    GtkAllocation a{};
    gtk_widget_get_allocation(view, &a);
    return size(a.width, a.height, scale);
  }
  if (cmd == "webview_position") {
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(view, GTK_WIDGET(n.window), 0, 0, &x, &y);
    return point(x, y, scale);
  }
#if VELMORA_DEVELOPER_TOOLS
  if (cmd == "internal_toggle_devtools") {
    WebKitSettings* settings = webkit_web_view_get_settings(n.view);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(n.view);
    bool open = g_object_get_data(G_OBJECT(n.view), "velmora-devtools-open") != nullptr;
    if (open)
      webkit_web_inspector_close(inspector);
    else
      webkit_web_inspector_show(inspector);
    g_object_set_data(G_OBJECT(n.view), "velmora-devtools-open", open ? nullptr : GINT_TO_POINTER(1));
    return Json(nullptr);
  }
#endif
  return std::unexpected(std::string());
}

std::string label_of(const shell::Invoke& call) {
  auto it = call.args.is_object() ? call.args.find("label") : call.args.end();
  if (it != call.args.end() && it->is_string()) return it->get<std::string>();
  if (call.webview) return call.webview->label();
  return call.origin.window_label.empty() ? "main" : call.origin.window_label;
}

using Query = JsonResult (*)(const shell::AppHandle&, const std::string&, const std::string&, const Json&);

bool run_on_main(shell::AppHandle& app, shell::Invoke& call, const std::set<std::string, std::less<>>& known,
                 Query query) {
  if (!known.contains(call.command)) return false;
  auto work = [app, cmd = call.command, label = label_of(call), args = call.args, resolver = call.resolver, query] {
    answer(resolver, query(app, cmd, label, args.is_object() ? args : Json::object()));
  };
  if (shell::on_main_thread())
    work();
  else
    shell::post_to_main(std::move(work));
  return true;
}

}  // namespace

void* native_window_of(const shell::Webview& webview) { return native_of(webview).window; }

shell::Plugin window_plugin() {
  static const std::set<std::string, std::less<>> known = {
      "activity_name",      "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
      "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
      "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
      "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
      "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
      "scale_factor",       "scene_identifier",   "theme",           "title"};
  shell::Plugin plugin;
  plugin.name = "window";
  plugin.handler = [](shell::AppHandle& app, shell::Invoke& call) {
    return run_on_main(app, call, known, window_query);
  };
  return plugin;
}

shell::Plugin webview_plugin() {
  // Release builds have no inspector: its page could read the tokens.
  static const std::set<std::string, std::less<>> known = {"get_all_webviews",
#if VELMORA_DEVELOPER_TOOLS
                                                           "internal_toggle_devtools",
#endif
                                                           "webview_position", "webview_size"};
  shell::Plugin plugin;
  plugin.name = "webview";
  plugin.handler = [](shell::AppHandle& app, shell::Invoke& call) {
    return run_on_main(app, call, known,
                       [](const shell::AppHandle& a, const std::string& cmd, const std::string& label, const Json&) {
                         return webview_query(a, cmd, label);
                       });
  };
  return plugin;
}

}  // namespace plugins
