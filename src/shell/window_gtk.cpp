// The only file that knows GTK and WebKitGTK: windows, web views, the app,
// ipc and asset schemes, automation, and the main loop.
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <fmt/format.h>
#include <map>
#include <optional>

#include "shell/app_core.hpp"
#include "shell/app_protocol.hpp"
#include "shell/asset_protocol.hpp"
#include "shell/embedded_scripts.hpp"
#include "shell/navigation.hpp"
#include "shell/panic.hpp"
#include "shell/runtime.hpp"

namespace shell {
namespace {

// WebKit's pattern for the frames that get the bridge and the plugins' scripts.
constexpr const char* kPageFrames = "app://localhost/*";

struct GObjectDeleter {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectDeleter>;

std::string_view nullable(const char* text) { return text ? std::string_view(text) : std::string_view(); }

WebKitWebContext* web_context = nullptr;
AppCore* the_core = nullptr;  // the process has one app

class GtkWebview;
std::map<WebKitWebView*, std::weak_ptr<GtkWebview>>& view_index() {
  static std::map<WebKitWebView*, std::weak_ptr<GtkWebview>> index;
  return index;
}

class GtkWebview : public Webview {
 public:
  GtkWebview(std::string label, GtkWidget* window, WebKitWebView* view)
      : label_(std::move(label)), window_(window), view_(view) {}

  const std::string& label() const override { return label_; }

