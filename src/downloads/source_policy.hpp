#pragma once
// One rule for every request loop of the launcher (files, documents, POSTs):
// which sources to try and in what order, and what a failed attempt means
// for the ones left: try the next source, start the next pass over all of
// them, or stop. Whether the failure counts against the host's health is
// decided here as well, so the loops cannot drift apart.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace qv::dl {

class Network;

// What a loop fetches; they differ only in what counts against a host.
enum class Fetching {
  File,      // a file of the transfer engine: a 404 says the file is absent, not the host sick
  Document,  // a document (GetBytes): every failure of a live attempt counts
  Post,      // a POST: only a failure to reach the host counts; any answer shows it is up
};

// Failures that lead to different next steps.
enum class Failure {
  Ended,      // the attempt's context ended (the caller's cancellation, or a race won elsewhere)
  LocalFile,  // the file cannot be created, written or placed on this machine
  NotFound,   // HTTP 404: this source lacks it
  BadStatus,  // another unexpected HTTP status
  Crawl,      // the slow rule gave up on the source
  BadData,    // the data failed verification, or the answer broke off after its head
  Transport,  // the host could not be reached, timed out or stalled
};
// The failure kind of an error, recognised by its kind and status, never its text.
Failure classify(const Context& ctx, const Error& e);

enum class Next { NextSource, NextPass, Stop };

// Where a failed attempt stood: its pass (from 1) of `passes`, and its
// source's index among `sources`.
struct Attempt {
  int pass = 1;
  int passes = 1;
  size_t source = 0;
  size_t sources = 1;
};

struct Verdict {
  Next next;
  bool countsAgainstHost;
  bool lostBySpeed;  // a file's source crawled while another could serve
  bool operator==(const Verdict&) const = default;
};
Verdict judge(Fetching what, Failure failure, const Attempt& at);

// The passes over a file's sources, and the pause after each but the last.
inline constexpr int kFilePasses = 3;
inline constexpr int kDocumentPasses = 2;
std::chrono::milliseconds pauseAfterPass(Fetching what, int pass);

// The sources for a URL in the order to try: its official and mirror forms
// as Candidates orders them; for files a source that keeps losing races by
// crawling goes second, and the alternates follow.
std::vector<std::string> chooseSources(Network& net, Fetching what, const std::string& url,
                                       const std::vector<std::string>& alternates = {});

}  // namespace qv::dl
