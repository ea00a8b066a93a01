#pragma once
// The fixture the end-to-end tests share: a data folder whose outside hosts
// all lead to one fake upstream, the launcher started on it, and its event
// stream.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "launcher_process.hpp"
#include "support/event_stream.hpp"
#include "support/temp_dir.hpp"
#include "upstream.hpp"

namespace qv::testing {

class LauncherTest : public ::testing::Test {
 protected:
  // Starts the fake upstream.
  void SetUp() override;
  // Writes endpoints.json, leading every host of the launcher's table to the fake upstream
  // (Mojang's file hosts under /meta/, /data/, /libs/ and /assets/, all
  // others under /elsewhere/; unknown paths are 404s) with `overrides` on
  // top, and a config.json with the official source and 8 threads.
  void writeEndpoints(const json& overrides = json::object());
  // Starts the launcher and waits until its event stream is open.
  void startLauncher();
  // Ends a running game, the event stream and the launcher.
  void TearDown() override;

  std::string gameDir() const { return dir.file(".minecraft"); }
  // What the stub opener was asked to open, read once it holds `expected`
  // (at most 10 s later): the opener runs beside the launcher's answer.
  std::string openedWith(std::string_view expected) const;

  TempDir dir;
  fake::Upstream up;
  std::unique_ptr<LauncherProcess> launcher;
  std::unique_ptr<EventStream> events;
};

}  // namespace qv::testing
