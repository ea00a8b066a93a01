// The pieces that keep one launcher per data folder: the folder's lock and
// the channel a later start hands its command line over.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/instance_lock.hpp"
#include "platform/local_channel.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;
using qv::testing::TempDir;

TEST(InstanceLock, OneHolderPerFolderAndAKilledHoldersLockIsTakenOver) {
  TempDir a, b;
  auto first = InstanceLock::acquire(a.path());
  ASSERT_TRUE(first && *first);
  auto second = InstanceLock::acquire(a.path());
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second) << "a second holder on the same folder";
  auto other = InstanceLock::acquire(b.path());
  ASSERT_TRUE(other && *other) << "another folder is free";
  first->reset();
  EXPECT_TRUE(InstanceLock::acquire(a.path()).value()) << "released with its holder";

  // Another process holds it (util-linux's flock, an independent user of the
  // same lock), then dies by SIGKILL without a word.
  ProcessSpec spec;
  spec.program = "/usr/bin/flock";
  // --no-fork: the holder is the one process, and the lock dies with it.
  spec.args = {"--no-fork", a.file("quillaven.lock"), "/bin/sh", "-c", "echo held; exec sleep 60"};
  auto holder = Process::start(spec);
  ASSERT_TRUE(holder);
  char c = 0;
  ASSERT_TRUE((*holder)->read(Stream::Out, &c, 1));  // "held": the lock is taken
  EXPECT_FALSE(InstanceLock::acquire(a.path()).value());
  (*holder)->kill();
  (void)(*holder)->wait();
  EXPECT_TRUE(InstanceLock::acquire(a.path()).value());
}

TEST(LocalChannel, OneMessageOneAnswerAndNothingWithoutAListener) {
  std::string name = "test" + std::to_string(::getpid());
  std::atomic<int> served{0};
  auto server = ChannelServer::listen(name, [&](const std::string& message) {
    ++served;
    return "got " + message;
  });
  ASSERT_TRUE(server) << server.error().text();
  EXPECT_EQ(sendOverChannel(name, "[\"--launch\",\"a\"]", 5s).value(), "got [\"--launch\",\"a\"]");
  EXPECT_EQ(sendOverChannel(name, "", 5s).value(), "got ");
  // A message over the bound is not handed to the handler.
  EXPECT_FALSE(sendOverChannel(name, std::string(kChannelMessageMax + 1, 'x'), 5s));
  EXPECT_EQ(served.load(), 2);
  // The name is taken while the first listens.
  EXPECT_FALSE(ChannelServer::listen(name, [](const std::string&) { return std::string(); }));
  server->reset();
  EXPECT_FALSE(sendOverChannel(name, "[]", 1s));
}

}  // namespace
}  // namespace qv::platform
