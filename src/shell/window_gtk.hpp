// A shell web view on GTK: a toplevel window holding one WebKit view, found
// again from WebKit's signals. Internal to src/shell, for its *_gtk.cpp files.
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/app_core.hpp"
#include "shell/webview.hpp"

namespace shell {

class GtkWebview : public Webview {
 public:
  GtkWebview(std::string label, GtkWidget* window, WebKitWebView* view);

  const std::string& label() const override { return label_; }
  void eval(std::string script) override;
  void close() override;
  void set_title(const std::string& title) override;
  void show() override;
  void hide() override;
  void set_fullscreen(bool on) override;
  std::string url() const override;
  void navigate(const std::string& url) override;

  // The host's own navigation passes the policy (main thread only).
  bool forced(std::string_view uri) const { return !forced_.empty() && uri == forced_; }
  void set_url(const char* uri);
  // The window is gone: later calls do nothing.
  void detach();
  WebKitWebView* view() const { return view_; }
  GtkWidget* window() const { return window_; }

 private:
  std::shared_ptr<GtkWebview> self();

  std::string label_;
  GtkWidget* window_;
  WebKitWebView* view_;
  mutable std::mutex url_mutex_;
  std::string url_;
  std::string forced_;
};

// What a view shows; "" before its first load.
std::string_view uri_of(WebKitWebView* view);

// The shell's web view of a WebKit view; null for one it did not make, or once its window is gone.
std::shared_ptr<GtkWebview> find_view(WebKitWebView* view);

// A view of `context` whose app pages get the bridge and the plugins' scripts.
WebKitWebView* new_view(AppCore& core, WebKitWebContext* context, bool automation);

// A window as `config` describes it around `view`, known by its label from now
// on, loading the page `config` names. The app ends when its last window closes.
std::expected<std::shared_ptr<Webview>, std::string> attach_window(AppCore& core, const WindowConfig& config,
                                                                   WebKitWebView* view);

}  // namespace shell
