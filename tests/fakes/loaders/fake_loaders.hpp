#pragma once
// The loaders' services on the fake upstream: Fabric and Quilt metadata
// answers, Forge promotions and Maven metadata, the mirror's Forge list,
// NeoForge's maven-metadata.xml, and installer jars built on the spot (a
// new-format one with processors and an old-format one). Every answer is
// shaped after the real documents; the loaders' entry points run the fake game.

#include <map>
#include <string>
#include <vector>

namespace qv::fake {

class Upstream;

// Official URL prefix -> upstream URL for every loader host (and Maven
// Central); merge it into the test's endpoint rewrite.
std::map<std::string, std::string> loaderRewrites(const Upstream& up);

// Fabric ("fabric") or Quilt ("quilt"): the loader list of a game version
// (the first entry stable unless `stableKeys` is false, when no entry has
// the key), a profile per loader version and the loader's jar.
void serveFabricLike(Upstream& up, const std::string& loader, const std::string& game,
                     const std::vector<std::string>& versions, bool stableKeys = true);
// The main class a Fabric or Quilt profile names.
std::string fabricLikeMainClass(const std::string& loader);

struct ForgeInstaller {
  std::string loader = "forge";  // "forge" or "neoforge"
  std::string game = "1.20.1";
  std::string version = "1.20.1-47.2.0";  // the full version the repository lists
  // Faults: the client-only processor exits non-zero; the copying
  // processor's expected SHA-1 is wrong; the jar is not a ZIP archive; the
  // profile is not JSON; the published SHA-1 does not match the jar.
  bool processorFails = false;
  bool wrongOutput = false;
  bool corruptJar = false;
  bool profileNotJSON = false;
  bool wrongChecksum = false;
  // An old-format installer (universal jar, "versionInfo") instead.
  bool legacy = false;
};

// Builds the installer, serves it (with its ".sha1") and the libraries it
// names, and returns the jar's bytes.
std::string serveForgeInstaller(Upstream& up, const ForgeInstaller& options);

// Forge's promotions (game + "-recommended" -> build, when `recommended` is
// not empty) and Maven metadata (game -> versions).
void serveForgeCatalogue(Upstream& up, const std::string& game,
                         const std::vector<std::string>& versions, const std::string& recommended);
// NeoForge's maven-metadata.xml of an artifact ("neoforge" or "forge").
void serveNeoForgeCatalogue(Upstream& up, const std::string& artifact,
                            const std::vector<std::string>& versions);

// The class a processor-made file of the new-format installer ends up as,
// and the run log the processors append to (relative to the game folder).
inline constexpr const char* kProcessorLog = "processor-runs.txt";

}  // namespace qv::fake
