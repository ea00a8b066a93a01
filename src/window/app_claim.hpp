#pragma once
// The desktop's own single-instance means for the windowed launcher: an
// application id derived from the data folder, claimed on the session bus.
// The first start owns it; a later start hands its command line over and ends
// with the first one's answer. Without a session bus nothing is claimed and
// the data folder's lock decides alone.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::window {

class AppClaim {
 public:
  // Receives a later start's arguments (after the program name) on the window
  // thread; returns "" when done, else the message that start prints before
  // it ends with status 1.
  using OnCommandLine = std::function<std::string(const std::vector<std::string>& args)>;

  // Claims `appId` (a valid application id). Null when the desktop offers no
  // such means.
  static std::unique_ptr<AppClaim> claim(const std::string& appId);
  virtual ~AppClaim() = default;

  // Whether another launcher already owns the id.
  virtual bool remote() const = 0;
  // Remote only: hands the command line over and returns the exit status the
  // owner answered.
  virtual int forward(int argc, char** argv) = 0;
  // Owner only: what to do with later starts' command lines.
  virtual void onCommandLine(OnCommandLine handler) = 0;
};

}  // namespace qv::window
