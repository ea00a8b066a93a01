/*
 * Builds loader metadata, profiles and installer archives in memory and registers them on the
 * given Upstream with put(), so a client can walk the whole install path against it. Documents
 * name official hosts while the bodies sit under local prefixes; loaderRewrites() joins the two,
 * and a path changed on one side must change on the other. The jars come from prebuilt files in
 * QV_FAKE_LOADERS_DIR, and their hashes and sizes are computed from the bytes served.
 * serveForgeInstaller() picks the legacy or the new-format builder, and building an installer also
 * serves the libraries its documents tell a client to download.
 */
#include "fake_loaders.hpp"

#include <nlohmann/json.hpp>

#include "install/zip_maker.hpp"
#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "upstream.hpp"

namespace qv::fake {

using nlohmann::json;

namespace {

// An unreadable jar gives an empty string instead of an error, so the test goes on with a
// zero-byte body and the SHA-1 of no bytes.
std::string built(const std::string& name) {
  auto bytes = fs::readFile(std::string(QV_FAKE_LOADERS_DIR) + "/" + name);
  return bytes ? *bytes : std::string();
}

// group:artifact:version -> group/path/artifact/version/artifact-version.jar
std::string mavenPath(const std::string& group, const std::string& artifact,
                      const std::string& version, const std::string& ext = "jar") {
  // Dots turn into slashes in the group alone; artifact and version keep theirs.
  // "net.example.installer", "copyfile", "1.0" gives
  // net/example/installer/copyfile/1.0/copyfile-1.0.jar.
  std::string g = group;
  for (char& c : g) {
    if (c == '.') c = '/';
  }
  return g + "/" + artifact + "/" + version + "/" + artifact + "-" + version + "." + ext;
}

// Serves a body under an upstream prefix and returns its artifact record
// (official URL, path, sha1, size).
json artifact(Upstream& up, const std::string& officialBase, const std::string& prefix,
              const std::string& rel, const std::string& body) {
  // The same relative path is appended to the local prefix and to the official base, so both must
  // stand for the same repository root. For NeoForge that root includes "releases/", because the
  // rewrite replaces just the host part.
  up.put(prefix + rel, body);
  return json{{"path", rel},
              {"sha1", crypto::sha1Hex(body)},
              {"size", static_cast<int64_t>(body.size())},
              {"url", officialBase + rel}};
}

// makeZip() writes to a path, so the archive makes a detour over a temporary file. Six random
// bytes in its name keep parallel tests apart; without random bytes the name is a fixed one. A
// failed build or read gives an empty string.
std::string zipBytes(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string file = std::string(QV_FAKE_LOADERS_DIR) + "/tmp-installer-" +
                     crypto::toHex(crypto::randomBytes(6).value_or("x")) + ".jar";
  if (!testing::makeZip(file, entries)) return {};
  auto bytes = fs::readFile(file);
  fs::remove(file);
  return bytes ? *bytes : std::string();
}

// Also serves the copyfile jar as a side effect. `binpatch` must be the bytes that newInstaller()
// stores as data/client.lzma, since their SHA-1 is the expected output of the processor that
// copies {BINPATCH} to {PATCHED}.
json newProfile(Upstream& up, const ForgeInstaller& o, const std::string& binpatch) {
  const std::string mavenBase = o.loader == "forge" ? "https://maven.minecraftforge.net/"
                                                    : "https://maven.neoforged.net/releases/";
  const std::string prefix = o.loader == "forge" ? "/forge-maven/" : "/neoforge-maven/releases/";
  const std::string copyRel = mavenPath("net.example.installer", "copyfile", "1.0");
  json libs = json::array({
      // Downloaded from the repository like the real installer tools.
      {{"name", "net.example.installer:copyfile:1.0"},
       {"downloads",
        {{"artifact", artifact(up, mavenBase, prefix, copyRel, built("copy-file.jar"))}}}},
      // Carried inside the installer under maven/: no address.
      {{"name", "net.example.installer:writetext:1.0"},
       {"downloads",
        {{"artifact",
          {{"path", mavenPath("net.example.installer", "writetext", "1.0")},
           {"sha1", crypto::sha1Hex(built("write-text.jar"))},
           {"size", static_cast<int64_t>(built("write-text.jar").size())},
           {"url", ""}}}}}},
  });
  // What the second processor should write on a client: {MCP_VERSION} becomes 20240101, {SIDE}
  // becomes client, and the unknown key stays as literal text. Changing the "--text" argument or
  // the MCP_VERSION data below means changing this string too.
  const std::string text = "20240101 client {UNKNOWN_KEY}";
  std::string upper = crypto::sha1Hex(text);
  // The expected hash is given in upper case, so a client that compares hex digits
  // case-sensitively fails here.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  json writeArgs =
      json::array({"--to", "[net.example:marker:1.0@txt]", "--text",
                   "{MCP_VERSION} {SIDE} {UNKNOWN_KEY}", "--log", "{ROOT}/processor-runs.txt"});
  // The extra arguments go to the client-only processor, so the copying one before it still
  // succeeds and leaves its output behind.
  if (o.processorFails) {
    writeArgs.push_back("--exit");
    writeArgs.push_back("3");
  }
  // The order matters: processors run from first to last. The two expected hashes are written
  // differently, the first bare and the second in single quotes, so a client has to accept both
  // forms.
  json processors = json::array({
      {{"jar", "net.example.installer:copyfile:1.0"},
       {"classpath", json::array()},
       {"args",
        {"--from", "{BINPATCH}", "--to", "{PATCHED}", "--log", "{ROOT}/processor-runs.txt"}},
       {"outputs",
        {{"{PATCHED}", o.wrongOutput ? std::string(40, '0') : crypto::sha1Hex(binpatch)}}}},
      {{"sides", {"client"}},
       {"jar", "net.example.installer:writetext:1.0"},
       {"classpath", json::array({"net.example.installer:copyfile:1.0"})},
       {"args", writeArgs},
       {"outputs", {{"[net.example:marker:1.0@txt]", "'" + upper + "'"}}}},
      // Never run on a client; its jar does not even exist.
      {{"sides", {"server"}}, {"jar", "net.example:absent:1.0"}, {"args", {"--nothing"}}},
  });
  // The data values cover the forms of the format: a leading slash names an entry of the
  // installer, square brackets a Maven coordinate under the libraries folder, and single quotes a
  // literal. SERVER_ONLY has no "client" value, so a client must cope with a key that lacks its
  // side.
  return json{
      {"spec", 1},
      {"profile", o.loader == "forge" ? "forge" : "NeoForge"},
      {"version", o.version},
      {"json", "/version.json"},
      {"path", nullptr},
      {"minecraft", o.game},
      {"data",
       {{"BINPATCH", {{"client", "/data/client.lzma"}, {"server", "/data/server.lzma"}}},
        {"PATCHED",
         {{"client", "[net.example:patched:" + o.version + "]"},
          {"server", "[net.example:patched-server:1]"}}},
        {"MCP_VERSION", {{"client", "'20240101'"}, {"server", "'20240101'"}}},
        {"SERVER_ONLY", {{"server", "x"}}}}},
      {"processors", processors},
      {"libraries", libs},
  };
}

// Serves the fmlloader jar as well as describing it. With the default options the id is
// "1.20.1-forge-1.20.1-47.2.0", as the full version already holds the game's. "inheritsFrom" makes
// the arguments and libraries additions to the base game's own.
json newVersionDocument(Upstream& up, const ForgeInstaller& o) {
  const std::string mavenBase = o.loader == "forge" ? "https://maven.minecraftforge.net/"
                                                    : "https://maven.neoforged.net/releases/";
  const std::string prefix = o.loader == "forge" ? "/forge-maven/" : "/neoforge-maven/releases/";
  const std::string group =
      o.loader == "forge" ? "net.minecraftforge" : "net.neoforged.fancymodloader";
  const std::string rel = mavenPath(group, "fmlloader", o.version);
  return json{
      {"id", o.game + "-" + o.loader + "-" + o.version},
      {"inheritsFrom", o.game},
      {"type", "release"},
      {"mainClass", "cpw.mods.bootstraplauncher.BootstrapLauncher"},
      {"arguments",
       {{"game", {"--launchTarget", "forgeclient"}}, {"jvm", {"-Dfake.loader=" + o.loader}}}},
      {"libraries",
       json::array(
           {{{"name", group + ":fmlloader:" + o.version},
             {"downloads",
              {{"artifact", artifact(up, mavenBase, prefix, rel, built("fake-loader.jar"))}}}}})},
  };
}

std::string newInstaller(Upstream& up, const ForgeInstaller& o) {
  // One string serves as both the archive entry and the source of the expected hash; two separate
  // texts would make the copying processor's check fail.
  const std::string binpatch = "binary patch of " + o.version;
  // The broken profile is cut off after "data":, so parsing hits the end of the text. newProfile()
  // is skipped in that case, and the copyfile jar is not served.
  std::string profile = o.profileNotJSON ? std::string("{\"spec\": 1, \"data\": ")
                                         : newProfile(up, o, binpatch).dump(2);
  // The path of the writetext jar under maven/ must equal the one mavenPath() gives in the
  // profile, because its empty "url" leaves the archive as the place to get it from. The bare
  // "maven/" entry checks that directory entries are not taken for files.
  return zipBytes({
      {"install_profile.json", profile},
      {"version.json", newVersionDocument(up, o).dump(2)},
      {"data/client.lzma", binpatch},
      {"data/server.lzma", "server patch"},
      {"maven/", ""},
      {"maven/net/example/installer/writetext/1.0/writetext-1.0.jar", built("write-text.jar")},
      // A hostile entry: must never land outside the libraries folder.
      {"maven/../../escaped.txt", "outside"},
      {"META-INF/MANIFEST.MF",
       "Manifest-Version: 1.0\r\nMain-Class: net.minecraftforge.installer.SimpleInstaller\r\n"},
  });
}

// Serves two client libraries and packs the loader itself into the installer. The library marked
// "clientreq": false is not served, so a client that fails to skip it runs into a failed download.
std::string legacyInstaller(Upstream& up, const ForgeInstaller& o) {
  // Used both as the archive entry's name and as "filePath" in the profile; the two must agree for
  // the jar to be found.
  const std::string universal = "forge-" + o.version + "-universal.jar";
  // A library from Minecraft's host and one from Maven Central's old name.
  up.put("/libs/" + mavenPath("net.minecraft", "launchwrapper", "1.12"), built("fake-loader.jar"));
  // The profile names this library under repo.maven.apache.org, while loaderRewrites() knows
  // repo1.maven.org. A client has to move the old host to the new one before the rewrite applies.
  up.put("/central/maven2/" + mavenPath("com.typesafe", "config", "1.2.1"), "config jar");
  json info = {
      {"id", o.version},
      {"time", "2015-06-24T01:24:23+0000"},
      {"releaseTime", "1960-01-01T00:00:00-0700"},
      {"type", "release"},
      {"minecraftArguments",
       "--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory} "
       "--assetsDir "
       "${assets_root} --assetIndex ${assets_index_name} --uuid ${auth_uuid} --accessToken "
       "${auth_access_token} "
       "--userProperties ${user_properties} --userType ${user_type} --tweakClass "
       "cpw.mods.fml.common.launcher.FMLTweaker"},
      {"mainClass", "net.minecraft.launchwrapper.Launch"},
      {"inheritsFrom", o.game},
      {"jar", o.game},
      {"libraries", json::array({
                        {{"name", "net.minecraftforge:forge:" + o.version},
                         {"url", "http://files.minecraftforge.net/maven/"}},
                        {{"name", "net.minecraft:launchwrapper:1.12"}, {"serverreq", true}},
                        {{"name", "org.example:serveronly:1.0"},
                         {"url", "http://files.minecraftforge.net/maven/"},
                         {"checksums", {"2d9530d0a25daffaffda7c35037b046b627bb171"}},
                         {"serverreq", true},
                         {"clientreq", false}},
                        {{"name", "com.typesafe:config:1.2.1"},
                         {"url", "http://repo.maven.apache.org/maven2/"},
                         {"checksums", {"f771f71fdae3df231bcd54d5ca2d57f0bf93f467"}},
                         {"serverreq", true},
                         {"clientreq", true}},
                    })},
  };
  // The repository has no jar at the plain path of net.minecraftforge:forge, so a client must
  // extract "filePath" to the place that "path" names. "target" repeats the id of the version
  // document.
  json profile = {
      {"install",
       {{"profileName", "Forge"},
        {"target", o.version},
        {"path", "net.minecraftforge:forge:" + o.version},
        {"version", "forge " + o.version},
        {"filePath", universal},
        {"minecraft", o.game},
        {"mirrorList", "http://files.minecraftforge.net/mirror-brand.list"}}},
      {"versionInfo", info},
  };
  return zipBytes(
      {{"install_profile.json", profile.dump(2)}, {universal, built("fake-loader.jar")}});
}

}  // namespace

std::map<std::string, std::string> loaderRewrites(const Upstream& up) {
  return {
      {"https://meta.fabricmc.net/", up.url("/fabric-meta/")},
      {"https://maven.fabricmc.net/", up.url("/fabric-maven/")},
      {"https://meta.quiltmc.org/", up.url("/quilt-meta/")},
      {"https://maven.quiltmc.org/", up.url("/quilt-maven/")},
      {"https://maven.minecraftforge.net/", up.url("/forge-maven/")},
      {"https://files.minecraftforge.net/", up.url("/forge-files/")},
      {"https://maven.neoforged.net/", up.url("/neoforge-maven/")},
      {"https://repo1.maven.org/", up.url("/central/")},
  };
}

std::string fabricLikeMainClass(const std::string& loader) {
  return loader == "quilt" ? "org.quiltmc.loader.impl.launch.knot.KnotClient"
                           : "net.fabricmc.loader.impl.launch.knot.KnotClient";
}

// A loader name other than "quilt" is served as Fabric. An empty `versions` gives an empty list,
// not an error.
void serveFabricLike(Upstream& up, const std::string& loader, const std::string& game,
                     const std::vector<std::string>& versions, bool stableKeys) {
  const bool quilt = loader == "quilt";
  const std::string meta = quilt ? "/quilt-meta/v3" : "/fabric-meta/v2";
  const std::string group = quilt ? "org.quiltmc" : "net.fabricmc";
  const std::string artifactName = quilt ? "quilt-loader" : "fabric-loader";
  const std::string mavenBase =
      quilt ? "https://maven.quiltmc.org/repository/release/" : "https://maven.fabricmc.net/";
  const std::string mavenPrefix = quilt ? "/quilt-maven/repository/release/" : "/fabric-maven/";
  json list = json::array();
  for (size_t i = 0; i < versions.size(); ++i) {
    const std::string& v = versions[i];
    // Build numbers fall as the list goes on (10, 9, 8 for three versions), so the first version
    // given counts as the newest.
    json loaderEntry = {{"separator", "."},
                        {"build", 10 - static_cast<int>(i)},
                        {"maven", group + ":" + artifactName + ":" + v},
                        {"version", v}};
    if (stableKeys) loaderEntry["stable"] = i == 0;
    list.push_back(
        {{"loader", loaderEntry},
         {"intermediary",
          {{"maven", "net.fabricmc:intermediary:" + game}, {"version", game}, {"stable", true}}}});
    // The profile as the service answers it (compact, the game's id in "inheritsFrom").
    const std::string rel = mavenPath(group, artifactName, v);
    up.put(mavenPrefix + rel, built("fake-loader.jar"));
    // The library has no hash or size, just a coordinate and a base URL, so the client works out
    // the path itself and must arrive at `rel`. The spaces inside the JVM argument belong to it;
    // splitting on blanks would break it into pieces.
    json profile = {
        {"id", artifactName + "-" + v + "-" + game},
        {"inheritsFrom", game},
        {"releaseTime", "2024-01-01T00:00:00+0000"},
        {"time", "2024-01-01T00:00:00+0000"},
        {"type", "release"},
        {"mainClass", fabricLikeMainClass(loader)},
        {"arguments",
         {{"game", json::array()}, {"jvm", {"-DFabricMcEmu= net.minecraft.client.main.Main "}}}},
        {"libraries",
         json::array({{{"name", group + ":" + artifactName + ":" + v}, {"url", mavenBase}}})},
    };
    up.put(meta + "/versions/loader/" + game + "/" + v + "/profile/json", profile.dump());
  }
  up.put(meta + "/versions/loader/" + game, list.dump());
}

// corruptJar wins over legacy, and then neither builder runs, so no libraries are served. The
// published SHA-1 is still that of the broken bytes unless wrongChecksum is set, so the fault
// shows up when the archive is opened, not at the download check.
std::string serveForgeInstaller(Upstream& up, const ForgeInstaller& o) {
  std::string jar = o.corruptJar ? std::string("PK\x03\x04 this is not a zip archive at all", 38)
                    : o.legacy   ? legacyInstaller(up, o)
                                 : newInstaller(up, o);
  std::string where;
  // NeoForge builds for 1.20.1 live under the artifact "forge", later ones under "neoforge". So
  // "1.20.1-47.1.100" goes to net/neoforged/forge/ and "20.4.237" to net/neoforged/neoforge/.
  if (o.loader == "forge") {
    where = "/forge-maven/net/minecraftforge/forge/" + o.version + "/forge-" + o.version +
            "-installer.jar";
  } else if (o.version.starts_with("1.20.1-")) {
    where = "/neoforge-maven/releases/net/neoforged/forge/" + o.version + "/forge-" + o.version +
            "-installer.jar";
  } else {
    where = "/neoforge-maven/releases/net/neoforged/neoforge/" + o.version + "/neoforge-" +
            o.version + "-installer.jar";
  }
  up.put(where, jar);
  // The wrong value has the length and digits of a real SHA-1, so it is refused for the mismatch
  // and not for its form.
  up.put(where + ".sha1", o.wrongChecksum ? std::string(40, 'a') : crypto::sha1Hex(jar));
  return jar;
}

void serveForgeCatalogue(Upstream& up, const std::string& game,
                         const std::vector<std::string>& versions, const std::string& recommended) {
  json promos = {{"homepage", "https://files.minecraftforge.net/net/minecraftforge/forge/"},
                 {"promos", json::object()}};
  // Promotions hold the bare build, such as "47.2.0" for the key "1.20.1-recommended", whereas the
  // metadata below lists full versions.
  if (!recommended.empty()) promos["promos"][game + "-recommended"] = recommended;
  promos["promos"]["1.7.10-latest"] = "10.13.4.1614";
  up.put("/forge-files/net/minecraftforge/forge/promotions_slim.json", promos.dump());
  // The 1.7.10 entry has the game's version at both ends, so joining game and build is not enough
  // to find it; a client has to search the list.
  json meta = {{"1.7.10", {"1.7.10-10.13.4.1614-1.7.10"}}, {game, versions}};
  up.put("/forge-maven/net/minecraftforge/forge/maven-metadata.json", meta.dump());
}

// The versions appear in the order given and there is no "latest" or "release" element, so a
// client has to choose from the list. Names are inserted without XML escaping.
void serveNeoForgeCatalogue(Upstream& up, const std::string& artifact,
                            const std::vector<std::string>& versions) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata>\n  <groupId>net.neoforged</groupId>\n"
      "  <artifactId>" +
      artifact + "</artifactId>\n  <versioning>\n    <versions>\n";
  for (const auto& v : versions) xml += "      <version>" + v + "</version>\n";
  xml +=
      "    </versions>\n    <lastUpdated>20240101000000</lastUpdated>\n  "
      "</versioning>\n</metadata>\n";
  up.put("/neoforge-maven/releases/net/neoforged/" + artifact + "/maven-metadata.xml", xml);
}

}  // namespace qv::fake
