/*
 * Builds the launcher window and answers the calls its page makes through the bridges. Opening
 * creates the host, then binds the bridges and adds the start script; only run() navigates,
 * because a view accepts bindings and start scripts just before its first page. Work that comes
 * from other threads, or that should follow a reply, is queued on the window thread through the
 * host's post().
 */
#include "window/desktop.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

namespace qv::window {

namespace {

constexpr int kWidth = 1180, kHeight = 760;
constexpr int kMinWidth = 1000, kMinHeight = 640;

// A variable that is set but empty counts as off; every other value, even "0", turns debugging on.
bool debugRequested() {
  const char* v = std::getenv("QUILLAVEN_DEBUG");
  return v && *v;
}

}  // namespace

Result<std::unique_ptr<Desktop>> Desktop::open(const std::string& pageUrl,
                                               const std::string& dataDir) {
  WindowOptions o;
  o.title = kWindowTitle;
  o.width = kWidth;
  o.height = kHeight;
  o.minWidth = kMinWidth;
  o.minHeight = kMinHeight;
  o.profileDir = dataDir + "/webview";
  o.debug = debugRequested();
  o.trustedOrigin = originOf(pageUrl);
  auto host = Host::create(o);
  if (!host) return fail(std::move(host.error()));
  // The constructor is private, so std::make_unique could not call it. The bridges capture `this`,
  // which stays valid when the returned pointer is moved.
  std::unique_ptr<Desktop> d(new Desktop(std::move(*host), pageUrl, dataDir));
  d->bindWindowBridge();
  d->bindCompositingBridge();
  d->panes_.bind();
  if (o.debug) d->host_->mainView().addStartScript("window.__qvDebug = true;");
  return d;
}

// panes_ takes a reference to the host, so host_ must stay declared before it: members are
// initialised in that order and destroyed in reverse.
Desktop::Desktop(std::unique_ptr<Host> host, std::string pageUrl, const std::string& dataDir)
    : host_(std::move(host)), pageUrl_(std::move(pageUrl)), panes_(*host_, dataDir) {}

void Desktop::bindWindowBridge() {
  host_->mainView().bind("qvWindow", [this](const nlohmann::json& args, Reply reply) {
    std::string text = !args.empty() && args[0].is_string() ? args[0].get<std::string>() : "";
    WindowCommand cmd = parseWindowCommand(text);
    Host& h = *host_;
    // Reads the state when it is called, not when it is created. It holds its own copy of the
    // reply, as it may run after the handler has returned.
    auto answer = [&h, reply] { reply(h.maximised() ? "true" : "false"); };
    switch (cmd.action) {
      case WindowAction::ToggleMaximise:
        h.toggleMaximise();
        // The window manager maximises asynchronously; answer its result.
        h.afterStateSettles(answer);
        // Returns instead of breaking, or the common answer at the end would reply a second time.
        return;
      case WindowAction::Minimise:
        h.minimise();
        break;
      case WindowAction::Close:
        // Queued, so the page gets its answer before the window goes.
        h.post([&h] { h.close(); });
        break;
      case WindowAction::Move:
      case WindowAction::Resize:
        // The command is copied because the queued work outlives this call. A drag that is not
        // allowed is skipped, yet the page still gets its answer.
        if (dragAllowed(cmd, h.maximised())) h.post([&h, cmd] { h.beginDrag(cmd); });
        break;
      case WindowAction::State:
      case WindowAction::Ignore:
        break;
    }
    answer();
  });
}

void Desktop::bindCompositingBridge() {
  // The page asks for compositing while it shows real 3-D (the role page's
  // figure) and lets it go afterwards; the answer is whether it is on now.
  host_->mainView().bind("qvCompositing", [this](const nlohmann::json& args, Reply reply) {
    // A call without a boolean changes nothing and just asks for the current state.
    if (!args.empty() && args[0].is_boolean()) host_->setCompositing(args[0].get<bool>());
    reply(host_->compositing() ? "true" : "false");
  });
}

// Only queues the work, which is what lets a thread other than the window's call it.
void Desktop::gameReady(bool closeOnLaunch) {
  if (!closeOnLaunch) return;
  Host* h = host_.get();
  h->post([h] { h->minimise(); });
}

void Desktop::present() {
  Host* h = host_.get();
  h->post([h] { h->present(); });
}

void Desktop::run() {
  host_->mainView().navigate(pageUrl_);
  host_->run();
}

}  // namespace qv::window
