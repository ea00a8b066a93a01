/*
 * Starts a processor, collects its output on two reader threads while the calling thread waits for
 * it to exit, and cuts the collected text down for display. Both readers append to one string
 * under a mutex, so the two streams interleave in the order their chunks arrive.
 */
#include "loaders/processor_run.hpp"

#include <mutex>
#include <thread>

#include "platform/process.hpp"

namespace qv {

namespace {
// Only the end of the output is ever shown; a chatty processor must not grow
// the buffer without bound.
constexpr size_t kKeepBytes = 64 * 1024;
constexpr size_t kShownBytes = 600;
}  // namespace

Result<ProcessorOutcome> runProcessor(const Context& ctx, const std::string& program,
                                      const std::vector<std::string>& args,
                                      const std::string& workDir) {
  QV_TRY_STATUS(ctx.check());
  platform::ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  spec.workDir = workDir;
  spec.hideWindow = true;
  auto proc = QV_TRY(platform::Process::start(spec));

  std::mutex mu;
  std::string output;
  auto drain = [&](platform::Stream s) {
    char buf[8192];
    for (;;) {
      auto n = proc->read(s, buf, sizeof buf);
      if (!n || *n == 0) return;
      std::lock_guard lock(mu);
      output.append(buf, *n);
      // Trimming waits until 128 KiB and then cuts back to 64 KiB, so the costly front erase does
      // not run on each read.
      if (output.size() > 2 * kKeepBytes) output.erase(0, output.size() - kKeepBytes);
    }
  };
  Result<int64_t> code = 0;
  {
    OnDone killer(ctx, [&proc] { proc->kill(); });
    // Each stream needs its own reader, or a child blocked on one full pipe would never exit.
    std::thread out(drain, platform::Stream::Out);
    std::thread err(drain, platform::Stream::Err);
    code = proc->wait();
    out.join();
    err.join();
  }
  // Cancellation is tested first, since a killed process may still deliver an exit code.
  if (ctx.done()) return fail(*ctx.err());
  if (!code) return fail(std::move(code).error());
  return ProcessorOutcome{*code, std::move(output)};
}

std::string outputTail(const std::string& output) {
  std::string_view s = output;
  if (s.size() > kShownBytes) s.remove_prefix(s.size() - kShownBytes);
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace qv
