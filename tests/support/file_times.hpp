#pragma once
// Setting the modification time of a file or a folder. The C runtime of
// Windows cannot set a folder's (std::filesystem refuses with "permission
// denied"); the system call can.

#include <filesystem>
#include <string>

namespace qv::testing {

// Sets the modification time of the file or folder at `path`; false when it
// could not be set.
bool setModified(const std::string& path, std::filesystem::file_time_type when);

}  // namespace qv::testing
