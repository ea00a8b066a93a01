#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/shell_open.hpp"

extern char** environ;

namespace qv::platform {

Status OpenPath(const std::string& target) {
  std::string arg = openableTarget(target);
  if (arg.empty()) return fail("无法打开：" + target);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener needs no input, and its chatter must not mix with our output.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Whatever it starts (a browser, a file manager) must not hold our sockets or pipes.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  char program[] = "xdg-open";
  char* argv[] = {program, arg.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return fail(Error::wrap("无法启动 xdg-open：", Error::fromErrno(rc, "spawn xdg-open")));

  // Not waited for by the caller; a detached waiter reaps it so no zombie is left behind.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace qv::platform
