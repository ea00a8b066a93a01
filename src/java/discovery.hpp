#pragma once
// Finding the Java installations on the machine: candidate folders from the
// environment, the usual install folders and the runtime folders of launchers;
// each candidate probed through its release file (or "java -version"); the
// sorted result cached by its owner, the service.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "java/java.hpp"
#include "platform/host_facts.hpp"

namespace qv {

// The major version of a version text: 1.8.0_392 -> 8, 21.0.2 -> 21; 0 when
// the text does not start with digits.
int javaMajor(const std::string& version);

// The installation in `home`, or nothing when there is no usable Java there.
std::optional<Java> probeJava(const std::string& home,
                              const platform::HostFacts& facts = platform::host());

// A folder to search and how deep.
struct SearchRoot {
  std::string path;
  int depth;
};
// The folders walked after JAVA_HOME and PATH, in search order, for the given
// system and environment. Roots whose variable is unset are left out.
std::vector<SearchRoot> javaSearchRoots(const platform::HostFacts& facts,
                                        const std::function<std::string(const std::string&)>& env,
                                        const std::string& gameDir, const std::string& dataDir);

// Reports every folder below `folder` (itself included) that holds the Java
// executable, not looking inside a folder once it is one.
void walkHomes(const std::string& folder, int depth,
               const std::function<void(const std::string&)>& report,
               const platform::HostFacts& facts = platform::host());

// Candidate homes in search order, with repeats: JAVA_HOME, the homes of the
// Java executables on PATH (links resolved), then the homes below the search roots.
std::vector<std::string> candidateHomes(const std::string& gameDir, const std::string& dataDir);

// Probes candidates in order (each folder once), marks those under the data
// folder's runtime folder as managed, and sorts: newer major first, 64-bit
// before 32-bit, otherwise candidate order.
std::vector<Java> collectJava(const std::vector<std::string>& candidates,
                              const std::string& dataDir,
                              const platform::HostFacts& facts = platform::host());

enum class JavaScan { Cached, Refresh };

// The last search's installations. An empty result is kept like any other,
// so a machine without Java is not searched again on every call. The service
// owns one and hands it down with its contexts.
class JavaCache {
 public:
  // The kept list, unless a refresh is asked for or nothing was searched
  // yet; then `search` runs. Concurrent callers wait for one search.
  std::vector<Java> detect(JavaScan scan, const std::function<std::vector<Java>()>& search);
  // The next detect searches again (after a runtime was installed).
  void forget();

 private:
  std::mutex mu_;
  std::optional<std::vector<Java>> list_;
};

// The installations on this machine, through the cache handed down with the
// context (searched afresh without one).
std::vector<Java> DetectJava(const Context& ctx, const std::string& gameDir,
                             const std::string& dataDir, JavaScan scan = JavaScan::Cached);

}  // namespace qv
