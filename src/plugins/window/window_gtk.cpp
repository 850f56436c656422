// The window plugin on GTK.
#include <gtk/gtk.h>

#include <algorithm>
#include <string>

#include "plugins/answer.hpp"
#include "plugins/unsupported/unsupported_plugin.hpp"
#include "plugins/window/native_gtk.hpp"
#include "plugins/window/window_plugin.hpp"
#include "shell/command_table.hpp"
#include "shell/glib_ptr.hpp"

namespace plugins {
namespace {

using Json = shell::Json;

// A null monitor becomes JSON null, so callers can pass on whatever GDK returned. Each rectangle
// is scaled by this monitor's own factor: 1920x1080 logical units at scale 2 are reported as
// 3840x2160.
Json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  GdkRectangle geo{}, work{};
  gdk_monitor_get_geometry(m, &geo);
  gdk_monitor_get_workarea(m, &work);
  int scale = std::max(1, gdk_monitor_get_scale_factor(m));
  const char* model = gdk_monitor_get_model(m);
  const char* maker = gdk_monitor_get_manufacturer(m);
  // The model is preferred, then the manufacturer; GDK may know neither, and the page then gets
  // null rather than an empty name.
  std::string name = model ? model : maker ? maker : "";
  return {{"name", name.empty() ? Json(nullptr) : Json(name)},
          {"size", size(geo.width, geo.height, scale)},
          {"position", point(geo.x, geo.y, scale)},
          {"workArea", {{"size", size(work.width, work.height, scale)}, {"position", point(work.x, work.y, scale)}}},
          {"scaleFactor", scale}};
}

// A GtkWindow has no GdkWindow until it is realized. Until then no flag counts as set, so the
// state commands answer false instead of failing.
GdkWindowState state_of(GtkWindow* w) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
  return g ? gdk_window_get_state(g) : GdkWindowState(0);
}

std::string theme_name() {
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return "light";
  // g_object_get writes through untyped pointers, so this must be a gboolean; a C++ bool is
  // smaller and would be overrun. The string it returns is a copy the caller has to free, hence
  // the GCharPtr.
  gboolean dark = FALSE;
  gchar* raw = nullptr;
  g_object_get(s, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &raw, nullptr);
  shell::GCharPtr name(raw);
  std::string theme_name = name ? name.get() : "";
  // A theme can be dark by name alone while the preference is off: "Adwaita-dark" answers "dark"
  // either way.
  bool dark_name = theme_name.find("-dark") != std::string::npos || theme_name.find("-Dark") != std::string::npos;
  return dark || dark_name ? "dark" : "light";
}

// ---- about the app's windows and the monitors ---------------------------------------

JsonResult all_windows(const Asked& asked) {
  // The labels come from the shell's own list of web views, not from GTK's toplevels, so other
  // toplevels such as dialogs are not listed.
  Json labels = Json::array();
  for (const auto& v : asked.app.webviews()) labels.push_back(v->label());
  return labels;
}

JsonResult available_monitors(const Asked&) {
  GdkDisplay* display = gdk_display_get_default();
  Json all = Json::array();
  // Without a display the loop does not run and the page gets an empty array, not an error.
  for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i)
    all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  return all;
}

JsonResult primary_monitor(const Asked&) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return Json(nullptr);
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  // Some displays, Wayland ones among them, name no primary monitor; the first one stands in, and
  // null is left for a display without monitors.
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  return monitor_json(m);
}

JsonResult monitor_from_point(const Asked& asked) {
  const Json& args = asked.args;
  auto x = args.find("x"), y = args.find("y");
  // Missing or non-numeric coordinates are an error, whereas a point outside the monitors is a
  // valid question answered with null.
  if (x == args.end() || y == args.end() || !x->is_number() || !y->is_number())
    return std::unexpected(std::string("command monitor_from_point missing required key x or y"));
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle geo{};
    gdk_monitor_get_geometry(m, &geo);
    double s = std::max(1, gdk_monitor_get_scale_factor(m));
    double px = x->get<double>(), py = y->get<double>();
    // The point is in physical pixels, so the logical rectangle is scaled up before comparing. The
    // right and bottom edges are excluded: a monitor at x 0, 1920 wide at scale 2, holds 0 up to
    // but not including 3840, so a neighbour starting there does not share the edge.
    if (px >= geo.x * s && px < (geo.x + geo.width) * s && py >= geo.y * s && py < (geo.y + geo.height) * s)
      return monitor_json(m);
  }
  return Json(nullptr);
}