  void eval(std::string script) override {
    auto self = std::static_pointer_cast<GtkWebview>(shared_from_this());
    auto run = [self, script = std::move(script)] {
      if (!self->view_ || !is_app_page(nullable(webkit_web_view_get_uri(self->view_)))) return;
      webkit_web_view_evaluate_javascript(self->view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    };
    // Posting even on the main thread keeps events and channel messages in one queue, in order.
    post_to_main(std::move(run));
  }
  void close() override {
    auto self = std::static_pointer_cast<GtkWebview>(shared_from_this());
    post_to_main([self] {
      if (self->window_) gtk_widget_destroy(self->window_);
    });
  }
  void set_title(const std::string& title) override {
    auto self = std::static_pointer_cast<GtkWebview>(shared_from_this());
    post_to_main([self, title] {
      if (self->window_) gtk_window_set_title(GTK_WINDOW(self->window_), title.c_str());
    });
  }
  void show() override {
    auto self = std::static_pointer_cast<GtkWebview>(shared_from_this());
    post_to_main([self] {
      if (self->window_) gtk_widget_show_all(self->window_);
    });
  }
  void hide() override {
    auto self = std::static_pointer_cast<GtkWebview>(shared_from_this());
    post_to_main([self] {
      if (self->window_) gtk_widget_hide(self->window_);
    });
  }
  void set_fullscreen(bool on) override {
    auto self = std::static_pointer_cast<GtkWebview>(shared_from_this());
    post_to_main([self, on] {
      if (!self->window_) return;
      if (on) gtk_window_fullscreen(GTK_WINDOW(self->window_));
      else gtk_window_unfullscreen(GTK_WINDOW(self->window_));
    });
  }
  std::string url() const override {
    std::lock_guard lock(url_mutex_);
    return url_;
  }
  void navigate(const std::string& url) override {
    auto self = std::static_pointer_cast<GtkWebview>(shared_from_this());
    post_to_main([self, url] {
      if (!self->view_) return;
      self->forced_ = url;
      webkit_web_view_load_uri(self->view_, url.c_str());
    });
  }
  // The host's own navigation passes the policy (main thread only).
  bool forced(std::string_view uri) const { return !forced_.empty() && uri == forced_; }

  void set_url(const char* u) {
    std::lock_guard lock(url_mutex_);
    url_ = u ? u : "";
  }
  void detach() {
    window_ = nullptr;
    view_ = nullptr;
  }
  WebKitWebView* view() const { return view_; }
  GtkWidget* window() const { return window_; }

 private:
  std::string label_;
  GtkWidget* window_;
  WebKitWebView* view_;
  mutable std::mutex url_mutex_;
  std::string url_;
  std::string forced_;
};

std::shared_ptr<GtkWebview> find_view(WebKitWebView* view) {
  auto it = view_index().find(view);
  return it == view_index().end() ? nullptr : it->second.lock();
}

// ---- scheme answers ------------------------------------------------------------

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type,
            const std::vector<std::pair<std::string, std::string>>& extra, GInputStream* stream, gint64 length) {
  GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream, length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  // The header map replaces WebKit's, so the content type must be in it too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!content_type.empty()) soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  for (auto& [k, v] : extra) soup_message_headers_append(headers, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_bytes(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                  const std::vector<std::pair<std::string, std::string>>& extra, std::vector<std::uint8_t> body) {
  auto* heap = new std::vector<std::uint8_t>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                             [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, heap);
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);
  finish(request, status, content_type, extra, stream.get(), length);
}

// Where the JSON writer puts an answer: its bytes, with no text in between.
struct ByteSink : nlohmann::detail::output_adapter_protocol<char> {
  explicit ByteSink(std::vector<std::uint8_t>& out) : out(out) {}
  void write_character(char c) override { out.push_back(static_cast<std::uint8_t>(c)); }
  void write_characters(const char* s, std::size_t n) override { out.insert(out.end(), s, s + n); }
  std::vector<std::uint8_t>& out;
};

// Only the app's own page may read our answers; any other origin gets none.
std::vector<std::pair<std::string, std::string>> cors_headers(std::string_view origin) {
  std::vector<std::pair<std::string, std::string>> out = {{"Cache-Control", "no-store"}};
  if (origin != kPageOrigin) return out;
  out.insert(out.end(), {{"Access-Control-Allow-Origin", std::string(kPageOrigin)},
                         {"Access-Control-Allow-Headers", "Content-Type, X-Velmora-Args, X-Velmora-Invoke"},
                         {"Access-Control-Allow-Methods", "POST, OPTIONS"},
                         {"Access-Control-Expose-Headers", "Content-Type"},
                         // Every command is its own address, so without this each call
                         // would pay a preflight round trip of its own, every time.
                         {"Access-Control-Max-Age", "600"},
                         {"Vary", "Origin"}});
  return out;
}

void finish_text(WebKitURISchemeRequest* request, int status, std::string_view text,
                 const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  finish_bytes(request, status, "text/plain", extra, std::vector<std::uint8_t>(text.begin(), text.end()));
}

const char* header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  return h ? soup_message_headers_get_one(h, name) : nullptr;
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto r = serve_app_request(the_core->context, path ? path : "/");
  finish_bytes(request, r.status, r.content_type, r.headers, std::move(r.body));
}

void on_asset_scheme(WebKitURISchemeRequest* request, gpointer) {
  // Local files are for the app's own page: the request must come from a view
  // that shows it, and a fetch must carry its origin (not that of another
  // site or of an opaque sandboxed frame).
  const char* origin = header(request, "Origin");
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  if ((origin && origin != kPageOrigin) || !view || !is_app_page(nullable(webkit_web_view_get_uri(view)))) {
    finish_text(request, 403, "the asset protocol answers only the app's own page");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* range = header(request, "Range");
  auto r = serve_asset_request(the_core->context, the_core->paths, path ? path : "",
                               range ? std::optional<std::string_view>(range) : std::nullopt);
  auto headers = r.response.headers;
  if (origin) {
    headers.emplace_back("Access-Control-Allow-Origin", std::string(kPageOrigin));
    headers.emplace_back("Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, Content-Length");
    headers.emplace_back("Vary", "Origin");
  }
  if (r.stream_fd) {
    // The stream owns the descriptor the check opened: the file is never looked up again.
    GPtr<GInputStream> stream(g_unix_input_stream_new(r.stream_fd.release(), TRUE));
    headers.emplace_back("Content-Length", std::to_string(r.stream_length));
    finish(request, 200, r.response.content_type, headers, stream.get(),
           static_cast<gint64>(r.stream_length));
    return;
  }
  finish_bytes(request, r.response.status, r.response.content_type, headers, std::move(r.response.body));
}

// The request body, or nothing once it passes `max_bytes` (the rest is left unread).
std::optional<std::vector<std::uint8_t>> read_body(WebKitURISchemeRequest* request, std::size_t max_bytes) {
  std::vector<std::uint8_t> out;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return out;
  std::uint8_t buffer[65536];
  bool too_large = false;
  for (;;) {
    gssize n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      too_large = true;
      break;
    }
    out.insert(out.end(), buffer, buffer + n);
  }
  g_object_unref(body);
  if (too_large) return std::nullopt;
  return out;
}

// A command runs only for a POST in the bridge's own form: its marker header
// and one of its two content types. Neither a simple (no-cors) request nor a
// GET can carry that form, so every call went through a CORS check that names
// its true origin.
bool bridge_form(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* marker = header(request, "X-Velmora-Invoke");
  const char* type = header(request, "Content-Type");
  if (!method || std::strcmp(method, "POST") != 0 || !marker || std::strcmp(marker, "1") != 0 || !type) return false;
  std::string_view t(type);
  return t.starts_with("application/json") || t.starts_with("application/octet-stream");
}

void on_ipc_scheme(WebKitURISchemeRequest* request, gpointer) {
  // A call without an origin, or from an opaque one ("null": a sandboxed frame,
  // a data document), cannot be judged: it is refused, never guessed from the view.
  const char* header_origin = header(request, "Origin");
  std::string origin = header_origin ? header_origin : "";
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string name = percent_decode(path ? path : "").value_or(path ? path : "");
  if (name.starts_with('/')) name.erase(0, 1);
  if (origin.empty() || origin == "null") {
    finish_text(request, 403, fmt::format("Command {} not allowed by ACL", name));
    return;
  }
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto gview = view ? find_view(view) : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::strcmp(method, "OPTIONS") == 0) {
    finish_bytes(request, 204, "", cors_headers(origin), {});
    return;
  }
  if (!bridge_form(request)) {
    finish_text(request, 405, "only the bridge's own POST runs a command", cors_headers(origin));
    return;
  }

