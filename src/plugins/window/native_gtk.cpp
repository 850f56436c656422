/*
 * Finds the GTK window behind a shell web view by searching the toplevels' widget trees afresh on
 * each call and comparing page addresses, so nothing is cached and the pointers handed back still
 * belong to GTK.
 */
#include "plugins/window/native_gtk.hpp"

#include "plugins/window/native_window.hpp"
#include "shell/glib_ptr.hpp"

namespace plugins {
namespace {

WebKitWebView* find_view_in(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  shell::GListPtr children(gtk_container_get_children(GTK_CONTAINER(widget)));
  for (GList* c = children.get(); c; c = c->next)
    if (auto* v = find_view_in(GTK_WIDGET(c->data))) return v;
  return nullptr;
}

}  // namespace

Native native_of(const shell::Webview& webview) {
  shell::GListPtr tops(gtk_window_list_toplevels());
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
  // Reached when no address matched, for example because the shell's address is empty: a single
  // candidate is taken anyway, while with two or more an empty answer is better than the wrong
  // window.
  return with_view == 1 ? only : Native{};
}

void* native_window_of(const shell::Webview& webview) { return native_of(webview).window; }

}  // namespace plugins
