#pragma once
// Mojang's official Java runtimes, installed into the data folder's runtime
// folder (one sub-folder per component) when no suitable Java is found.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/progress.hpp"
#include "downloads/transfer.hpp"
#include "java/java.hpp"

namespace qv {

// The runtime component that serves a Java major version.
std::string componentFor(int major);

// The first entry of a component in the runtime index for a platform key:
// its manifest URL and version name, or nothing when the list is missing or empty.
struct RuntimeEntry {
  std::string manifestURL;
  std::string manifestSHA1;
  std::string versionName;
};
std::optional<RuntimeEntry> findRuntime(const nlohmann::json& index, const std::string& platformKey,
                                        const std::string& component);

// What a component's file manifest asks for under `target`: folders to make,
// files to fetch and the files to mark executable. Entries whose path would
// leave `target` are left out.
struct RuntimeFiles {
  std::vector<std::string> directories;
  std::vector<dl::File> Files;
  std::vector<std::string> executables;
};
RuntimeFiles runtimeFiles(const nlohmann::json& manifest, const std::string& target);

// Downloads the component ("jre-legacy" when empty) with `workers` parallel
// transfers and returns its Java, marked managed. Files already complete are
// kept, so a second run finishes a broken one. Empties the detection cache.
Result<Java> InstallRuntime(const Context& ctx, const std::string& dataDir, std::string component,
                            int workers, const Reporter& report = {});

}  // namespace qv
