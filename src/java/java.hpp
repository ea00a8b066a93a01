#pragma once
// One Java installation found on the machine.

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace qv {

struct Java {
  std::string Path;     // the launcher's executable inside the home's bin folder
  std::string Home;     // the installation folder
  std::string Version;  // such as 17.0.8 or 1.8.0_392
  int Major = 0;        // 8, 17, 21 ...; always at least 1
  bool Bits64 = true;
  std::string Vendor;    // implementor from the release file, or empty
  bool Managed = false;  // installed by this launcher under the data folder's runtime

  bool operator==(const Java&) const = default;
};

// The keys the page reads: path, home, version, major, bits64, vendor, managed.
nlohmann::ordered_json javaToJSON(const Java& j);

}  // namespace qv
