// The window's rules that need no display: title-bar commands, the pane
// allow rule and commands, the call back into the page, the .clear marker.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "window/navigation_rule.hpp"
#include "window/page_process.hpp"
#include "window/pane_rules.hpp"
#include "window/render_choice.hpp"
#include "window/window_command.hpp"

namespace qv::window {
namespace {

TEST(WindowCommand, ReadsEveryCommandAndIgnoresTheRest) {
  struct Case {
    const char* text;
    WindowAction action;
    std::optional<WindowEdge> edge;
  };
  const Case cases[] = {
      {"max", WindowAction::ToggleMaximise, {}},
      {"min", WindowAction::Minimise, {}},
      {"close", WindowAction::Close, {}},
      {"state", WindowAction::State, {}},
      {"drag", WindowAction::Move, {}},
      {"l", WindowAction::Resize, WindowEdge::Left},
      {"r", WindowAction::Resize, WindowEdge::Right},
      {"t", WindowAction::Resize, WindowEdge::Top},
      {"tl", WindowAction::Resize, WindowEdge::TopLeft},
      {"tr", WindowAction::Resize, WindowEdge::TopRight},
      {"b", WindowAction::Resize, WindowEdge::Bottom},
      {"bl", WindowAction::Resize, WindowEdge::BottomLeft},
      {"br", WindowAction::Resize, WindowEdge::BottomRight},
      {"", WindowAction::Ignore, {}},
      {"MAX", WindowAction::Ignore, {}},
      {"maximise", WindowAction::Ignore, {}},
      {"lt", WindowAction::Ignore, {}},
  };
  for (const Case& c : cases) {
    WindowCommand cmd = parseWindowCommand(c.text);
    EXPECT_EQ(cmd.action, c.action) << c.text;
    EXPECT_EQ(cmd.edge, c.edge) << c.text;
  }
}

TEST(WindowCommand, MaximisedWindowMovesButDoesNotResize) {
  EXPECT_TRUE(dragAllowed(parseWindowCommand("drag"), false));
  EXPECT_TRUE(dragAllowed(parseWindowCommand("drag"), true));
  EXPECT_TRUE(dragAllowed(parseWindowCommand("t"), false));
  EXPECT_FALSE(dragAllowed(parseWindowCommand("t"), true));
  EXPECT_FALSE(dragAllowed(parseWindowCommand("br"), true));
  EXPECT_FALSE(dragAllowed(parseWindowCommand("max"), false));
}

TEST(PaneRules, WikiPaneIsTheOnlyPane) {
  ASSERT_EQ(paneTable().size(), 1u);
  const PaneSpec* wiki = findPane("wiki");
  ASSERT_NE(wiki, nullptr);
  EXPECT_EQ(wiki->home, "https://zh.minecraft.wiki/");
  EXPECT_EQ(wiki->hosts, (std::vector<std::string>{"zh.minecraft.wiki", "minecraft.wiki"}));
  EXPECT_EQ(findPane("Wiki"), nullptr);
  EXPECT_EQ(findPane(""), nullptr);
}

TEST(PaneRules, AllowRuleAcceptsOnlyHttpsOnTheWikiHosts) {
  const std::vector<std::string> hosts{"zh.minecraft.wiki", "minecraft.wiki"};
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://zh.minecraft.wiki/", true},
      {"https://zh.minecraft.wiki", true},
      {"https://zh.minecraft.wiki/w/%E9%99%84%E9%AD%94?x=1#top", true},
      {"HTTPS://ZH.Minecraft.WIKI/w/Enchanting", true},
      {"https://zh.minecraft.wiki:443/w/A", true},
      {"https://minecraft.wiki/w/Redstone", true},
      {"https://en.minecraft.wiki/w/Redstone", true},  // subdomain of the main domain
      {"https://a.b.minecraft.wiki/", true},
      {"http://zh.minecraft.wiki/w/A", false},  // plain HTTP
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"https://evilminecraft.wiki/", false},  // ends with the letters, not the dot
      {"https://minecraft.wiki.evil.com/", false},
      {"https://evil.com/?https://zh.minecraft.wiki/", false},
      {"https://zh.minecraft.wiki@evil.com/", false},  // user information
      {"https://evil.com\\@zh.minecraft.wiki/", false},
      {"https://evil.com\\.minecraft.wiki/", false},
      {"https://zh.minecraft.wiki:evil/", false},
      {"https:///zh.minecraft.wiki/", false},
      {"https://zh.minecraft.wiki./", false},
      {"https:// zh.minecraft.wiki/", false},
      {"", false},
      {"not a url", false},
  };
  for (const Case& c : cases) EXPECT_EQ(paneAddressAllowed(c.url, hosts), c.allowed) << c.url;
}

