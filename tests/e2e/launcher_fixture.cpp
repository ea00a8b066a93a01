/*
 * Builds the closed world a launcher test runs in and takes it down again. The order matters:
 * SetUp() starts the upstream, writeEndpoints() turns its URLs into files in the data folder, and
 * startLauncher() passes them to the process, then opens the event stream with the port and token
 * that process reported. TearDown() also copes with a test that never got as far as a launcher.
 */
#include "launcher_fixture.hpp"

#include <chrono>
#include <fstream>
#include <thread>

namespace qv::testing {

void LauncherTest::SetUp() { ASSERT_TRUE(up.start()); }

void LauncherTest::writeEndpoints(const json& overrides) {
  json rewrite = json::object();
  // Every host of the launcher's table, so nothing reaches the internet.
  for (const char* host : {"https://launchermeta.mojang.com/",
                           "https://launcher.mojang.com/",
                           "https://api.mojang.com/",
                           "https://sessionserver.mojang.com/",
                           "https://textures.minecraft.net/",
                           "https://api.minecraftservices.com/",
                           "https://login.microsoftonline.com/",
                           "https://user.auth.xboxlive.com/",
                           "https://xsts.auth.xboxlive.com/",
                           "https://api.modrinth.com/",
                           "https://cdn.modrinth.com/",
                           "https://modrinth.com/",
                           "https://bmclapi2.bangbang93.com/",
                           "https://mod.mcimirror.top/",
                           "https://meta.fabricmc.net/",
                           "https://maven.fabricmc.net/",
                           "https://meta.quiltmc.org/",
                           "https://maven.quiltmc.org/",
                           "https://files.minecraftforge.net/",
                           "https://maven.minecraftforge.net/",
                           "https://maven.neoforged.net/",
                           "https://repo1.maven.org/",
                           "https://minecraft.wiki/",
                           "https://zh.minecraft.wiki/"}) {
    rewrite[host] = up.url("/elsewhere/");
  }
  rewrite["https://piston-meta.mojang.com/"] = up.url("/meta/");
  rewrite["https://piston-data.mojang.com/"] = up.url("/data/");
  rewrite["https://libraries.minecraft.net/"] = up.url("/libs/");
  rewrite["https://resources.download.minecraft.net/"] = up.url("/assets/");
  // Applied last, so an override replaces the default for the same host.
  for (const auto& [from, to] : overrides.items()) rewrite[from] = to;
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // launcher reads it.
  std::ofstream(dir.file("endpoints.json")) << rewrite.dump();
  dir.write("config.json", R"({"source": "official", "threads": 8})");
}

void LauncherTest::startLauncher() {
  launcher = std::make_unique<LauncherProcess>(dir.path(), dir.file("endpoints.json"));
  ASSERT_TRUE(launcher->started());
  events = std::make_unique<EventStream>(launcher->port(), launcher->token());
  // Waiting for this greeting keeps a test from acting before the stream is connected.
  ASSERT_TRUE(events->waitFor(": hi\n\n"));
}

std::string LauncherTest::openedWith(std::string_view expected) const {
  std::string opened;
  // 200 tries of 50 ms. When time runs out the last text read is still returned, so the caller's
  // failure message can show it.
  for (int i = 0; i < 200; ++i) {
    opened = dir.read("opened.txt");
    if (opened.find(expected) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return opened;
}

void LauncherTest::TearDown() {
  // The game is ended while the launcher can still answer, and the stream is stopped before its
  // server goes away.
  if (launcher) launcher->call("kill");
  if (events) events->stop();
  launcher.reset();
  events.reset();
}

}  // namespace qv::testing
