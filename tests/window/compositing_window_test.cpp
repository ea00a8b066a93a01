// Layer compositing in the real window, served by the real service. Where the
// window paints on the CPU it keeps compositing off, since its layers cost
// more memory than all the rest of the page; the role page's figure is drawn
// with real 3-D transforms, so the page turns it on while that page shows
// and off again once it has left. Without compositing the engine flattens
// the figure and paints each box's back face over its front one: the head
// then shows its hair where the face belongs, which the screen check below
// catches.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "service/app.hpp"
#include "support/temp_dir.hpp"
#include "window/desktop.hpp"
#include "window/render_choice.hpp"

namespace qv {
namespace {

// Reports what the page does through the test's own bridge: the shell is
// ready; each answer of the compositing bridge; and, when asked, where the
// head's face is on screen with the colours of the middle of its front and
// back pictures.
constexpr const char* kReportScript = R"js(
new PerformanceObserver((list) => {
  if (list.getEntriesByName('qv-shell-ready').length) qvReport({ what: 'ready' });
}).observe({ type: 'mark', buffered: true });
addEventListener('DOMContentLoaded', () => {
  const ask = window.qvCompositing;
  window.qvCompositing = (on) => ask(on).then((answer) => {
    qvReport({ what: 'compositing', on: answer });
    return answer;
  });
});
// Colours of two texels of a face's picture: the middle one, and the one
// in the middle of its second row.
const texels = async (face) => {
  const img = new Image();
  img.src = getComputedStyle(face).backgroundImage.slice(5, -2);
  await img.decode();
  const c = document.createElement('canvas');
  c.width = img.naturalWidth;
  c.height = img.naturalHeight;
  const ctx = c.getContext('2d');
  ctx.drawImage(img, 0, 0);
  const at = (x, y) => [...ctx.getImageData(x, y, 1, 1).data.slice(0, 3)];
  return { w: c.width, h: c.height, texels: [at(c.width >> 1, c.height >> 1), at(c.width >> 1, 1)] };
};
window.__qvTestFace = async () => {
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const face = (name) => document.querySelector('.sk-head > .sk-in > [data-face="' + name + '"]');
  if (!face('front') || !face('back')) return qvReport({ what: 'face' });
  const r = face('front').getBoundingClientRect();
  const front = await texels(face('front'));
  const x = Math.round(r.left + (r.width * ((front.w >> 1) + 0.5)) / front.w);
  const ys = [(front.h >> 1) + 0.5, 1.5].map((y) => Math.round(r.top + (r.height * y) / front.h));
  qvReport({ what: 'face', points: ys.map((y, i) => ({ x, y, colour: front.texels[i] })) });
};
)js";

using Rgb = std::array<int, 3>;

int distance(const Rgb& a, const Rgb& b) {
  return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

// The colour the screen shows at (x, y) of the launcher's window.
std::optional<Rgb> windowPixel(int x, int y) {
  GList* all = gtk_window_list_toplevels();
  GdkWindow* found = nullptr;
  for (GList* l = all; l; l = l->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(l->data));
    if (title && std::string(title) == window::kWindowTitle)
      found = gtk_widget_get_window(GTK_WIDGET(l->data));
  }
  g_list_free(all);
  if (!found) return std::nullopt;
  GdkPixbuf* pix = gdk_pixbuf_get_from_window(found, x, y, 1, 1);
  if (!pix) return std::nullopt;
  const guchar* p = gdk_pixbuf_get_pixels(pix);
  Rgb out{p[0], p[1], p[2]};
  g_object_unref(pix);
  return out;
}

TEST(CompositingWindow, OnWhileTheRolePageShowsItsFigureOffElsewhere) {
  ASSERT_TRUE(window::Host::openDisplay()) << "no display: run under with_display.sh";
  if (window::hasGpuRenderNode("/dev/dri"))
    GTEST_SKIP() << "a GPU render node is present: the engine composites there always";
  qv::testing::TempDir data;
  auto app = App::New(data.path(), data.path(), App::Startup::Skip);
  auto url = app->Serve("127.0.0.1:0");
  ASSERT_TRUE(url);
  auto desktop = window::Desktop::open(*url, data.path());
  ASSERT_TRUE(desktop);
  window::Desktop& d = **desktop;
  window::View& page = d.host().mainView();

  std::vector<std::string> seen;
  std::string failure;
  bool drawn = false, finished = false;
  int looks = 0;
  auto click = [&](const char* target) {
    page.eval(
        fmt::format("document.querySelector('#nav button[data-page=\"{}\"]').click()", target));
  };
  auto end = [&](std::string why) {
    if (finished) return;
    finished = true;
    failure = std::move(why);
    d.host().post([&] { d.host().close(); });
  };
  page.bind("qvReport", [&](const nlohmann::json& args, window::Reply reply) {
    reply("null");
    if (args.empty() || !args[0].is_object() || finished) return;
    const nlohmann::json& r = args[0];
    std::string what = r.value("what", "");
    if (what == "ready") {
      seen.push_back("ready");
      if (d.host().compositing()) return end("compositing was on at the home page");
      click("skin");
    } else if (what == "compositing") {
      bool on = r.value("on", false);
      seen.push_back(on ? "on" : "off");
      if (on != d.host().compositing()) return end("the bridge's answer is not the host's state");
      if (on && !drawn) {
        page.eval("__qvTestFace()");
      } else if (!on && drawn) {
        end("");
      } else {
        end(fmt::format("compositing turned {} out of turn", on ? "on" : "off"));
      }
    } else if (what == "face") {
      // The switch reaches the screen a few frames after the answer, and the
      // page fades in; each look waits for two more frames.
      ++looks;
      if (r.contains("points")) {
        auto points = r["points"];
        // The screen shows the face's own texels at both points, far closer
        // than the two texels are to each other: not the back of the head,
        // not the stage behind the figure.
        Rgb a = points[0]["colour"].get<Rgb>(), b = points[1]["colour"].get<Rgb>();
        int contrast = distance(a, b);
        if (contrast < 150) return end("the head's face has too little contrast for the check");
        std::vector<Rgb> shown;
        for (const auto& p : points) {
          auto px = windowPixel(p["x"].get<int>(), p["y"].get<int>());
          if (!px) return end("the window could not be read");
          shown.push_back(*px);
        }
        if (distance(shown[0], a) * 3 < contrast && distance(shown[1], b) * 3 < contrast) {
          drawn = true;
          click("home");
          return;
        }
        if (looks >= 300)
          return end(fmt::format("the head shows {} and {} where its face has {} and {}",
                                 nlohmann::json(shown[0]).dump(), nlohmann::json(shown[1]).dump(),
                                 nlohmann::json(a).dump(), nlohmann::json(b).dump()));
      } else if (looks >= 300) {
        return end("the figure was never built");
      }
      page.eval("__qvTestFace()");
    }
  });
  page.addStartScript(kReportScript);
  // A page that never reports fails the test instead of hanging it.
  guint deadline = 0;
  std::function<void()> timedOut = [&] {
    deadline = 0;
    end(fmt::format("no report after: {}", seen.empty() ? "the start" : seen.back()));
  };
  deadline = g_timeout_add_seconds(
      60,
      +[](gpointer fn) -> gboolean {
        (*static_cast<std::function<void()>*>(fn))();
        return G_SOURCE_REMOVE;
      },
      &timedOut);
  d.run();
  if (deadline) g_source_remove(deadline);

  EXPECT_EQ(failure, "");
  EXPECT_TRUE(drawn);
  EXPECT_EQ(seen, (std::vector<std::string>{"ready", "on", "off"}));
}

}  // namespace
}  // namespace qv