TEST(PaneRules, CommandsAndRectangles) {
  EXPECT_EQ(parsePaneOp("show"), PaneOp::Show);
  EXPECT_EQ(parsePaneOp("hide"), PaneOp::Hide);
  EXPECT_EQ(parsePaneOp("nav"), PaneOp::Nav);
  EXPECT_EQ(parsePaneOp("back"), PaneOp::Back);
  EXPECT_EQ(parsePaneOp("fwd"), PaneOp::Forward);
  EXPECT_EQ(parsePaneOp("reload"), PaneOp::Reload);
  EXPECT_EQ(parsePaneOp("clear"), PaneOp::Clear);
  EXPECT_EQ(parsePaneOp("forward"), PaneOp::Ignore);
  EXPECT_EQ(parsePaneOp(""), PaneOp::Ignore);

  PaneRect r = cutRect(10.9, 20.2, 300.99, 400.5);
  EXPECT_EQ(r.x, 10);
  EXPECT_EQ(r.y, 20);
  EXPECT_EQ(r.w, 300);
  EXPECT_EQ(r.h, 400);
  PaneRect odd = cutRect(-3.7, 1e300, -5, std::nan(""));
  EXPECT_EQ(odd.x, -3);
  EXPECT_EQ(odd.y, 1000000);
  EXPECT_EQ(odd.w, 0);
  EXPECT_EQ(odd.h, 0);
}

TEST(PaneRules, PaneLocScriptCarriesQuotesAndChineseIntact) {
  std::string title = "He said \"你好\" & 'bye' </script>\\";
  std::string s = paneLocScript("wiki", "https://zh.minecraft.wiki/w/附魔", title);
  const std::string head = "window.onPaneLoc && onPaneLoc(";
  ASSERT_TRUE(s.starts_with(head)) << s;
  ASSERT_TRUE(s.ends_with(")")) << s;
  // The arguments are a JSON list once bracketed.
  auto args = nlohmann::json::parse("[" + s.substr(head.size(), s.size() - head.size() - 1) + "]");
  EXPECT_EQ(args, (nlohmann::json{"wiki", "https://zh.minecraft.wiki/w/附魔", title}));
  // Broken UTF-8 from a page does not break the call.
  std::string broken = paneLocScript("wiki", "u", std::string("a\xff") + "b");
  EXPECT_NE(broken.find("onPaneLoc(\"wiki\",\"u\",\"a"), std::string::npos);
}

TEST(PaneRules, OriginOfPageAddress) {
  EXPECT_EQ(originOf("http://127.0.0.1:8080/#0123abcd"), "http://127.0.0.1:8080");
  EXPECT_EQ(originOf("http://127.0.0.1:8080"), "http://127.0.0.1:8080");
  EXPECT_EQ(originOf("HTTP://127.0.0.1:8080/x?y"), "http://127.0.0.1:8080");
  EXPECT_NE(originOf("http://127.0.0.1:8081/"), originOf("http://127.0.0.1:8080/"));
  EXPECT_EQ(originOf("about:blank"), "");
  EXPECT_EQ(originOf(""), "");
}

TEST(WindowCommand, RestoredWindowStaysUnderTheDraggingPointer) {
  struct Case {
    ScreenPoint pointer, maxOrigin;
    int maxWidth, normalWidth;
    ScreenPoint expected;
  };
  const Case cases[] = {
      {{800, 15}, {0, 0}, 1600, 1180, {210, 0}},       // middle stays middle
      {{0, 10}, {0, 0}, 1600, 1180, {0, 0}},           // left edge stays left
      {{1599, 5}, {0, 0}, 1600, 1180, {420, 0}},       // right edge stays right
      {{1700, 20}, {1600, 0}, 1600, 1000, {1638, 0}},  // second screen
      {{50, 5}, {0, 0}, 0, 1180, {50, 0}},             // no width known: no division by zero
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restoredOrigin(c.pointer, c.maxOrigin, c.maxWidth, c.normalWidth), c.expected)
        << c.pointer.x << "," << c.pointer.y;
  }
}

