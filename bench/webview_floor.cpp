// The floor for the desktop program's start-up benchmark: one GTK window with one WebKitGTK view
// that loads one small page. It prints "ready MS" (milliseconds since main began) when the page
// reports its first animation frame (or 150 ms after load, as the program's page does), then
// makes a second, hidden window with a small page of its own in the same web process (as the
// program has its bar) and idles until it is ended.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

namespace {
const auto g_start = std::chrono::steady_clock::now();
const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>floor</title></head><body>"
    "<h1>Vorn Macro</h1><p>floor page</p><script>"
    "let sent=false;const r=()=>{if(!sent){sent=true;window.webkit.messageHandlers.ready.postMessage('1');}};"
    "requestAnimationFrame(r);setTimeout(r,150);</script></body></html>";
const char* kSecondPage =
    "<!doctype html><html><head><meta charset=utf-8><title>second</title></head><body>"
    "<div>00:00</div><button>Stop</button></body></html>";
WebKitWebView* g_view = nullptr;
GtkWidget* g_second = nullptr;

void make_second_window() {
  if (g_second) return;
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", g_view, nullptr));
  g_second = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(g_second), 360, 64);
  gtk_container_add(GTK_CONTAINER(g_second), view);
  gtk_widget_show(view);
  gtk_widget_realize(g_second);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kSecondPage, "about:blank");
}
}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(
      ucm, "script-message-received::ready", G_CALLBACK(+[](WebKitUserContentManager*, gpointer, gpointer) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_start).count();
        std::printf("ready %lld\n", static_cast<long long>(ms));
        std::fflush(stdout);
        make_second_window();
      }),
      nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "ready");
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
  g_view = WEBKIT_WEB_VIEW(view);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1040, 720);
  gtk_window_set_role(GTK_WINDOW(win), "main");
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
