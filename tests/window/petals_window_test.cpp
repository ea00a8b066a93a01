// The page's falling petals in the real window: they run while the window has
// the focus and stop as soon as another window takes it, while the window is
// iconified, and when GTK's animations are switched off. The page reports
// whether its petals run (the layer's "on" mark, set and cleared by the loop
// itself) through a bridge of the test's own, so every step waits on a report.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "service/app.hpp"
#include "support/temp_dir.hpp"
#include "window/desktop.hpp"

namespace qv {
namespace {

constexpr const char* kReportScript = R"js(
addEventListener('DOMContentLoaded', () => {
  const box = document.getElementById('petals');
  let last = null;
  const report = () => {
    const on = box.classList.contains('on');
    if (on !== last) qvPetals((last = on));
  };
  new MutationObserver(report).observe(box, { attributes: true, attributeFilter: ['class'] });
  report();
});
)js";

// One step: what to do, then the petals' state to wait for.
struct Step {
  const char* what;
  std::function<void()> act;
  bool runningAfter;
};

TEST(PetalsWindow, RunOnlyWhileTheWindowHasTheFocusAndAnimationsAreOn) {
  ASSERT_TRUE(window::Host::openDisplay()) << "no display: run under with_display.sh";
  qv::testing::TempDir data;
  auto app = App::New(data.path(), data.path(), App::Startup::Skip);
  auto url = app->Serve("127.0.0.1:0");
  ASSERT_TRUE(url);
  auto desktop = window::Desktop::open(*url, data.path());
  ASSERT_TRUE(desktop);
  window::Desktop& d = **desktop;

  // Another window of the desktop, to take the focus from the launcher.
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(other), "another window");
  gtk_window_set_default_size(GTK_WINDOW(other), 200, 100);
  GtkSettings* gtkSettings = gtk_settings_get_default();

  std::deque<Step> steps{
      {"the window opened with the focus", [] {}, true},
      {"another window took the focus", [&] { gtk_window_present(GTK_WINDOW(other)); }, false},
      {"the launcher has the focus again", [&] { d.present(); }, true},
      {"the window was iconified", [&] { d.host().minimise(); }, false},
      {"the window was restored", [&] { d.present(); }, true},
      {"GTK's animations were switched off",
       [&] { g_object_set(gtkSettings, "gtk-enable-animations", FALSE, nullptr); }, false},
      {"GTK's animations were switched on again",
       [&] { g_object_set(gtkSettings, "gtk-enable-animations", TRUE, nullptr); }, true},
  };
  std::vector<std::string> done;
  std::string failure;
  // Reports arrive on the window's thread. One that matches the step's
  // expected state ends the step; any other is the state before the step's
  // act took effect. A step that never gets its report fails the test
  // instead of hanging it.
  guint deadline = 0;
  std::function<void()> timedOut = [&] {
    failure = fmt::format("no report after: {}", steps.empty() ? "" : steps.front().what);
    deadline = 0;
    d.host().close();
  };
  auto arm = [&] {
    if (deadline) g_source_remove(deadline);
    deadline = g_timeout_add_seconds(
        30,
        +[](gpointer fn) -> gboolean {
          (*static_cast<std::function<void()>*>(fn))();
          return G_SOURCE_REMOVE;
        },
        &timedOut);
  };
  d.host().mainView().bind("qvPetals", [&](const nlohmann::json& args, window::Reply reply) {
    reply("null");
    bool running = !args.empty() && args[0] == true;
    if (steps.empty() || running != steps.front().runningAfter) return;
    done.push_back(steps.front().what);
    steps.pop_front();
    if (steps.empty()) {
      if (deadline) g_source_remove(deadline);
      deadline = 0;
      d.host().post([&] { d.host().close(); });
      return;
    }
    d.host().post([&] {
      arm();
      steps.front().act();
    });
  });
  d.host().mainView().addStartScript(kReportScript);
  arm();
  d.run();
  if (deadline) g_source_remove(deadline);
  gtk_widget_destroy(other);

  EXPECT_EQ(failure, "");
  EXPECT_TRUE(steps.empty()) << "steps passed: " << fmt::format("{}", fmt::join(done, "; "));
}

}  // namespace
}  // namespace qv
