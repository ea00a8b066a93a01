/*
 * Checks how the page is prepared for sending: the theme written into its html tag, the files
 * embedded with it, and the content policy derived from its style blocks.
 */
#include "service/page.hpp"

#include <gtest/gtest.h>

#include "web_assets.hpp"

namespace qv {
namespace {

TEST(PageTest, ThemeGoesIntoTheFirstHtmlTagOnly) {
  // The second html tag stands for page content and must stay as it is. Theme names match exactly,
  // so "Black" falls back to sakura.
  const std::string page = "<!doctype html><html lang=\"zh-CN\"><p><html lang=\"zh-CN\"></p>";
  struct Case {
    const char* theme;
    const char* want;
  } cases[] = {{"black", "black"},
               {"white", "white"},
               {"Black", "sakura"},
               {"", "sakura"},
               {"pink", "sakura"}};
  for (const auto& c : cases) {
    EXPECT_EQ(injectTheme(page, c.theme),
              std::string("<!doctype html><html lang=\"zh-CN\" data-theme=\"") + c.want +
                  "\"><p><html lang=\"zh-CN\"></p>")
        << c.theme;
  }
  // Without the expected tag, lang attribute included, the page comes back unchanged.
  EXPECT_EQ(injectTheme("<html>", "black"), "<html>");
}

TEST(PageTest, OnlyThePagesOwnFilesAreEmbedded) {
  EXPECT_TRUE(web::asset("index.html"));
  EXPECT_TRUE(web::asset("logo.png"));
  for (const char* build : {"CMakeLists.txt", "web_assets_lookup.cpp", "include/web_assets.hpp"})
    EXPECT_FALSE(web::asset(build)) << build;
}

TEST(PageTest, PolicyAllowsExactlyThePagesOwnStyleBlocks) {
  const std::string rest =
      "; img-src 'self' data: blob:; object-src 'none'; base-uri 'none'; form-action 'none'; "
      "frame-ancestors 'none'";
  EXPECT_EQ(pagePolicy("<p>no styles</p>"), "default-src 'self'; style-src 'self'" + rest);
  // Each hash covers the exact text between the tags, line breaks included. The unclosed third
  // block adds none.
  EXPECT_EQ(
      pagePolicy("<style>a{}</style><p></p><style>\nb { c: d }\n</style><style>open"),
      "default-src 'self'; style-src 'self' 'sha256-X1RutGBrXCt9KkSaXMK7tHftWiRscFHOhxsS8tv8hBk=' "
      "'sha256-nDiaEXyjp6gi3r/svr96nuc64xstXAYttltWPXFlXb4='" +
          rest);
}

}  // namespace
}  // namespace qv
