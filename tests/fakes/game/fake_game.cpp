/*
 * Builds version documents in the official launcher format around the fake game's jar. Both public
 * ways to use them start from the same base document: one writes document and jar into a game
 * folder, ready to run, and the other puts jar, library, asset index and assets on a loopback
 * upstream and adds the download entries for them. Urls in the document name the official hosts
 * while the bodies sit under short local prefixes, so a test must also set up the endpoint
 * rewrite.
 */
#include "fake_game.hpp"

#include <nlohmann/json.hpp>

#include "core/path.hpp"
#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "upstream.hpp"

namespace qv::fake {

using nlohmann::json;

std::string fakeGameJar() { return QV_FAKE_GAME_JAR; }

namespace {

// The modern argument lists: plain strings apply unconditionally, and objects carry rules that
// decide whether their value is used. Flags and their values are separate neighbouring entries, so
// their order must be kept.
json arguments() {
  json game = json::array({
      "--username",    "${auth_player_name}",  "--version",   "${version_name}",
      "--gameDir",     "${game_directory}",    "--assetsDir", "${assets_root}",
      "--assetIndex",  "${assets_index_name}", "--uuid",      "${auth_uuid}",
      "--accessToken", "${auth_access_token}", "--clientId",  "${clientid}",
      "--xuid",        "${auth_xuid}",         "--userType",  "${user_type}",
      "--versionType", "${version_type}",
  });
  // The value is a single string here and an array in the entry below; the format allows both, and
  // the lists contain both so that a launch exercises each.
  game.push_back(
      {{"rules", json::array({{{"action", "allow"}, {"features", {{"is_demo_user", true}}}}})},
       {"value", "--demo"}});
  game.push_back(
      {{"rules",
        json::array({{{"action", "allow"}, {"features", {{"has_custom_resolution", true}}}}})},
       {"value",
        json::array({"--width", "${resolution_width}", "--height", "${resolution_height}"})}});
  game.push_back({{"rules", json::array({{{"action", "allow"},
                                          {"features", {{"has_quick_plays_support", true}}}}})},
                  {"value", json::array({"--quickPlayPath", "${quickPlayPath}"})}});
  // The two os rules differ by platform, so the finished command line does too: on Linux neither
  // entry applies. The fakegame properties carry placeholders such as the session or the classpath
  // separator to the game as system properties.
  json jvm = json::array({
      {{"rules", json::array({{{"action", "allow"}, {"os", {{"name", "osx"}}}}})},
       {"value", json::array({"-XstartOnFirstThread"})}},
      {{"rules", json::array({{{"action", "allow"}, {"os", {{"name", "windows"}}}}})},
       {"value", "-XX:HeapDumpPath=MojangTricksIntelFixesHeapDumpPath.exe_minecraft.exe.heapdump"}},
      {{"rules",
        json::array({{{"action", "allow"}, {"features", {{"has_custom_resolution", true}}}}})},
       {"value", "-Dfakegame.resolution=${resolution_width}x${resolution_height}"}},
      "-Djava.library.path=${natives_directory}",
      "-Dminecraft.launcher.brand=${launcher_name}",
      "-Dminecraft.launcher.version=${launcher_version}",
      "-Dfakegame.session=${auth_session}",
      "-Dfakegame.libraries=${library_directory}",
      "-Dfakegame.separator=${classpath_separator}",
      "-Dfakegame.properties=${user_properties}",
      "-Dfakegame.assets=${game_assets}",
      "-cp",
      "${classpath}",
  });
  return json{{"game", game}, {"jvm", jvm}};
}

// The part that installed and served documents share. It has no downloads and no asset index;
// serveFakeVersion adds those.
json baseDocument(const FakeVersionOptions& o) {
  json doc = {
      {"id", o.id},
      {"type", "release"},
      {"mainClass", o.mainClass},
      {"javaVersion", {{"component", "java-runtime-gamma"}, {"majorVersion", o.javaMajor}}},
      {"libraries", json::array()},
  };
  // A document gets one of the two forms, never both: legacy text in the options replaces the
  // modern lists.
  if (o.minecraftArguments.empty()) {
    doc["arguments"] = arguments();
  } else {
    doc["minecraftArguments"] = o.minecraftArguments;
  }
  return doc;
}

json served(Upstream& up, const std::string& host, const std::string& rel,
            const std::string& body) {
  up.put("/" + host + "/" + rel, body);
  const char* real = host == "data"   ? "https://piston-data.mojang.com/"
                     : host == "meta" ? "https://piston-meta.mojang.com/"
                     : host == "libs" ? "https://libraries.minecraft.net/"
                                      : "https://resources.download.minecraft.net/";
  // Hash and size are taken from the very body being served, so they match what a download
  // receives.
  return json{{"url", std::string(real) + rel},
              {"sha1", crypto::sha1Hex(body)},
              {"size", static_cast<int64_t>(body.size())}};
}

}  // namespace

std::string fakeVersionDocument(const FakeVersionOptions& options) {
  return baseDocument(options).dump(2);
}

// Stops at the first step that fails and returns its error. The document is written before the jar
// is read, so a missing jar leaves a folder with just the document.
Status installFakeVersion(const std::string& gameDir, const FakeVersionOptions& options) {
  const std::string dir = path::join(gameDir, "versions/" + options.id);
  QV_TRY_STATUS(fs::makeDirs(dir));
  QV_TRY_STATUS(
      fs::writeFileAtomic(path::join(dir, options.id + ".json"), fakeVersionDocument(options)));
  std::string jar = QV_TRY(fs::readFile(fakeGameJar()));
  return fs::writeFileAtomic(path::join(dir, options.id + ".jar"), jar);
}

std::string serveFakeVersion(Upstream& up, const FakeVersionOptions& options, int assets) {
  auto jar = fs::readFile(fakeGameJar());
  const std::string bytes = jar ? *jar : std::string();
  json doc = baseDocument(options);
  // The id is part of this path and of the index path, so versions with different ids can share
  // one upstream.
  doc["downloads"] = {{"client", served(up, "data", "fake/" + options.id + "/client.jar", bytes)}};
  // The game's own jar doubles as a library: any valid jar would do.
  json lib = served(up, "libs", "com/example/fakelib/1.0/fakelib-1.0.jar", bytes);
  // served() gives url, sha1 and size; a library artifact also needs the path it is stored under
  // in the libraries folder.
  lib["path"] = "com/example/fakelib/1.0/fakelib-1.0.jar";
  doc["libraries"].push_back(
      {{"name", "com.example:fakelib:1.0"}, {"downloads", {{"artifact", lib}}}});

  json index = {{"objects", json::object()}};
  for (int i = 0; i < assets; ++i) {
    // Both arguments move with i, 200 and 7 for the first asset, 202 and 9 for the third.
    std::string body = generatedContent(200 + i, static_cast<uint64_t>(i + 7));
    std::string hash = crypto::sha1Hex(body);
    // Objects lie under the first two digits of their hash: one starting ab12 goes to
    // /assets/ab/ab12 and so on. The index lists hash and size without a url, so served() is not
    // used.
    up.put("/assets/" + hash.substr(0, 2) + "/" + hash, body);
    index["objects"]["minecraft/fake/a" + std::to_string(i) + ".txt"] =
        json{{"hash", hash}, {"size", static_cast<int64_t>(body.size())}};
  }
  // The index must be complete before this call, because its hash is taken from the dumped text.
  json ref = served(up, "meta", "fake/" + options.id + "/index.json", index.dump());
  ref["id"] = options.id;
  ref["totalSize"] = 0;
  doc["assetIndex"] = ref;
  doc["assets"] = options.id;
  return doc.dump(2);
}

}  // namespace qv::fake
