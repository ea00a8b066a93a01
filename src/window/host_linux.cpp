// The window host on GTK 3 and WebKitGTK 4.1. The window is undecorated; the
// page's title bar drives it through the bridge, and moves and resizes are the
// window manager's own drags. Panes are further web views in a GtkOverlay
// over the main view, each with its own web context and profile.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/shell_open.hpp"
#include "web_assets.hpp"
#include "window/desktop.hpp"
#include "window/host.hpp"
#include "window/navigation_rule.hpp"
#include "window/page_process.hpp"
#include "window/render_choice.hpp"

namespace qv::window {

namespace {

// Our edge order is GDK's, so a resize maps straight to its edge.
static_assert(static_cast<int>(WindowEdge::TopLeft) == GDK_WINDOW_EDGE_NORTH_WEST);
static_assert(static_cast<int>(WindowEdge::Top) == GDK_WINDOW_EDGE_NORTH);
static_assert(static_cast<int>(WindowEdge::TopRight) == GDK_WINDOW_EDGE_NORTH_EAST);
static_assert(static_cast<int>(WindowEdge::Left) == GDK_WINDOW_EDGE_WEST);
static_assert(static_cast<int>(WindowEdge::Right) == GDK_WINDOW_EDGE_EAST);
static_assert(static_cast<int>(WindowEdge::BottomLeft) == GDK_WINDOW_EDGE_SOUTH_WEST);
static_assert(static_cast<int>(WindowEdge::Bottom) == GDK_WINDOW_EDGE_SOUTH);
static_assert(static_cast<int>(WindowEdge::BottomRight) == GDK_WINDOW_EDGE_SOUTH_EAST);

// The script world our bridge handlers live in (see GtkView::bind).
constexpr const char* kBridgeWorld = "quillaven-bridge";

// How long a state request may go unanswered before the bridge answers anyway.
constexpr guint kSettleMs = 1000;

// One pending answer to a script call. Dropped unanswered, it answers null so
// the page's promise never hangs.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* ctx)
      : reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
  ~PendingReply() {
    if (reply_) answer("null");
    g_object_unref(ctx_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const std::string& jsonText) {
    if (!reply_) return;
    JSCValue* v = jsc_value_new_from_json(ctx_, jsonText.c_str());
    if (!v) v = jsc_value_new_null(ctx_);
    webkit_script_message_reply_return_value(reply_, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
};

class GtkView;

struct Binding {
  GtkView* view;
  BridgeFn fn;
};

WebKitWebContext* newContext(const std::string& profileDir) {
  std::string cache = profileDir + "/cache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", profileDir.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // WebKitGTK has no disk-cache size setting; the document-browser model
  // bounds the disk cache by itself (tens of MiB, scaled to the free space)
  // and keeps the in-memory caches small.
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  return ctx;
}

class GtkView final : public View {
 public:
  GtkView(WebKitWebContext* ctx, bool debug, std::string trustedOrigin)
      : trustedOrigin_(std::move(trustedOrigin)), debug_(debug) {
    ucm_ = webkit_user_content_manager_new();
    widget_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx,
                                      "user-content-manager", ucm_, nullptr));
    g_object_ref_sink(widget_);
    WebKitSettings* s = webkit_web_view_get_settings(view());
    webkit_settings_set_enable_developer_extras(s, debug);
    g_signal_connect(
        widget_, "context-menu",
        G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       gpointer self) -> gboolean { return !static_cast<GtkView*>(self)->debug_; }),
        this);
    if (!trustedOrigin_.empty())
      g_signal_connect(widget_, "decide-policy", G_CALLBACK(&GtkView::onMainPolicy), this);
  }
  ~GtkView() override {
    g_object_unref(widget_);
    g_object_unref(ucm_);
  }

  WebKitWebView* view() const { return WEBKIT_WEB_VIEW(widget_); }
  GtkWidget* widget() const { return widget_; }

  void navigate(const std::string& url) override { webkit_web_view_load_uri(view(), url.c_str()); }

