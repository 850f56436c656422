/*
 * Builds GTK windows around WebKit views and carries calls on them to the main thread. new_view
 * makes the WebKit view with its scripts; attach_window puts it in a window, records it in
 * view_index and in the core's `windows`, connects the signals and only then starts the load. The
 * methods that act on the window or view post closures that hold a strong reference and test the
 * pointer when they run, since detach may have cleared it meanwhile. WebKit's signals bring a raw
 * view, which find_view maps back to its object.
 */
#include "shell/window_gtk.hpp"

#include <map>
#include <vector>

#include "shell/embedded_scripts.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/navigation.hpp"
#include "shell/navigation_gtk.hpp"
#include "shell/runtime.hpp"

namespace shell {
namespace {

// WebKit's pattern for the frames that get the bridge and the plugins' scripts.
constexpr const char* kPageFrames = "app://localhost/*";

// Holds weak references, so the index keeps no view alive; the strong ones are in the core's
// `windows` and in Attached. It has no lock, so it belongs to the thread that runs GTK.
std::map<WebKitWebView*, std::weak_ptr<GtkWebview>>& view_index() {
  static std::map<WebKitWebView*, std::weak_ptr<GtkWebview>> index;
  return index;
}

// What a window's "destroy" handler needs: the view to forget and the app that knew it.
struct Attached {
  std::shared_ptr<GtkWebview> view;
  AppCore* core;
};

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto& [view, core] = *static_cast<Attached*>(data);
  // Must come before detach(), which nulls the pointer used as the key here.
  view_index().erase(view->view());
  bool last;
  {
    std::lock_guard lock(core->windows_mutex);
    auto it = core->windows.find(view->label());
    // attach_window overwrites an entry with the same label, so the label may name a newer window
    // by now; only this view's own entry is erased.
    if (it != core->windows.end() && it->second == view) core->windows.erase(it);
    last = core->windows.empty();
  }
  view->detach();
  if (last) gtk_main_quit();
}

void set_icon(GtkWidget* window, const Context& context) {
  auto& icon = context.default_window_icon;
  if (!icon || icon->width <= 0 || icon->height <= 0) return;
  // The pixbuf does not copy the pixels it is given, so it gets a heap copy of its own, which the
  // callback deletes when the pixbuf is finalized. Rows are packed RGBA: 32 pixels take 128 bytes.
  auto* copy = new std::vector<std::uint8_t>(icon->rgba);
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
      copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, icon->width, icon->height, icon->width * 4,
      [](guchar*, gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, copy));
  gtk_window_set_icon(GTK_WINDOW(window), pixbuf.get());
}

// The page entry is served at the root, so the page's router sees "/"; a
// relative address is a path of the app's own page.
std::string page_url(std::string url) {
  // "index.html" becomes "/" and then the origin plus "/"; "a/b" and "/a/b" both end as the origin
  // plus "/a/b"; an address with "://" passes unchanged.
  if (url == "index.html" || url == "/index.html") url = "/";
  if (url.find("://") == std::string::npos)
    url = std::string(kPageOrigin) + "/" + (url.starts_with('/') ? url.substr(1) : url);
  return url;
}

}  // namespace

GtkWebview::GtkWebview(std::string label, GtkWidget* window, WebKitWebView* view)
    : label_(std::move(label)), window_(window), view_(view) {}

std::shared_ptr<GtkWebview> GtkWebview::self() { return std::static_pointer_cast<GtkWebview>(shared_from_this()); }