  Invoke call{.command = {},
              .args = Json::object(),
              .body = {},
              .raw_body = false,
              .origin = {},
              .scope = {},
              .webview = gview,
              .resolver = Resolver(nullptr)};
  call.command = name;
  call.origin.window_label = gview ? gview->label() : "";
  call.origin.origin = origin;
  call.origin.local = origin == kPageOrigin;

  g_object_ref(request);
  auto cors = cors_headers(origin);
  call.resolver = Resolver([request, cors](bool ok, InvokeResponse value) {
    post_to_main([request, cors, ok, value = std::move(value)]() mutable {
      if (auto* bytes = std::get_if<Bytes>(&value)) {
        finish_bytes(request, ok ? 200 : 400, "application/octet-stream", cors, std::move(*bytes));
      } else if (auto* written = std::get_if<JsonText>(&value)) {
        finish_bytes(request, ok ? 200 : 400, "application/json", cors,
                     std::vector<std::uint8_t>(written->text.begin(), written->text.end()));
      } else {
        // Written straight into the answer's bytes, not into a string first;
        // the writer recurses once per level, so a too deep value is refused.
        std::vector<std::uint8_t> bytes;
        const Json too_deep(json_too_deep());
        const bool deep = json_deeper_than(std::get<Json>(value));
        nlohmann::detail::serializer<Json> writer(std::make_shared<ByteSink>(bytes), ' ', Json::error_handler_t::replace);
        writer.dump(deep ? too_deep : std::get<Json>(value), false, false, 0);
        finish_bytes(request, ok && !deep ? 200 : 400, "application/json", cors, std::move(bytes));
      }
      g_object_unref(request);
    });
  });