  void eval(const std::string& script) override {
    webkit_web_view_evaluate_javascript(view(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  void bind(const std::string& name, BridgeFn fn) override {
    if (bindings_.empty()) addRelay();
    auto& b = bindings_.emplace_back(std::make_unique<Binding>(Binding{this, std::move(fn)}));
    // The handler lives in our own script world, whose scripts run only in
    // the top frame: a frame inside the page (of any origin) cannot post to
    // it, and WebKitGTK does not tell which frame a message came from.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm_, name.c_str(),
                                                                           kBridgeWorld);
    std::string signal = "script-message-with-reply-received::" + name;
    g_signal_connect(ucm_, signal.c_str(), G_CALLBACK(&GtkView::onMessage), b.get());
    addStartScript(fmt::format("window.{0} = (...args) => window.__qvBridge('{0}', args);", name));
  }

  void addStartScript(const std::string& script) override {
    WebKitUserScript* us =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm_, us);
    webkit_user_script_unref(us);
  }

  std::string uri() const override {
    const char* u = webkit_web_view_get_uri(view());
    return u ? u : "";
  }

 private:
  // The main view stays on the service's page; see navigation_rule.hpp.
  static gboolean onMainPolicy(WebKitWebView*, WebKitPolicyDecision* d,
                               WebKitPolicyDecisionType type, gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* nav = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(d));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
    std::string url = uri ? uri : "";
    switch (mainViewNavigation(url, static_cast<GtkView*>(self)->trustedOrigin_,
                               webkit_navigation_action_is_user_gesture(nav))) {
      case MainNavigation::Stay:
        // A new window of our own page has no place to go: the page is one window.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        break;
      case MainNavigation::OpenOutside:
        (void)platform::OpenPath(url);
        break;
      case MainNavigation::Refuse:
        break;
    }
    webkit_policy_decision_ignore(d);
    return TRUE;
  }

  static gboolean onMessage(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer data) {
    auto* b = static_cast<Binding*>(data);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    // Pages the main view was led away to get no say over the window.
    if (!b->view->trustedOrigin_.empty() && originOf(b->view->uri()) != b->view->trustedOrigin_)
      return TRUE;
    char* text = jsc_value_to_json(value, 0);
    nlohmann::json args = nlohmann::json::parse(text ? text : "[]", nullptr, false);
    g_free(text);
    if (!args.is_array()) args = nlohmann::json::array();
    b->fn(args, [pending](const std::string& answer) { pending->answer(answer); });
    return TRUE;
  }

  // The page's bridge functions hand their calls to our world through DOM
  // events on the top document (text only, so nothing crosses between the
  // worlds but strings); our world posts them and hands the answers back.
  void addRelay() {
    addStartScript(R"js((() => {
  let next = 0;
  const waiting = new Map();
  document.addEventListener('qv-bridge-answer', e => {
    const m = JSON.parse(e.detail), resolve = waiting.get(m.id);
    if (resolve) { waiting.delete(m.id); resolve(m.value === undefined ? null : m.value); }
  });
  Object.defineProperty(window, '__qvBridge', {value: (name, args) => new Promise(resolve => {
    const id = ++next;
    waiting.set(id, resolve);
    document.dispatchEvent(new CustomEvent('qv-bridge-call', {detail: JSON.stringify({name, id, args})}));
  })});
})();)js");
    WebKitUserScript* us = webkit_user_script_new_for_world(
        R"js(document.addEventListener('qv-bridge-call', e => {
  let m;
  try { m = JSON.parse(e.detail); } catch (_) { return; }
  const handler = m && typeof m.name === 'string' && window.webkit.messageHandlers[m.name];
  if (!handler || typeof handler.postMessage !== 'function' || !Array.isArray(m.args)) return;
  const answer = value => document.dispatchEvent(new CustomEvent('qv-bridge-answer',
      {detail: JSON.stringify({id: m.id, value})}));
  handler.postMessage(m.args).then(answer, () => answer(null));
});)js",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm_, us);
    webkit_user_script_unref(us);
  }

  GtkWidget* widget_;
  WebKitUserContentManager* ucm_;
  std::string trustedOrigin_;
  bool debug_;
  std::vector<std::unique_ptr<Binding>> bindings_;
};

struct Posted {
  std::function<void()> work;
};

gboolean runPosted(gpointer data) {
  static_cast<Posted*>(data)->work();
  return G_SOURCE_REMOVE;
}

void freePosted(gpointer data) { delete static_cast<Posted*>(data); }

// Our logo from the embedded page, when it has one.
GdkPixbuf* logo() {
  for (const char* path : {"img/logo.png", "logo.png"}) {
    auto bytes = web::asset(path);
    if (!bytes) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* pix = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()),
                                bytes->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      pix = gdk_pixbuf_loader_get_pixbuf(loader);
      if (pix) g_object_ref(pix);
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    if (pix) return pix;
  }
  return nullptr;
}

