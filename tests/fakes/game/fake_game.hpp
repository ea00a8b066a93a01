#pragma once
// The fake game (a tiny Java program with the real client's main class) and
// version documents that run it, for launch tests.

#include <string>
#include <vector>

#include "core/error.hpp"

namespace qv::fake {

class Upstream;

// The built client jar of the fake game.
std::string fakeGameJar();

struct FakeVersionOptions {
  std::string id = "fake-1.20.1";
  int javaMajor = 17;
  // Extra entries for the document: "minecraftArguments" text for the legacy
  // form, or the modern form's argument lists when empty.
  std::string minecraftArguments;
  std::string mainClass = "net.minecraft.client.main.Main";
};

// A version document that runs the fake game. Without minecraftArguments it
// carries the modern argument lists with every common placeholder (and rule
// entries for resolution, demo and quick play).
std::string fakeVersionDocument(const FakeVersionOptions& options);

// Writes the document and the fake game as versions/<id>/<id>.{json,jar}
// into a game folder: a complete instance that needs no download.
Status installFakeVersion(const std::string& gameDir, const FakeVersionOptions& options);

// Serves the fake game through a loopback upstream, under the paths the
// official hosts would use ("/data/", "/libs/", "/meta/", "/assets/"), and
// returns the document that names them by their official URLs: the client
// jar, one library, an asset index with `assets` objects. The test maps the
// official hosts onto the upstream with the endpoint rewrite.
std::string serveFakeVersion(Upstream& up, const FakeVersionOptions& options, int assets = 3);

}  // namespace qv::fake
