#include "shell/navigation_gtk.hpp"

#include <cstdio>
#include <string>

#include "shell/invoke.hpp"
#include "shell/navigation.hpp"
#include "shell/window_gtk.hpp"

namespace shell {
namespace {

// A link that leaves the window takes the road of the page's own
// `plugin:opener|open_url` call: the same grants and the same opener rules
// (no loopback or private hosts, no mail attachments) before the launcher.
void open_outside(AppCore& core, WebKitWebView* v, const std::shared_ptr<GtkWebview>& gview, const char* uri) {
  Resolver report([url = std::string(uri)](bool ok, InvokeResponse value) {
    if (ok) return;
    const auto* reason = std::get_if<Json>(&value);
    const std::string text = reason && reason->is_string() ? reason->get<std::string>() : "refused";
    std::fprintf(stderr, "Failed to open %s: %s\n", url.c_str(), text.c_str());
  });
  dispatch_invoke(core.shared_from_this(), page_call("plugin:opener|open_url", Json{{"url", uri}}, gview,
                                                     std::string(origin_of(uri_of(v))), std::move(report)));
}

// The views stay on the app's own page; links to the web, mail and phone leave
// through the opener (its rules decide), everything else is refused.
gboolean on_decide_policy(WebKitWebView* v, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto gview = find_view(v);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // The last word on what the top frame shows, redirects included.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* raw = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    const std::string_view uri = raw ? raw : "";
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
      open_outside(*static_cast<AppCore*>(data), v, gview, uri);
      break;
    case Navigation::Refuse:
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

void follow_navigation_policy(WebKitWebView* view, AppCore& core) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &core);
}

}  // namespace shell