class GtkHost final : public Host {
 public:
  GtkHost(const WindowOptions& o, bool softwarePaint)
      : debug_(o.debug), softwarePaint_(softwarePaint), normalWidth_(o.width) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), o.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window_), o.width, o.height);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    GdkGeometry hints{};
    hints.min_width = o.minWidth;
    hints.min_height = o.minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (GdkPixbuf* icon = logo()) {
      gtk_window_set_icon(GTK_WINDOW(window_), icon);
      g_object_unref(icon);
    }
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }),
                     nullptr);
    // The size to restore to, for a drag out of the maximised state.
    g_signal_connect(window_, "configure-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventConfigure* e, gpointer self) -> gboolean {
                       if (!gtk_window_is_maximized(GTK_WINDOW(w)))
                         static_cast<GtkHost*>(self)->normalWidth_ = e->width;
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer self) -> gboolean {
                       static_cast<GtkHost*>(self)->stateChanged(e->changed_mask);
                       return FALSE;
                     }),
                     this);

    overlay_ = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(window_), overlay_);
    g_signal_connect(overlay_, "get-child-position", G_CALLBACK(&GtkHost::paneAllocation), this);

    WebKitWebContext* ctx = newContext(o.profileDir);
    main_ = std::make_unique<GtkView>(ctx, o.debug, o.trustedOrigin);
    g_object_unref(ctx);
    gtk_container_add(GTK_CONTAINER(overlay_), main_->widget());
    if (softwarePaint_) setCompositing(false);
    g_signal_connect(
        main_->widget(), "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
          static_cast<GtkHost*>(self)->mainProcessEnded();
        }),
        this);
    g_signal_connect(main_->widget(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                       if (e == WEBKIT_LOAD_COMMITTED) static_cast<GtkHost*>(self)->loaded_ = true;
                     }),
                     this);
  }

  ~GtkHost() override {
    panes_.clear();
    main_.reset();
    if (window_) gtk_widget_destroy(window_);
  }

  View& mainView() override { return *main_; }

  bool maximised() const override { return gtk_window_is_maximized(GTK_WINDOW(window_)); }

  void toggleMaximise() override {
    if (maximised()) {
      gtk_window_unmaximize(GTK_WINDOW(window_));
    } else {
      gtk_window_maximize(GTK_WINDOW(window_));
    }
  }

  void minimise() override { gtk_window_iconify(GTK_WINDOW(window_)); }

  void present() override {
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
  }

  void close() override { gtk_window_close(GTK_WINDOW(window_)); }

  void beginDrag(const WindowCommand& cmd) override {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    GdkWindow* gw = gtk_widget_get_window(window_);
    if (!pointer || !gw) return;
    // A drag begun after the button was let go would follow the pointer
    // until the next click.
    GdkModifierType mask{};
    gdk_window_get_device_position(gw, pointer, nullptr, nullptr, &mask);
    if (!(mask & GDK_BUTTON1_MASK)) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    guint32 time = gtk_get_current_event_time();
    if (cmd.action == WindowAction::Move && maximised()) {
      // Not every window manager lets a maximised window be moved; restore
      // it under the pointer first, as the title bar of a decorated window does.
      int mx = 0, my = 0;
      gtk_window_get_position(GTK_WINDOW(window_), &mx, &my);
      ScreenPoint at =
          restoredOrigin({x, y}, {mx, my}, gtk_widget_get_allocated_width(window_), normalWidth_);
      gtk_window_unmaximize(GTK_WINDOW(window_));
      gtk_window_move(GTK_WINDOW(window_), at.x, at.y);
    }
    if (cmd.action == WindowAction::Move) {
      gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, time);
    } else if (cmd.edge) {
      gtk_window_begin_resize_drag(GTK_WINDOW(window_), static_cast<GdkWindowEdge>(*cmd.edge), 1, x,
                                   y, time);
    }
  }

  void afterStateSettles(std::function<void()> then) override {
    auto id = nextSettle_++;
    settling_.emplace(id, std::move(then));
    g_timeout_add(
        kSettleMs,
        +[](gpointer data) -> gboolean {
          auto* p = static_cast<std::pair<GtkHost*, unsigned>*>(data);
          p->first->settle(p->second);
          delete p;
          return G_SOURCE_REMOVE;
        },
        new std::pair<GtkHost*, unsigned>(this, id));
  }

  void post(std::function<void()> work) override {
    g_idle_add_full(G_PRIORITY_DEFAULT, &runPosted, new Posted{std::move(work)}, &freePosted);
  }

  bool compositing() const override {
    return webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(
               main_->view())) != WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  }

  void setCompositing(bool on) override {
    if (!softwarePaint_) return;
    // The engine switches a page shown now between the two modes in place.
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(main_->view()),
        on ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
           : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  void run() override {
    gtk_widget_show_all(window_);
    gtk_main();
    window_ = nullptr;  // destroyed by the close
  }

  Result<View*> createPane(const PaneOptions& o) override {
    WebKitWebContext* ctx = newContext(o.profileDir);
    auto view = std::make_unique<GtkView>(ctx, debug_, "");
    g_object_unref(ctx);
    GtkWidget* w = view->widget();
    if (!w) return fail("无法创建网页视图");
    gtk_widget_set_no_show_all(w, TRUE);
    gtk_widget_set_name(w, o.name.c_str());
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), w);
    // Links that would open a new window open in the pane itself.
    g_signal_connect(w, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitPolicyDecision* d,
                                    WebKitPolicyDecisionType type, gpointer) -> gboolean {
                       if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
                       auto* nav = webkit_navigation_policy_decision_get_navigation_action(
                           WEBKIT_NAVIGATION_POLICY_DECISION(d));
                       webkit_web_view_load_request(v, webkit_navigation_action_get_request(nav));
                       webkit_policy_decision_ignore(d);
                       return TRUE;
                     }),
                     nullptr);
    View* out = view.get();
    panes_.push_back({std::move(view), {}});
    return out;
  }

  void placePane(View& pane, PaneRect rect) override {
    PaneSlot* slot = find(pane);
    if (!slot) return;
    slot->rect = rect;
    gtk_widget_show(slot->view->widget());
    gtk_widget_queue_resize(overlay_);
  }

  void hidePane(View& pane) override {
    if (PaneSlot* slot = find(pane)) gtk_widget_hide(slot->view->widget());
  }

  void mainProcessEnded() {
    switch (afterPageProcessEnded(loaded_, reloads_)) {
      case PageProcessEnded::NoWebEngine:
        Host::showError(noWebEngineMessage());
        std::_Exit(1);
      case PageProcessEnded::Reload:
        ++reloads_;
        // The page starts over on its home page, which asks for no compositing.
        setCompositing(false);
        webkit_web_view_reload(main_->view());
        break;
      case PageProcessEnded::LeaveBlank:
        break;
    }
  }

 private:
  struct PaneSlot {
    std::unique_ptr<GtkView> view;
    PaneRect rect;
  };

  PaneSlot* find(View& v) {
    for (auto& p : panes_) {
      if (p.view.get() == &v) return &p;
    }
    return nullptr;
  }

  static gboolean paneAllocation(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* out,
                                 gpointer self) {
    auto* host = static_cast<GtkHost*>(self);
    for (auto& p : host->panes_) {
      if (p.view->widget() != child) continue;
      // The page measures in device pixels; GTK lays out in logical ones.
      int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(overlay)));
      out->x = p.rect.x / scale;
      out->y = p.rect.y / scale;
      out->width = std::max(1, p.rect.w / scale);
      out->height = std::max(1, p.rect.h / scale);
      return TRUE;
    }
    return FALSE;
  }

  void stateChanged(GdkWindowState changed) {
    if (!(changed & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))) return;
    // GTK records the new state in its own handler, which runs after ours.
    auto pending = std::move(settling_);
    settling_.clear();
    post([pending = std::move(pending)] {
      for (auto& [id, fn] : pending) fn();
    });
  }

  void settle(unsigned id) {
    auto it = settling_.find(id);
    if (it == settling_.end()) return;
    auto fn = std::move(it->second);
    settling_.erase(it);
    fn();
  }

  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  bool debug_;
  bool softwarePaint_;
  bool loaded_ = false;
  int reloads_ = 0;
  int normalWidth_ = 0;
  std::unique_ptr<GtkView> main_;
  std::vector<PaneSlot> panes_;
  std::map<unsigned, std::function<void()>> settling_;
  unsigned nextSettle_ = 0;
};

}  // namespace