  const char* type = header(request, "Content-Type");
  const bool raw = type && std::string_view(type).starts_with("application/octet-stream");
  const std::size_t max_body = raw ? kMaxRawBodyBytes : kMaxJsonBodyBytes;
  auto body = read_body(request, max_body);
  if (!body) {
    call.resolver.reject(body_too_large(name, max_body));
    return;
  }
  // Arguments are read with a bound on their nesting: a value thousands of
  // levels deep would overflow the stack of the first code that copies it.
  if (raw) {
    call.raw_body = true;
    call.body = std::move(*body);
    if (const char* a = header(request, "X-Velmora-Args")) {
      auto parsed = parse_call_args(name, percent_decode(a).value_or(""));
      if (!parsed) {
        call.resolver.reject(parsed.error());
        return;
      }
      call.args = std::move(*parsed);
    }
  } else if (!body->empty()) {
    auto parsed = parse_call_args(name, std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
    if (!parsed) {
      call.resolver.reject(parsed.error());
      return;
    }
    call.args = std::move(*parsed);
  }
  dispatch_invoke(the_core->shared_from_this(), std::move(call));
}

// ---- windows -------------------------------------------------------------------

void maybe_quit_after_close() {
  bool empty;
  {
    std::lock_guard lock(the_core->windows_mutex);
    empty = the_core->windows.empty();
  }
  if (empty) gtk_main_quit();
}

WebKitWebView* new_view(bool automation) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The bridge and the plugins' scripts go only into the app's own page: a
  // document of any other origin never sees them.
  static const char* const app_frames[] = {kPageFrames, nullptr};
  auto add_script = [&](std::string_view text) {
    if (text.empty()) return;
    std::string copy(text);
    WebKitUserScript* script = webkit_user_script_new(copy.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, app_frames, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  };
  add_script(embedded_script("shell/bootstrap.js"));
  for (auto& s : the_core->init_scripts()) add_script(s);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                            ucm, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  return view;
}

// A link that leaves the window takes the road of the page's own
// `plugin:opener|open_url` call: the same grants and the same opener rules
// (no loopback or private hosts, no mail attachments) before the launcher.
void open_outside(WebKitWebView* v, const std::shared_ptr<GtkWebview>& gview, const char* uri) {
  const std::string page(nullable(webkit_web_view_get_uri(v)));
  Invoke call{.command = "plugin:opener|open_url",
              .args = Json{{"url", uri}},
              .body = {},
              .raw_body = false,
              .origin = {},
              .scope = {},
              .webview = gview,
              .resolver = Resolver(nullptr)};
  call.origin.window_label = gview ? gview->label() : "";
  call.origin.origin = std::string(origin_of(page));
  call.origin.local = is_app_page(page);
  call.resolver = Resolver([url = std::string(uri)](bool ok, InvokeResponse value) {
    if (ok) return;
    const auto* reason = std::get_if<Json>(&value);
    const std::string text = reason && reason->is_string() ? reason->get<std::string>() : "refused";
    std::fprintf(stderr, "Failed to open %s: %s\n", url.c_str(), text.c_str());
  });
  dispatch_invoke(the_core->shared_from_this(), std::move(call));
}

// The navigation policy: the views stay on the app's own page; links to the
// web, mail and phone leave through the opener (its rules decide), everything else is refused.
gboolean on_decide_policy(WebKitWebView* v, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  auto gview = find_view(v);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // The last word on what the top frame shows, redirects included.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    auto uri = nullable(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response)));
    if (is_app_page(uri) || (gview && gview->forced(uri))) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri) uri = "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && gview && gview->forced(uri)) return FALSE;
  NavigationKind kind = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? NavigationKind::NewWindow
                        : webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
                            ? NavigationKind::Link
                            : NavigationKind::Load;
  switch (navigation_policy(uri, kind)) {
    case Navigation::Allow:
      return FALSE;
    case Navigation::OpenOutside:
      open_outside(v, gview, uri);
      break;
    case Navigation::Refuse:
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

std::expected<std::shared_ptr<Webview>, std::string> attach_window(const WindowConfig& config, WebKitWebView* view,
                                                                   bool navigate) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  if (config.min_width || config.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = config.min_width.value_or(0);
    geometry.min_height = config.min_height.value_or(0);
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations ? TRUE : FALSE);
  if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (auto& icon = the_core->context.default_window_icon; icon && icon->width > 0 && icon->height > 0) {
    auto* copy = new std::vector<std::uint8_t>(icon->rgba);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, icon->width, icon->height, icon->width * 4,
        [](guchar*, gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, copy);
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    g_object_unref(pixbuf);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  auto gview = std::make_shared<GtkWebview>(config.label, window, view);
  view_index()[view] = gview;
  {
    std::lock_guard lock(the_core->windows_mutex);
    the_core->windows[config.label] = gview;
  }
  auto* holder = new std::shared_ptr<GtkWebview>(gview);
  g_signal_connect_data(
      window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto& v = *static_cast<std::shared_ptr<GtkWebview>*>(data);
        view_index().erase(v->view());
        {
          std::lock_guard lock(the_core->windows_mutex);
          auto it = the_core->windows.find(v->label());
          if (it != the_core->windows.end() && it->second == v) the_core->windows.erase(it);
        }
        v->detach();
        maybe_quit_after_close();
      }),
      holder, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<GtkWebview>*>(data); },
      G_CONNECT_DEFAULT);
  // window.close() from the page, and the end of a WebDriver session.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }),
                   window);
  g_signal_connect(view, "notify::uri", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) {
                     if (auto g = find_view(v)) g->set_url(webkit_web_view_get_uri(v));
                   }),
                   nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  // A new document (navigation or reload) starts without listeners.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     if (auto g = find_view(v)) g->clear_listened();
                   }),
                   nullptr);
  if (navigate) {
    std::string url = config.url;
    // The page entry is served at the root, so the page's router sees "/".
    if (url == "index.html" || url == "/index.html") url = "/";
    if (url.find("://") == std::string::npos)
      url = std::string(kPageOrigin) + "/" + (url.starts_with('/') ? url.substr(1) : url);
    webkit_web_view_load_uri(view, url.c_str());
  }
  if (config.visible) gtk_widget_show_all(window);
  if (config.maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
  return std::shared_ptr<Webview>(gview);
}