TEST(MainViewNavigation, StaysOnTheServiceAndOpensOnlyClickedHttpsOutside) {
  const std::string service = "http://127.0.0.1:8080";
  struct Case {
    const char* url;
    bool gesture;
    MainNavigation expected;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/#0123abcd", false, MainNavigation::Stay},
      {"http://127.0.0.1:8080/api/img?t=x", true, MainNavigation::Stay},
      {"https://modrinth.com/mod/sodium", true, MainNavigation::OpenOutside},
      {"HTTPS://Example.com/a", true, MainNavigation::OpenOutside},
      // A script cannot start the browser on its own.
      {"https://modrinth.com/mod/sodium", false, MainNavigation::Refuse},
      // Another port on loopback is another program.
      {"http://127.0.0.1:8081/", true, MainNavigation::Refuse},
      {"http://127.0.0.1:8080@evil.example/", true, MainNavigation::Refuse},
      {"http://example.com/", true, MainNavigation::Refuse},
      {"file:///etc/passwd", true, MainNavigation::Refuse},
      {"javascript:alert(1)", true, MainNavigation::Refuse},
      {"data:text/html,<p>x", true, MainNavigation::Refuse},
      {"about:blank", true, MainNavigation::Refuse},
      {"", true, MainNavigation::Refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mainViewNavigation(c.url, service, c.gesture), c.expected)
        << c.url << (c.gesture ? " clicked" : " by script");
  }
}

TEST(PageProcess, EndingBeforeTheFirstPageMeansNoWebEngine) {
  EXPECT_EQ(afterPageProcessEnded(false, 0), PageProcessEnded::NoWebEngine);
  // Even after reloads, a view that never showed a page reports the engine.
  EXPECT_EQ(afterPageProcessEnded(false, 2), PageProcessEnded::NoWebEngine);
  for (int i = 0; i < kMaxPageReloads; ++i) {
    EXPECT_EQ(afterPageProcessEnded(true, i), PageProcessEnded::Reload) << i;
  }
  EXPECT_EQ(afterPageProcessEnded(true, kMaxPageReloads), PageProcessEnded::LeaveBlank);
  // The dialog names the package to install.
  EXPECT_NE(noWebEngineMessage().find("libwebkit2gtk-4.1-0"), std::string::npos);
}

TEST(RenderChoice, OnlyARenderNodeCountsAsAGpu) {
  qv::testing::TempDir dri;
  EXPECT_FALSE(hasGpuRenderNode(dri.file("missing")));
  EXPECT_FALSE(hasGpuRenderNode(dri.path()));
  dri.write("card0", "");  // a display controller alone draws nothing
  EXPECT_FALSE(hasGpuRenderNode(dri.path()));
  dri.write("renderD128", "");
  EXPECT_TRUE(hasGpuRenderNode(dri.path()));
}

using ClearMarker = qv::testing::SandboxedTest;

TEST_F(ClearMarker, ProfileGoesOnlyWhenMarked) {
  std::string profile = sandbox.file("wiki");
  sandbox.write("wiki/cookies.db", "x");
  EXPECT_FALSE(clearProfileIfMarked(profile));
  EXPECT_TRUE(std::filesystem::exists(profile + "/cookies.db"));

  markProfileForClearing(profile);
  EXPECT_TRUE(std::filesystem::is_regular_file(profile + "/.clear"));
  EXPECT_EQ(std::filesystem::file_size(profile + "/.clear"), 0u);
  EXPECT_TRUE(
      std::filesystem::exists(profile + "/cookies.db"));  // nothing goes before the next start
  EXPECT_TRUE(clearProfileIfMarked(profile));
  EXPECT_FALSE(std::filesystem::exists(profile));
}

TEST_F(ClearMarker, MarkingMakesTheFolderWhenMissing) {
  std::string profile = sandbox.file("data/wiki");
  markProfileForClearing(profile);
  EXPECT_TRUE(std::filesystem::is_regular_file(profile + "/.clear"));
  auto perms = std::filesystem::status(profile + "/.clear").permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms(0644));
}

}  // namespace
}  // namespace qv::window
