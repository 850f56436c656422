// The GTK window and WebKit view behind a shell web view, and how the window
// and webview plugins ask GTK about them: on the main thread, for the window a
// call names. For the plugins' *_gtk.cpp files.
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <string>

#include "plugins/answer.hpp"
#include "shell/app.hpp"
#include "shell/invoke.hpp"
#include "shell/runtime.hpp"
#include "shell/webview.hpp"

namespace plugins {

struct Native {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// The toplevel whose web view shows the web view's page, or the only toplevel
// with a web view; empty when neither is found.
Native native_of(const shell::Webview& webview);

inline int scale_of(GtkWidget* w) { return std::max(1, gtk_widget_get_scale_factor(w)); }

// Sizes and positions in physical pixels: GTK's logical units times the scale.
inline shell::Json size(int w, int h, int scale) { return {{"width", w * scale}, {"height", h * scale}}; }
inline shell::Json point(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }

// What a command asks about: read from the call, used on the main thread.
struct Asked {
  shell::AppHandle app;
  std::string label;
  shell::Json args;  // an object
};

using Query = JsonResult (*)(const Asked& asked);

// The window a call names ({label}), by default the caller's own.
inline std::string label_of(const shell::Invoke& call) {
  auto it = call.args.is_object() ? call.args.find("label") : call.args.end();
  if (it != call.args.end() && it->is_string()) return it->get<std::string>();
  if (call.webview) return call.webview->label();
  return call.origin.window_label.empty() ? "main" : call.origin.window_label;
}

// A table command that answers with `Q`, run on the main thread: GTK is touched nowhere else.
template <Query Q>
void on_main(shell::AppHandle& app, shell::Invoke& call) {
  auto work = [asked = Asked{app, label_of(call), call.args.is_object() ? call.args : shell::Json::object()},
               resolver = call.resolver] { answer(resolver, Q(asked)); };
  if (shell::on_main_thread())
    work();
  else
    shell::post_to_main(std::move(work));
}

}  // namespace plugins
