#pragma once
// The user's download source and the one-time probe that decides "auto": the
// official manifest and its mirror form are fetched side by side, and the
// faster good answer names the source ("bmclapi" when neither answers).

#include <memory>
#include <mutex>
#include <string>

#include "core/context.hpp"

namespace qv::dl {

class SourceChoice {
 public:
  SourceChoice();
  ~SourceChoice();  // stop()
  SourceChoice(const SourceChoice&) = delete;
  SourceChoice& operator=(const SourceChoice&) = delete;

  // "auto" (the default), "official" or "bmclapi", from Config::Source.
  void set(std::string source);
  std::string current() const;
  // "official" or "bmclapi" once the probe has finished; empty before.
  std::string probed() const;

  // Runs the probe once (started by the first caller) and waits up to 7 s
  // for it; returns the probed source at that moment.
  std::string probe(const Context& ctx);
  // Waits for the probe only when it matters: source "auto" and no result yet.
  void ensureProbe(const Context& ctx);
  // Ends a running probe and waits for its thread; a later probe() asks again.
  void stop();

  struct Probe;

 private:
  mutable std::mutex mu_;
  std::string source_ = "auto";
  std::string probed_;
  std::shared_ptr<Probe> probe_;
};

}  // namespace qv::dl
