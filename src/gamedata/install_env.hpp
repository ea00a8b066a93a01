#pragma once
// What installers that create instances receive from the service.

#include <string>

#include "core/progress.hpp"
#include "gamedata/config.hpp"

namespace qv {

struct InstallEnv {
  Config cfg;           // the settings when the install began
  std::string DataDir;  // the launcher's data folder
  Reporter Progress;    // file progress
  StageReporter Stage;  // short stage texts
  std::string Name;     // the instance to create, where one is created
};

}  // namespace qv