// ---- about one window, named by its label -------------------------------------------

struct Window {
  // The pointers are borrowed from GTK and filled in for one query on the main thread; they must
  // not be kept after it returns.
  GtkWindow* window;
  GtkWidget* widget;
  // Null until the window is realized, so queries that use it check first and fall back to zeros
  // or null.
  GdkWindow* gdk;
  GdkDisplay* display;
  int scale;
};

using WindowQuery = JsonResult (*)(const Window& w);

// Adapts a question about one window to the Query shape on_main expects, with the question fixed
// at compile time so that on_main<of_window<title>> is a plain function for the table. The label
// is looked up when the work runs, not when the call arrives, so a window closed in between gives
// an error. An unknown label and a web view without a matching GTK window give the same text.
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
// The theme belongs to the whole application, but the command still goes through of_window, so a
// label that names no window is refused.
JsonResult theme(const Window&) { return Json(theme_name()); }

JsonResult inner_size(const Window& w) {
  int width = 0, height = 0;
  gtk_window_get_size(w.window, &width, &height);
  return size(width, height, w.scale);
}

// The extents include the window manager's title bar and borders, in root window coordinates. An
// unrealized window gives an empty rectangle, which makes both outer answers zero.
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
  // The origin is the top left of the window's own area on the screen, without the window
  // manager's frame; outer_position includes that frame.
  if (w.gdk) gdk_window_get_origin(w.gdk, &x, &y);
  return point(x, y, w.scale);
}

JsonResult cursor_position(const Window& w) {
  int x = 0, y = 0;
  // The answer is a place on the screen, not inside the window, which only supplies the display
  // and the scale. Without a seat or pointer it stays at 0, 0.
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
  // Tests one bit, so states that hold together, such as maximized and fullscreen, are each
  // reported on their own.
  return Json((state_of(w.window) & Flag) != 0);
}

// GTK's gboolean is an int; comparing with FALSE here and below makes the JSON value true or false
// instead of 1 or 0.
JsonResult is_maximized(const Window& w) { return Json(gtk_window_is_maximized(w.window) != FALSE); }
JsonResult is_focused(const Window& w) { return Json(gtk_window_is_active(w.window) != FALSE); }
// This is the widget's shown flag: a window that is minimized or covered by another still counts
// as visible.
JsonResult is_visible(const Window& w) { return Json(gtk_widget_get_visible(w.widget) != FALSE); }
JsonResult is_decorated(const Window& w) { return Json(gtk_window_get_decorated(w.window) != FALSE); }
JsonResult is_resizable(const Window& w) { return Json(gtk_window_get_resizable(w.window) != FALSE); }
JsonResult is_closable(const Window& w) { return Json(gtk_window_get_deletable(w.window) != FALSE); }
JsonResult is_minimizable(const Window&) { return Json(true); }
JsonResult is_enabled(const Window& w) { return Json(gtk_widget_get_sensitive(w.widget) != FALSE); }

JsonResult toggle_maximize(const Window& w) {
  // A window that may not be resized is left as it is, and the page still gets null. Otherwise
  // this only asks the window manager for the change, so is_maximized may give the old state right
  // after the answer.
  if (gtk_window_get_resizable(w.window)) {
    if (gtk_window_is_maximized(w.window))
      gtk_window_unmaximize(w.window);
    else
      gtk_window_maximize(w.window);
  }
  return Json(nullptr);
}

using shell::Runs;

// Handlers start on the calling thread, and on_main moves the GTK work over when needed.
// is_maximizable shares is_resizable's answer, in step with toggle_maximize, which ignores windows
// that cannot be resized.
constexpr shell::CommandEntry<> kWindowCommands[] = {
    {"activity_name", Runs::Now, not_supported},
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
    {"scene_identifier", Runs::Now, not_supported},
    {"theme", Runs::Now, on_main<of_window<theme>>},
    {"title", Runs::Now, on_main<of_window<title>>},
};
constexpr shell::CommandTable kWindowTable{kWindowCommands};

}  // namespace

shell::Plugin window_plugin() {
  shell::Plugin plugin;
  plugin.name = "window";
  shell::take_commands(plugin, kWindowTable);
  return plugin;
}

}  // namespace plugins
