// The reference for the window benchmark: a bare GTK window with a WebKitGTK view showing a
// one-line page, the least a web-view desktop window costs. With --automation it lets
// WebKitWebDriver drive it, so it is started exactly as the studio is.
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static GtkWidget* window;
static WebKitWebView* view;

static void create_window(WebKitWebContext* context, gboolean automation) {
  if (window != NULL) return;
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                      automation, NULL));
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(view, "<!doctype html><title>Bare</title><p>Quorvane</p>", "about:blank");
  gtk_widget_show_all(window);
}

static WebKitWebView* on_create_view(WebKitAutomationSession* session, gpointer context) {
  (void)session;
  create_window(WEBKIT_WEB_CONTEXT(context), TRUE);
  return view;
}

static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer data) {
  (void)data;
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), context);
}

int main(int argc, char** argv) {
  gboolean automation = FALSE;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--automation") == 0) automation = TRUE;
  }
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
  } else {
    create_window(context, FALSE);
  }
  gtk_main();
  return 0;
}