#if VELMORA_DEVELOPER_TOOLS
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
  // The driver's view becomes window "main", with the same grants and page.
  WindowConfig config;
  for (auto& w : the_core->context.windows)
    if (w.create) {
      config = w;
      break;
    }
  WebKitWebView* view = new_view(true);
  auto created = attach_window(config, view, true);
  if (!created) panic("Failed to setup app: " + created.error());
  the_core->run_setup_once();
  return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, the_core->context.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}
#endif

}  // namespace

void platform_init(const std::shared_ptr<AppCore>& core) {
  the_core = core.get();
  if (web_context) return;
  gtk_init(nullptr, nullptr);
  mark_main_thread();

  auto data = core->paths.app_data_dir();
  auto cache = core->paths.app_cache_dir();
  std::string data_dir = data ? (*data / "webview").string() : std::string();
  std::string cache_dir = cache ? (*cache / "webview").string() : std::string();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(), "base-cache-directory",
      cache_dir.empty() ? nullptr : cache_dir.c_str(), nullptr);
  web_context = webkit_web_context_new_with_website_data_manager(manager);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!data_dir.empty()) {
    g_mkdir_with_parents(data_dir.c_str(), 0700);
    // Created here, private like the app's other files: WebKit would make it
    // 0644, and SQLite gives its journal files the database file's mode.
    std::string cookie_file = data_dir + "/cookies.sqlite";
    int fd = ::open(cookie_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::fchmod(fd, 0600);
      ::close(fd);
    }
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(manager);
    webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  g_object_unref(manager);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  for (const char* scheme : {"app", "ipc", "asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(web_context, "app", on_app_scheme, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(web_context, "ipc", on_ipc_scheme, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(web_context, "asset", on_asset_scheme, nullptr, nullptr);

#if VELMORA_DEVELOPER_TOOLS
  if (core->automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
#endif
}

std::expected<std::shared_ptr<Webview>, std::string> platform_create_window(const std::shared_ptr<AppCore>& core,
                                                                            const WindowConfig& config) {
  if (!on_main_thread()) return std::unexpected(std::string("windows are created on the main thread"));
  (void)core;
  return attach_window(config, new_view(false), true);
}

void platform_quit(const std::shared_ptr<AppCore>&) { gtk_main_quit(); }

int platform_run(const std::shared_ptr<AppCore>& core, RunCallback callback) {
  mark_main_thread();
  AppHandle handle(core);
  post_to_main([core, callback, handle]() mutable {
    if (!core->automation) {
      for (auto& w : core->context.windows) {
        if (!w.create) continue;
        auto created = platform_create_window(core, w);
        if (!created) panic("Failed to setup app: " + created.error());
      }
      core->run_setup_once();
    }
    if (callback) callback(handle, RunEvent::Ready);
  });
  gtk_main();
  if (callback) callback(handle, RunEvent::Exit);
  if (core->restart_requested && !core->argv.empty()) {
    std::vector<char*> args;
    for (auto& a : core->argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv("/proc/self/exe", args.data());
  }
  return core->exit_code;
}

}  // namespace shell
