// The floor under the launcher's window: a bare WebKitGTK window set up as
// ours is (undecorated 1180 x 760, its own profile, the same cache model, CPU
// painting without a render node) showing a one-line page served on loopback,
// and nothing else: no service, no bridges, no panes, no page of ours. What
// it costs is what the engine costs on this machine.
//
//   bench_window_bare DATA_DIR [URL]                stays open until killed
//   bench_window_bare DATA_DIR [URL] --paint START  prints the milliseconds
//                                                   from START (epoch ms) to
//                                                   the first contentful
//                                                   paint, then ends
//
// With URL (the launcher's page served headless) it shows that page instead,
// which tells the page's share from the window host's.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "window/render_choice.hpp"

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body>Quillaven 雀岚启动器</body></html>";

void servePage(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
  soup_server_message_set_status(msg, 200, nullptr);
  soup_server_message_set_response(msg, "text/html; charset=utf-8", SOUP_MEMORY_STATIC, kPage,
                                   std::char_traits<char>::length(kPage));
}

double startedMs = 0;

// With QV_BENCH_PHASES set, where a start spends its time (as the launcher's).
void phase(const char* what) {
  if (!startedMs || !std::getenv("QV_BENCH_PHASES")) return;
  double now = static_cast<double>(g_get_real_time()) / 1000.0;
  fmt::print(stderr, "  {:>8.1f} ms  {}\n", now - startedMs, what);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string data = argv[1];
  std::string pageUrl = argc == 3 || argc == 5 ? argv[2] : "";
  bool paint = argc >= 4 && std::string(argv[argc - 2]) == "--paint";
  startedMs = paint ? std::atof(argv[argc - 1]) : 0;
  phase("main");

  if (!qv::window::hasGpuRenderNode("/dev/dri")) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  phase("display open");

  SoupServer* server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(server, "/", &servePage, nullptr, nullptr);
  if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr)) return 2;
  GSList* uris = soup_server_get_uris(server);
  char* url = g_uri_to_string(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  std::string cache = data + "/cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(manager);
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  phase("window created");

  if (paint) {
    webkit_user_content_manager_register_script_message_handler(ucm, "painted");
    g_signal_connect(
        ucm, "script-message-received::painted",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer) {
          JSCValue* v = webkit_javascript_result_get_js_value(r);
          double ms = jsc_value_to_double(v) - startedMs;
          if (std::getenv("QV_BENCH_PHASES"))
            fmt::print(stderr, "  {:>8.1f} ms  first contentful paint\n", ms);
          fmt::print("{:.1f}\n", ms);
          std::fflush(stdout);
          std::_Exit(0);
        }),
        nullptr);
    WebKitUserScript* us = webkit_user_script_new(
        "new PerformanceObserver(list => { for (const e of list.getEntries())"
        " if (e.name === 'first-contentful-paint')"
        " webkit.messageHandlers.painted.postMessage(performance.timeOrigin + e.startTime);"
        " }).observe({type: 'paint', buffered: true});",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
        nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
  }

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), pageUrl.empty() ? url : pageUrl.c_str());
  phase("navigating");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
