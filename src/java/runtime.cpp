/*
 * Installs a Java runtime component by following a chain of documents: the index names a manifest,
 * and the manifest names the files. Parsing is kept apart from network and disk: `findRuntime` and
 * `runtimeFiles` only turn JSON into plain data, and `InstallRuntime` does the downloading, sets
 * permissions and probes the result. The steps depend on their order, since files must be in place
 * before they are made executable, and executable before the probe may need to run them.
 */
#include "java/runtime.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/endpoints.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "downloads/sources.hpp"
#include "downloads/transfer.hpp"
#include "files/routines.hpp"
#include "java/discovery.hpp"
#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "platform/fs_path.hpp"
#include "platform/host_facts.hpp"
#include "platform/paths.hpp"

namespace qv {

namespace {

constexpr const char* kRuntimeIndexPath =
    "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";

// A missing key, a value of another type and a parent that is not an object all read as empty, so
// unexpected JSON does not throw.
std::string stringAt(const nlohmann::json& o, const char* key) {
  if (!o.is_object()) return {};
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The pointer refers into `o` and is valid only as long as that document lives unchanged.
const nlohmann::json* objectAt(const nlohmann::json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it != o.end() && it->is_object() ? &*it : nullptr;
}

// Component names become folder names: one plain path component only.
bool plainName(const std::string& name) {
  // "." and ".." contain no separator but would name the runtime folder itself or its parent.
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\:") == std::string::npos;
}

}  // namespace

// Each bound is inclusive: 16 still gives alpha, 17 alone gives gamma, 18 to 21 give delta, and
// anything newer gives epsilon.
std::string componentFor(int major) {
  if (major <= 8) return "jre-legacy";
  if (major <= 16) return "java-runtime-alpha";
  if (major == 17) return "java-runtime-gamma";
  if (major <= 21) return "java-runtime-delta";
  return "java-runtime-epsilon";
}

// Takes the first entry listed for the component. An absent platform or component, or an empty
// list, gives nothing; an entry that merely lacks its manifest comes back with empty fields.
std::optional<RuntimeEntry> findRuntime(const nlohmann::json& index, const std::string& platformKey,
                                        const std::string& component) {
  const nlohmann::json* platform = objectAt(index, platformKey.c_str());
  if (!platform) return std::nullopt;
  auto list = platform->find(component);
  if (list == platform->end() || !list->is_array() || list->empty()) return std::nullopt;
  const nlohmann::json& first = list->front();
  RuntimeEntry e;
  if (const nlohmann::json* manifest = objectAt(first, "manifest")) {
    e.manifestURL = stringAt(*manifest, "url");
    e.manifestSHA1 = stringAt(*manifest, "sha1");
  }
  if (const nlohmann::json* version = objectAt(first, "version"))
    e.versionName = stringAt(*version, "name");
  return e;
}

// The keys of "files" are paths relative to the component's folder. Entries of a type other than
// "directory" or "file" are passed over, and a manifest without "files" gives an empty plan.
RuntimeFiles runtimeFiles(const nlohmann::json& manifest, const std::string& target) {
  RuntimeFiles out;
  const nlohmann::json* list = objectAt(manifest, "files");
  if (!list) return out;
  for (auto it = list->begin(); it != list->end(); ++it) {
    // Entries that would land outside the component's folder are ignored.
    auto local = within(target, it.key());
    if (!local) continue;
    std::string type = stringAt(it.value(), "type");
    if (type == "directory") {
      out.directories.push_back(*local);
    } else if (type == "file") {
      const nlohmann::json* downloads = objectAt(it.value(), "downloads");
      const nlohmann::json* raw = downloads ? objectAt(*downloads, "raw") : nullptr;
      // Only the "raw" form is used; a file that does not offer it is left out of the plan.
      if (!raw) continue;
      auto size = raw->find("size");
      out.Files.push_back(
          dl::File{stringAt(*raw, "url"),
                   *local,
                   stringAt(*raw, "sha1"),
                   size != raw->end() && size->is_number_integer() ? size->get<int64_t>() : 0,
                   {}});
      auto exe = it.value().find("executable");
      if (exe != it.value().end() && exe->is_boolean() && exe->get<bool>())
        out.executables.push_back(*local);
    }
  }
  return out;
}

Result<Java> InstallRuntime(const Context& ctx, const std::string& dataDir, std::string component,
                            int workers, const Reporter& report) {
  // The same component that `componentFor` gives for Java 8 and older.
  if (component.empty()) component = "jre-legacy";
  if (!plainName(component)) return fail(fmt::format("非法的 Java 组件名 {}", component));

  nlohmann::json index;
  if (auto st = dl::GetJSON(ctx, dl::url(dl::Endpoint::PistonMeta, kRuntimeIndexPath), index);
      !st) {
    return fail(Error::wrap("获取 Java 运行时列表失败：", std::move(st).error()));
  }
  auto entry = findRuntime(index, platform::host().runtimeKey, component);
  if (!entry) return fail(fmt::format("官方没有为此系统提供 {}", component));

  // The manifest lists the hashes of every file we are about to run, so it is
  // checked against the index's hash before use.
  std::string manifestText = QV_TRY(dl::GetBytes(ctx, entry->manifestURL));
  if (!entry->manifestSHA1.empty() &&
      crypto::sha1Hex(manifestText) != text::asciiLower(entry->manifestSHA1)) {
    return fail(Error::wrap(fmt::format("下载 {} 的文件清单失败：", component), dl::errVerify()));
  }
  // With exceptions turned off, a parse error yields a discarded value, which is tested next.
  nlohmann::json manifest = nlohmann::json::parse(manifestText, nullptr, false);
  if (manifest.is_discarded()) return fail(fmt::format("{} 的文件清单不是有效的 JSON", component));

  // Spelled as the Java search spells the homes it finds under the data
  // folder, so the installed Java is the same home to both.
  const platform::HostFacts& facts = platform::host();
  const std::string target =
      platform::joinPath(facts, platform::joinPath(facts, dataDir, "runtime"), component);
  RuntimeFiles plan = runtimeFiles(manifest, target);
  // Creates the listed folders up front, including those that will hold no file. A failure here
  // does not stop the installation.
  for (const std::string& dir : plan.directories) (void)fs::makeDirs(dir);
  std::vector<dl::File> files = std::move(plan.Files);
  std::vector<std::string> executables = std::move(plan.executables);

  // A failed batch returns here, so the cached Java list stays as it was.
  QV_TRY_STATUS(dl::Batch(ctx, "Java " + entry->versionName, std::move(files), workers, report));

  for (const std::string& exe : executables) {
    std::error_code ec;
    // Sets read and execute for everyone and write for the owner, replacing the mode the file had.
    // Errors are ignored; the probe below decides whether the result is usable.
    std::filesystem::permissions(fs::toPath(exe), static_cast<std::filesystem::perms>(0755),
                                 std::filesystem::perm_options::replace, ec);
  }

  auto java = probeJava(target);
  // On macOS the runtime is packed as a bundle, with the actual home further down.
  if (!java) java = probeJava(path::join(target, "jre.bundle/Contents/Home"));
  if (!java) return fail("Java 安装后无法识别");
  // `probeJava` leaves this flag false; in a search it is `collectJava` that sets it from the
  // path.
  java->Managed = true;
  // Without this, a cached detection would keep returning the list made before the installation.
  if (JavaCache* own = ctx.find<JavaCache>()) own->forget();
  return *java;
}

}  // namespace qv
