#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/process.hpp"

extern char** environ;

namespace qv::platform {

namespace {

// How far the nice value is lowered for a high-priority game.
constexpr int kRaisedNiceStep = 5;

// What the child reports through the status pipe before exec.
constexpr char kNiceFailed = 'n';
constexpr char kExecFailed = 'e';

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Marks every descriptor from 3 up close-on-exec, so the game inherits only
// its three standard streams. Runs in the child between fork and exec, so it
// uses system calls only.
void closeOthersOnExec() {
#ifdef SYS_close_range
  constexpr unsigned kCloseRangeCloexec = 1u << 2;
  if (::syscall(SYS_close_range, 3u, ~0u, kCloseRangeCloexec) == 0) return;
#endif
  long max = ::sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536) max = 65536;
  for (int fd = 3; fd < max; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void writeAll(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = ::write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    len -= static_cast<size_t>(n);
  }
}

std::vector<std::string> mergedEnvironment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : extra) {
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
        replaced = true;
        break;
      }
    }
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

class LinuxProcess final : public Process {
 public:
  LinuxProcess(pid_t pid, int out, int err, bool raised)
      : pid_(pid), out_(out), err_(err), raised_(raised), stop_(::eventfd(0, EFD_CLOEXEC)) {}
  ~LinuxProcess() override {
    closeFd(out_);
    closeFd(err_);
    closeFd(stop_);
  }

  bool priorityRaised() const override { return raised_; }

  Result<size_t> read(Stream s, char* buf, size_t len) override {
    int fd = s == Stream::Out ? out_ : err_;
    for (;;) {
      // Wait for output or for stopReading, whichever comes first.
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}};
      int ready = ::poll(fds, stop_ >= 0 ? 2 : 1, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return fail(Error::fromErrno(errno, "poll"));
      }
      if (fds[1].revents & POLLIN) return 0;
      ssize_t n = ::read(fd, buf, len);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return fail(Error::fromErrno(errno, "read"));
    }
  }

  void stopReading() override {
    // The counter stays raised, so every later read ends at once as well.
    uint64_t one = 1;
    if (stop_ >= 0) (void)!::write(stop_, &one, sizeof one);
  }

  void kill() override {
    // The child is reaped only under this lock, so its pid cannot have been
    // handed to another process while we signal it.
    std::lock_guard lock(mu_);
    if (!exited_) ::kill(pid_, SIGKILL);
  }

  Result<int64_t> wait() override {
    {
      std::lock_guard lock(mu_);
      if (exited_) return code_;
    }
    siginfo_t info{};
    for (;;) {
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) break;
      if (errno != EINTR) return fail(Error::fromErrno(errno, "wait"));
    }
    std::lock_guard lock(mu_);
    if (exited_) return code_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return fail(Error::fromErrno(errno, "wait"));
    }
    exited_ = true;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return code_;
  }

 private:
  pid_t pid_;
  int out_;
  int err_;
  bool raised_;
  int stop_;  // an eventfd, readable once stopReading was called
  std::mutex mu_;
  bool exited_ = false;
  int64_t code_ = -1;
};

}  // namespace

Result<std::unique_ptr<Process>> Process::start(const ProcessSpec& spec) {
  // Everything the child needs is prepared here: between fork and exec only
  // system calls are safe in a process with threads.
  std::vector<std::string> env = mergedEnvironment(spec.extraEnv);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args;
  args.push_back(spec.program);
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const char* program = spec.program.c_str();
  const char* workDir = spec.workDir.empty() ? nullptr : spec.workDir.c_str();
  int targetNice = 0;
  if (spec.highPriority) {
    errno = 0;
    int current = ::getpriority(PRIO_PROCESS, 0);
    targetNice = (errno == 0 ? current : 0) - kRaisedNiceStep;
  }

  int out[2] = {-1, -1}, err[2] = {-1, -1}, status[2] = {-1, -1};
  int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  auto cleanup = [&] {
    closeFd(out[0]);
    closeFd(out[1]);
    closeFd(err[0]);
    closeFd(err[1]);
    closeFd(status[0]);
    closeFd(status[1]);
    closeFd(devNull);
  };
  if (devNull < 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
      ::pipe2(status, O_CLOEXEC) != 0) {
    int e = errno;
    cleanup();
    return fail(Error::fromErrno(e, "pipe"));
  }

  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    cleanup();
    return fail(Error::fromErrno(e, "fork"));
  }
  if (pid == 0) {
    auto die = [&](int e) {
      char record[1 + sizeof(int)];
      record[0] = kExecFailed;
      std::memcpy(record + 1, &e, sizeof e);
      writeAll(status[1], record, sizeof record);
      ::_exit(127);
    };
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    if (::dup2(devNull, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) die(errno);
    if (workDir && ::chdir(workDir) != 0) die(errno);
    if (spec.highPriority && ::setpriority(PRIO_PROCESS, 0, targetNice) != 0) {
      char note = kNiceFailed;
      writeAll(status[1], &note, 1);
    }
    closeOthersOnExec();
    ::execve(program, argv.data(), envp.data());
    die(errno);
  }

  closeFd(out[1]);
  closeFd(err[1]);
  closeFd(status[1]);
  closeFd(devNull);
  // The status pipe closes at exec; until then the child may report.
  std::string report;
  char buf[16];
  for (;;) {
    ssize_t n = ::read(status[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report.append(buf, static_cast<size_t>(n));
  }
  closeFd(status[0]);
  if (size_t at = report.find(kExecFailed);
      at != std::string::npos && report.size() >= at + 1 + sizeof(int)) {
    int e = 0;
    std::memcpy(&e, report.data() + at + 1, sizeof e);
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    cleanup();
    return fail(Error::fromErrno(e, spec.program));
  }
  bool raised = spec.highPriority && report.find(kNiceFailed) == std::string::npos;
  return std::make_unique<LinuxProcess>(pid, out[0], err[0], raised);
}

}  // namespace qv::platform
