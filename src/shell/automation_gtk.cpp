/*
 * Connects WebDriver sessions to the app when developer tools are built in. Allowing automation on
 * a context installs a handler for new sessions, which names the app and in turn installs the
 * handler that supplies a view. That last handler builds the view, attaches it as a window and
 * then runs the app's setup.
 */
#include "shell/automation_gtk.hpp"

#if VELMORA_DEVELOPER_TOOLS
#include "shell/panic.hpp"
#include "shell/window_gtk.hpp"

namespace shell {
namespace {

// What a session's "create-web-view" needs: the app and the context its views belong to.
struct Target {
  AppCore* core;
  WebKitWebContext* context;
};

WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer data) {
  auto& [core, context] = *static_cast<Target*>(data);
  // The driver's view becomes window "main", with the same grants and page.
  WindowConfig config;
  // The first window marked for creation wins; with none, the WindowConfig defaults stand, label
  // "main" and "index.html".
  for (auto& w : core->context.windows)
    if (w.create) {
      config = w;
      break;
    }
  WebKitWebView* view = new_view(*core, context, true);
  auto created = attach_window(*core, config, view);
  if (!created) panic("Failed to setup app: " + created.error());
  core->run_setup_once();
  return view;
}

void on_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer core) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, static_cast<AppCore*>(core)->context.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session's closure owns this Target and deletes it when the handler goes away.
  g_signal_connect_data(
      session, "create-web-view", G_CALLBACK(on_create_view), new Target{static_cast<AppCore*>(core), context},
      [](gpointer data, GClosure*) { delete static_cast<Target*>(data); }, G_CONNECT_DEFAULT);
}

}  // namespace

void allow_automation(WebKitWebContext* context, AppCore& core) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // Only a bare pointer is stored, so `core` must outlive this connection.
  g_signal_connect(context, "automation-started", G_CALLBACK(on_started), &core);
}

}  // namespace shell
#endif
