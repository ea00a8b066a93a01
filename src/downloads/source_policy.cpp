/*
 * Turns a failed attempt into a next step in two stages: classify reduces an error to a failure
 * kind, and judge combines that kind with the attempt's position to choose the step and whether
 * the host is blamed. chooseSources builds the list that such positions index into. None of these
 * functions keeps state between calls.
 */
#include "downloads/source_policy.hpp"

#include "downloads/network.hpp"
#include "downloads/sources.hpp"

namespace qv::dl {

using namespace std::chrono_literals;

namespace {
constexpr auto kPassPause = 400ms;  // times the pass number, between a file's passes
}  // namespace

// The order of the tests matters: 404 must come before the check for any status, and whatever
// matches nothing, a stall for instance, ends as Transport.
Failure classify(const Context& ctx, const Error& e) {
  if (ctx.done() || e.isCancelled()) return Failure::Ended;
  if (e.is(ErrorKind::LocalFile)) return Failure::LocalFile;
  if (e.hasHttpStatus(404)) return Failure::NotFound;
  if (e.httpStatus() != 0) return Failure::BadStatus;
  if (e.is(ErrorKind::TooSlow)) return Failure::Crawl;
  if (e.is(ErrorKind::Verify)) return Failure::BadData;
  return Failure::Transport;
}

Verdict judge(Fetching what, Failure failure, const Attempt& at) {
  // Nothing another source could mend: the caller is gone, or this machine
  // cannot hold the file.
  if (failure == Failure::Ended || failure == Failure::LocalFile) return {Next::Stop, false, false};
  // With two sources and two passes, a failure at source 1 of pass 1 gives NextPass, and in pass 2
  // it gives Stop.
  Next next = at.source + 1 < at.sources ? Next::NextSource
              : at.pass < at.passes      ? Next::NextPass
                                         : Next::Stop;
  bool counts = false;
  switch (what) {
    case Fetching::File:
      counts = failure != Failure::NotFound;
      break;
    case Fetching::Document:
      counts = true;
      break;
    case Fetching::Post:
      counts = failure == Failure::Transport;
      break;
  }
  bool lostBySpeed = what == Fetching::File && failure == Failure::Crawl && at.sources > 1;
  return {next, counts, lostBySpeed};
}

std::chrono::milliseconds pauseAfterPass(Fetching what, int pass) {
  return what == Fetching::File ? pass * kPassPause : 0ms;
}

std::vector<std::string> chooseSources(Network& net, Fetching what, const std::string& url,
                                       const std::vector<std::string>& alternates) {
  std::vector<std::string> sources = Candidates(net, url);
  if (what == Fetching::File) {
    // Alternates are appended after the ordering, so they cannot move ahead of the URL's own
    // forms.
    net.races().order(sources);
    sources.insert(sources.end(), alternates.begin(), alternates.end());
  }
  return sources;
}

}  // namespace qv::dl
