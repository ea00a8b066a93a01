#include "window/panes.hpp"

#include <nlohmann/json.hpp>

#include "platform/url_rewrite.hpp"

namespace qv::window {

Panes::Panes(Host& host, const std::string& dataDir) : host_(host) {
  for (const PaneSpec& spec : paneTable()) panes_.push_back({spec, dataDir + "/" + spec.name});
}

void Panes::bind() {
  host_.mainView().bind("qvPane", [this](const nlohmann::json& args, Reply reply) {
    auto str = [&](size_t i) {
      return i < args.size() && args[i].is_string() ? args[i].get<std::string>() : std::string();
    };
    auto num = [&](size_t i) {
      return i < args.size() && args[i].is_number() ? args[i].get<double>() : 0.0;
    };
    std::string name = str(0);
    PaneOp op = parsePaneOp(str(1));
    PaneRect rect = cutRect(num(2), num(3), num(4), num(5));
    std::string arg = str(6);
    // Queued, so the page's promise resolves before the pane works.
    host_.post([this, name, op, arg, rect] { this->op(name, op, arg, rect); });
    reply("null");
  });
}

void Panes::op(std::string_view name, PaneOp op, const std::string& arg, PaneRect rect) {
  Pane* pane = nullptr;
  for (Pane& p : panes_) {
    if (p.spec.name == name) pane = &p;
  }
  if (!pane) return;
  switch (op) {
    case PaneOp::Show:
      if (ensure(*pane)) {
        host_.placePane(*pane->view, rect);
        pane->shown = true;
      }
      break;
    case PaneOp::Hide:
      if (pane->view && pane->shown) {
        host_.hidePane(*pane->view);
        pane->shown = false;
      }
      break;
    case PaneOp::Nav:
      // The rule is checked on the address the page asked for; the endpoint
      // rewrite only redirects where it is fetched from.
      if (!paneAddressAllowed(arg, pane->spec.hosts)) break;
      // A pane made for this address goes there at once: a first load of its
      // home page that the address would cancel straight away can leave a new
      // view's engine process with neither page.
      if (pane->view) {
        navigate(*pane, arg);
      } else {
        (void)ensure(*pane, arg);
      }
      break;
    case PaneOp::Back:
      if (pane->view) pane->view->eval("history.back()");
      break;
    case PaneOp::Forward:
      if (pane->view) pane->view->eval("history.forward()");
      break;
    case PaneOp::Reload:
      if (pane->view) pane->view->eval("location.reload()");
      break;
    case PaneOp::Clear:
      // A pane's view lives until the launcher ends, so the profile goes at
      // the next start.
      markProfileForClearing(pane->data);
      break;
    case PaneOp::Ignore:
      break;
  }
}

bool Panes::ensure(Pane& pane, const std::string& firstUrl) {
  if (pane.view) return true;
  clearProfileIfMarked(pane.data);
  auto view = host_.createPane({pane.spec.name, pane.data});
  if (!view) return false;
  View* v = *view;
  v->bind("qvPaneLoc", [this, v, name = pane.spec.name](const nlohmann::json& args, Reply reply) {
    // The address is the one the view really shows: a page could report any
    // text, and the main page may later hand the address to the system opener.
    std::string title = args.size() > 1 && args[1].is_string() ? args[1].get<std::string>() : "";
    std::string script = paneLocScript(name, v->uri(), title);
    host_.post([this, script] { host_.mainView().eval(script); });
    reply("null");
  });
  v->addStartScript(std::string(paneReportScript()));
  pane.view = v;
  navigate(pane, firstUrl.empty() ? pane.spec.home : firstUrl);
  return true;
}

void Panes::navigate(Pane& pane, const std::string& url) {
  pane.view->navigate(http::endpointRewrite()->apply(url));
}

}  // namespace qv::window