bool Host::openDisplay() {
  static const bool ok = gtk_init_check(nullptr, nullptr);
  return ok;
}

void Host::showError(const std::string& message) {
  if (!openDisplay()) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kWindowTitle);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

Result<std::unique_ptr<Host>> Host::create(const WindowOptions& options) {
  if (!openDisplay()) return fail("无法打开显示器");
  // Without a GPU the engine's GL is a software rasteriser. Painting the page
  // on the CPU and only compositing through GL then costs some 50-80 MiB less
  // than painting through the rasteriser, at the same speed. While the page
  // shows no 3-D, compositing is off altogether (see GtkHost::compositing).
  // The engine's processes inherit the choice; a value the user set is kept.
  const bool software = !hasGpuRenderNode("/dev/dri");
  if (software) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  // The page process frees much of what its first frames and the entrance
  // animations took, but the C allocator keeps freed memory at the top of
  // its heaps for reuse; handing back anything over 64 KiB keeps some 14 MiB
  // less resident while idle, at no measurable cost in first paint or CPU.
  // Only the engine's processes, started later, read it; ours has begun.
  setenv("MALLOC_TRIM_THRESHOLD_", "65536", 0);
  // A view whose engine cannot start is found out when its page process
  // ends before the first page (mainProcessEnded).
  std::unique_ptr<Host> host(new GtkHost(options, software));
  // Every frame then recomposites the whole window on the CPU; the page
  // keeps its decoration cheaper there.
  if (software) host->mainView().addStartScript("window.__qvSoftwarePaint = true;");
  return host;
}

}  // namespace qv::window