void GtkWebview::eval(std::string script) {
  auto run = [self = self(), script = std::move(script)] {
    // Tested when the closure runs, as the view may have navigated or closed since the call. The
    // null test comes first because uri_of hands the pointer straight to WebKit.
    if (!self->view_ || !is_app_page(uri_of(self->view_))) return;
    webkit_web_view_evaluate_javascript(self->view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  };
  // Posting even on the main thread keeps events and channel messages in one queue, in order.
  post_to_main(std::move(run));
}

void GtkWebview::close() {
  post_to_main([self = self()] {
    // Destroying the window runs on_window_destroyed, whose detach() clears window_, so a second
    // close() finds null and does nothing.
    if (self->window_) gtk_widget_destroy(self->window_);
  });
}

void GtkWebview::set_title(const std::string& title) {
  post_to_main([self = self(), title] {
    if (self->window_) gtk_window_set_title(GTK_WINDOW(self->window_), title.c_str());
  });
}

void GtkWebview::show() {
  post_to_main([self = self()] {
    if (self->window_) gtk_widget_show_all(self->window_);
  });
}

void GtkWebview::hide() {
  post_to_main([self = self()] {
    if (self->window_) gtk_widget_hide(self->window_);
  });
}

void GtkWebview::set_fullscreen(bool on) {
  post_to_main([self = self(), on] {
    if (!self->window_) return;
    if (on)
      gtk_window_fullscreen(GTK_WINDOW(self->window_));
    else
      gtk_window_unfullscreen(GTK_WINDOW(self->window_));
  });
}

std::string GtkWebview::url() const {
  // Reads the copy that "notify::uri" keeps up to date, so a caller on another thread need not
  // touch WebKit.
  std::lock_guard lock(url_mutex_);
  return url_;
}

void GtkWebview::navigate(const std::string& url) {
  post_to_main([self = self(), url] {
    if (!self->view_) return;
    // Set before the load starts, so that forced() already matches when the policy asks about this
    // address. It stays set until the next navigate() replaces it.
    self->forced_ = url;
    webkit_web_view_load_uri(self->view_, url.c_str());
  });
}

void GtkWebview::set_url(const char* uri) {
  std::lock_guard lock(url_mutex_);
  url_ = uri ? uri : "";
}

void GtkWebview::detach() {
  window_ = nullptr;
  view_ = nullptr;
}

std::string_view uri_of(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  // The result borrows WebKit's string: use it at once, before the view's address changes.
  return uri ? std::string_view(uri) : std::string_view();
}

std::shared_ptr<GtkWebview> find_view(WebKitWebView* view) {
  auto it = view_index().find(view);
  return it == view_index().end() ? nullptr : it->second.lock();
}

WebKitWebView* new_view(AppCore& core, WebKitWebContext* context, bool automation) {
  GObjectPtr<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
  // The bridge and the plugins' scripts go only into the app's own page: a
  // document of any other origin never sees them.
  static const char* const app_frames[] = {kPageFrames, nullptr};
  auto add_script = [&](std::string_view text) {
    if (text.empty()) return;
    // A string_view need not end in a NUL, which the C call requires.
    std::string copy(text);
    WebKitUserScript* script = webkit_user_script_new(copy.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, app_frames, nullptr);
    webkit_user_content_manager_add_script(ucm.get(), script);
    // The manager holds its own reference to the script, so ours is given up.
    webkit_user_script_unref(script);
  };
  add_script(embedded_script("shell/bootstrap.js"));
  for (auto& s : core.init_scripts()) add_script(s);
  // These three properties can be set only at construction. The view comes back with a floating
  // reference, which gtk_container_add in attach_window takes over.
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm.get(),
                                   "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  return view;
}

std::expected<std::shared_ptr<Webview>, std::string> attach_window(AppCore& core, const WindowConfig& config,
                                                                   WebKitWebView* view) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  if (config.min_width || config.min_height) {
    GdkGeometry geometry{};
    // One limit is enough to get here; the other becomes 0, which is no limit. A minimum width of
    // 400 alone gives 400 by 0.
    geometry.min_width = config.min_width.value_or(0);
    geometry.min_height = config.min_height.value_or(0);
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations ? TRUE : FALSE);
  if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  set_icon(window, core.context);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  auto gview = std::make_shared<GtkWebview>(config.label, window, view);
  // Recorded before the load below, so the signal handlers can find the object from the first
  // address change on.
  view_index()[view] = gview;
  {
    std::lock_guard lock(core.windows_mutex);
    core.windows[config.label] = gview;
  }
  // The closure owns the Attached and deletes it when the handler is disconnected. It keeps only
  // the address of `core`, which must outlive the window.
  g_signal_connect_data(
      window, "destroy", G_CALLBACK(on_window_destroyed), new Attached{gview, &core},
      [](gpointer data, GClosure*) { delete static_cast<Attached*>(data); }, G_CONNECT_DEFAULT);
  // window.close() from the page, and the end of a WebDriver session.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }),
                   window);
  g_signal_connect(view, "notify::uri", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) {
                     if (auto g = find_view(v)) g->set_url(webkit_web_view_get_uri(v));
                   }),
                   nullptr);
  // Connected before the first load, so that one goes through the policy too.
  follow_navigation_policy(view, core);
  // A new document (navigation or reload) starts without listeners.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     // Commit is when the new document replaces the old. Clearing at the start of
                     // a load would silence a page that stays because the navigation failed.
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     if (auto g = find_view(v)) g->clear_listened();
                   }),
                   nullptr);
  webkit_web_view_load_uri(view, page_url(config.url).c_str());
  // A window left hidden can still be maximized or made fullscreen below: GTK remembers the
  // request until it is shown.
  if (config.visible) gtk_widget_show_all(window);
  if (config.maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
  return std::shared_ptr<Webview>(gview);
}

}  // namespace shell
