#pragma once
// The fake catalogue for content tests: a loopback upstream with the fake
// Modrinth API on it, the real hosts rewritten onto it, and a network with
// the official source chosen (no probe) and a fresh identification cache per
// test, both handed down with `root`.

#include <gtest/gtest.h>

#include <string>

#include "content/mod_cache.hpp"
#include "downloads/network.hpp"
#include "modrinth.hpp"
#include "platform/url_rewrite.hpp"
#include "support/temp_dir.hpp"
#include "upstream.hpp"

namespace qv::testing {

class CatalogueTest : public SandboxedTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(up.start());
    auto rw = http::UrlRewrite::parse(modrinth.rewriteJSON());
    ASSERT_TRUE(rw);
    http::setEndpointRewrite(*rw);
    network.sources().set("official");
  }
  void TearDown() override { http::setEndpointRewrite({}); }

  // A version document for an instance on the game version with a loader
  // (empty for vanilla), as the launcher records it.
  void writeInstance(const std::string& gameDir, const std::string& id, const std::string& game,
                     const std::string& loader) {
    std::string meta = "{\"game\":\"" + game + "\"" +
                       (loader.empty() ? "" : ",\"loader\":\"" + loader + "\"") + "}";
    sandbox.write(
        gameDir.substr(sandbox.path().size() + 1) + "/versions/" + id + "/" + id + ".json",
        "{\"id\":\"" + id +
            "\",\"type\":\"release\",\"mainClass\":\"x.Main\",\"quillaven\":" + meta + "}");
  }

  fake::Upstream up;
  fake::FakeModrinth modrinth{up};
  dl::Network network;
  content::IdentifyCache identified{sandbox.file("cache")};
  Context root = Context::background().with(network).with(identified);
};

// A project with one version holding one file, for short test tables.
inline fake::ModrinthProject simpleProject(const std::string& id, const std::string& type,
                                           const std::string& filename,
                                           std::vector<std::string> loaders = {"fabric"},
                                           std::vector<std::string> games = {"1.20.1"}) {
  fake::ModrinthProject p;
  p.id = id;
  p.slug = id + "-slug";
  p.title = "Title " + id;
  p.type = type;
  p.icon = "https://cdn.modrinth.com/icons/" + id + ".png";
  p.categories = loaders;
  fake::ModrinthVersion v;
  v.id = id + "-v1";
  v.number = "1.0.0";
  v.gameVersions = std::move(games);
  v.loaders = std::move(loaders);
  v.files.push_back(fake::ModrinthFile{filename, "content of " + id + " " + filename});
  p.versions.push_back(std::move(v));
  return p;
}

}  // namespace qv::testing
