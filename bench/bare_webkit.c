/* The yardstick of the start-up benchmark (bench/startup.py): a bare WebKitGTK
 * program that shows one page in a 1024 by 768 window, nothing else. It takes
 * part in WebDriver sessions as the app does (--automation), so both are
 * launched and measured the same way.
 *
 *   cc -O2 bench/bare_webkit.c $(pkg-config --cflags --libs webkit2gtk-4.1) -o bare_webkit
 *   bare_webkit [--automation] URL
 */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char *page_url = NULL;

static void on_close(WebKitWebView *view, gpointer window) {
  (void)view;
  gtk_widget_destroy(GTK_WIDGET(window));
}

static WebKitWebView *show_view(gboolean automation) {
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Velmora");
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  WebKitWebView *view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "is-controlled-by-automation", automation, NULL));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(view, "close", G_CALLBACK(on_close), window);
  webkit_web_view_load_uri(view, page_url);
  gtk_widget_show_all(window);
  return view;
}

static WebKitWebView *on_create_view(WebKitAutomationSession *session, gpointer data) {
  (void)session;
  (void)data;
  return show_view(TRUE);
}

static void on_automation_started(WebKitWebContext *context, WebKitAutomationSession *session, gpointer data) {
  (void)context;
  (void)data;
  WebKitApplicationInfo *info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare-webkit");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), NULL);
}

int main(int argc, char **argv) {
  gboolean automation = FALSE;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--automation") == 0)
      automation = TRUE;
    else
      page_url = argv[i];
  }
  if (!page_url) {
    g_printerr("usage: bare_webkit [--automation] URL\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  WebKitWebContext *context = webkit_web_context_get_default();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
  } else {
    show_view(FALSE);
  }
  gtk_main();
  return 0;
}
