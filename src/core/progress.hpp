#pragma once
// One progress report of a long operation, as the page receives it.

#include <cstdint>
#include <functional>
#include <string>

namespace qv {

struct Progress {
  std::string Stage;  // label of the current step
  int Done = 0;       // files finished
  int Total = 0;      // files to do
  int64_t Bytes = 0;  // bytes received so far
  int64_t Speed = 0;  // bytes per second; 0 when no figure is available
};

using Reporter = std::function<void(const Progress&)>;
using StageReporter = std::function<void(const std::string&)>;

}  // namespace qv
