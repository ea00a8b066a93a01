/*
 * Spawns a program with its output tied to a pipe, reads that pipe until it closes, then collects
 * the exit code. Both phases share one deadline, and running out of time in either kills and reaps
 * the child.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/command_output.hpp"

extern char** environ;

namespace qv::platform {

namespace {
using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as waiting forever.
int remainingMs(Clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// SIGKILL cannot be ignored, so the blocking wait ends; without it the child would stay a zombie.
void killAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}
}  // namespace

Result<CommandOutput> runCommand(const std::string& program, const std::vector<std::string>& args,
                                 std::chrono::milliseconds timeout, size_t maxBytes) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error::fromErrno(errno, "pipe"));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The duplicates on 1 and 2 lose O_CLOEXEC and survive the exec, while the original pipe ends
  // close in the child.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  // The parent's write end has to close as well, or read would never report end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    // posix_spawn returns its error code instead of setting errno.
    return fail(Error::fromErrno(rc, "start " + program));
  }

  const auto deadline = Clock::now() + timeout;
  CommandOutput result;
  char buf[4096];
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    int ready = ::poll(&p, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      ::close(fds[0]);
      killAndReap(pid);
      return fail(Error::msg(program + " 运行超时"));
    }
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // With maxBytes 5000 and 4096 bytes stored, room is 904. Reading goes on once room is 0, so
    // the child does not block on a full pipe.
    size_t room = maxBytes > result.output.size() ? maxBytes - result.output.size() : 0;
    result.output.append(buf, std::min(room, static_cast<size_t>(n)));
  }
  ::close(fds[0]);

  // The output is closed; the program should be ending now.
  for (;;) {
    // A program can close its output and keep running, so this polls instead of blocking.
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      // Death by a signal follows the shell convention: SIGKILL, 9, gives 137.
      result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return result;
    }
    if (done < 0 && errno != EINTR) return fail(Error::fromErrno(errno, "wait " + program));
    if (Clock::now() >= deadline) {
      killAndReap(pid);
      return fail(Error::msg(program + " 运行超时"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace qv::platform
