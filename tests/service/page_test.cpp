#include "service/page.hpp"

#include <gtest/gtest.h>

#include "web_assets.hpp"

namespace qv {
namespace {

TEST(PageTest, ThemeGoesIntoTheFirstHtmlTagOnly) {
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
  EXPECT_EQ(injectTheme("<html>", "black"), "<html>");
}

TEST(PageTest, OnlyThePagesOwnFilesAreEmbedded) {
  EXPECT_TRUE(web::asset("index.html"));
  EXPECT_TRUE(web::asset("logo.png"));
  for (const char* build : {"CMakeLists.txt", "web_assets_lookup.cpp", "include/web_assets.hpp"})
    EXPECT_FALSE(web::asset(build)) << build;
}

}  // namespace
}  // namespace qv
