/*
 * Decodes an installer's profile JSON into a ForgeProfile, then turns the profile's templates into
 * concrete values and paths for its processors. A ProcessorArgs starts with an empty table, so
 * build has to succeed before arg or outputPath is used; until then a {KEY} passes through as
 * plain text. Library coordinates and extracted entries are confined to their folder as they are
 * resolved, while plain values are checked only when outputPath resolves them. The archive reader
 * serves both build and the manifest lookup, and leaves its archive open for the caller to close.
 */
#include "loaders/forge_profile.hpp"
#include "core/text.hpp"

#include <fmt/format.h>
#include <zip.h>

#include "core/endpoints.hpp"
#include "core/path.hpp"
#include "files/routines.hpp"
#include "gamedata/maven.hpp"
#include "platform/fs.hpp"

namespace qv {

namespace {

std::string asciiTrimmed(std::string_view s) { return std::string(text::trimAsciiSpace(s)); }

using ojson = nlohmann::ordered_json;

Error broken(std::string why) { return Error::wrap("安装配置损坏：", Error::msg(std::move(why))); }

// A missing or null key succeeds and leaves `out` as it was, so optional lists need no check by
// the caller. Values are appended, and those before a non-text one stay in `out` when it fails.
Status readStrings(const ojson& doc, const char* key, std::vector<std::string>& out) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return {};
  if (!it->is_array()) return fail(broken(fmt::format("{} 不是数组", key)));
  for (const auto& s : *it) {
    if (!s.is_string()) return fail(broken(fmt::format("{} 里有非文本的值", key)));
    out.push_back(s.get<std::string>());
  }
  return {};
}

Status readString(const ojson& doc, const char* key, std::string& out) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return {};
  if (!it->is_string()) return fail(broken(fmt::format("{} 不是文本", key)));
  out = it->get<std::string>();
  return {};
}

bool keyChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// The size test keeps a lone "[" from counting as both brackets, so callers can always cut one
// character from each end.
bool bracketed(std::string_view s) { return s.size() >= 2 && s.front() == '[' && s.back() == ']'; }

}  // namespace

// Needs both the install object and a versionInfo with content: an empty object or array there
// counts as absent.
bool ForgeProfile::legacy() const {
  if (!Install || !Install->is_object()) return false;
  if (VersionInfo.is_null()) return false;
  if ((VersionInfo.is_object() || VersionInfo.is_array() || VersionInfo.is_string()) &&
      VersionInfo.empty()) {
    return false;
  }
  return true;
}

Result<ForgeProfile> parseForgeProfile(std::string_view text) {
  ojson doc;
  // The parser reports bad JSON by throwing; the exception is turned into a Result here.
  try {
    doc = ojson::parse(text);
  } catch (const std::exception& e) {
    return fail(broken(e.what()));
  }
  if (!doc.is_object()) return fail(broken("不是 JSON 对象"));
  ForgeProfile p;
  if (auto it = doc.find("spec"); it != doc.end() && it->is_number_integer())
    p.Spec = it->get<int>();
  QV_TRY_STATUS(readString(doc, "json", p.JSON));
  QV_TRY_STATUS(readString(doc, "path", p.Path));
  QV_TRY_STATUS(readString(doc, "minecraft", p.Minecraft));
  if (auto it = doc.find("data"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) return fail(broken("data 不是对象"));
    for (const auto& [key, sides] : it->items()) {
      // The row is made before its sides are read, so a key without any text value still reaches
      // the table later, as empty text.
      auto& row = p.Data[key];
      if (!sides.is_object()) return fail(broken(fmt::format("data.{} 不是对象", key)));
      for (const auto& [side, value] : sides.items()) {
        if (value.is_string()) row[side] = value.get<std::string>();
      }
    }
  }
  if (auto it = doc.find("libraries"); it != doc.end() && !it->is_null()) {
    // The list is wrapped in a minimal version document so that libraries here are decoded by the
    // same rules as in a version document.
    auto libs = versionFromJSON(ojson{{"libraries", *it}});
    if (!libs) return fail(Error::wrap("安装配置损坏：", std::move(libs).error()));
    p.Libraries = std::move(libs->Libraries);
  }
  if (auto it = doc.find("processors"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return fail(broken("processors 不是数组"));
    for (const auto& pr : *it) {
      if (!pr.is_object()) return fail(broken("processors 里有非对象的值"));
      ForgeProcessor proc;
      QV_TRY_STATUS(readStrings(pr, "sides", proc.sides));
      QV_TRY_STATUS(readString(pr, "jar", proc.Jar));
      QV_TRY_STATUS(readStrings(pr, "classpath", proc.classpath));
      QV_TRY_STATUS(readStrings(pr, "args", proc.args));
      if (auto o = pr.find("outputs"); o != pr.end() && !o->is_null()) {
        if (!o->is_object()) return fail(broken("outputs 不是对象"));
        for (const auto& [file, sha] : o->items()) {
          if (!sha.is_string()) return fail(broken("outputs 里有非文本的值"));
          proc.outputs[file] = sha.get<std::string>();
        }
      }
      p.Processors.push_back(std::move(proc));
    }
  }
  if (auto it = doc.find("install"); it != doc.end() && it->is_object()) p.Install = *it;
  if (auto it = doc.find("versionInfo"); it != doc.end()) p.VersionInfo = *it;
  return p;
}

Result<std::string> readZipFile(zip_t* archive, std::string_view name) {
  std::string entry(name);
  if (entry.starts_with("/")) entry.erase(0, 1);
  // Flag 0 asks for an exact, case-sensitive match of the full entry name, so "/data/a.bin" finds
  // only "data/a.bin".
  zip_int64_t index = zip_name_locate(archive, entry.c_str(), 0);
  if (index < 0) return fail(fmt::format("安装器里缺少 {}", entry));
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
    return fail(fmt::format("安装器里缺少 {}", entry));
  }
  zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
  if (!f) return fail(Error::wrap("安装器已损坏：", Error::msg(zip_strerror(archive))));
  std::string out;
  char buf[65536];
  zip_int64_t n;
  while ((n = zip_fread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  // zip_fread gives 0 at the end and a negative number on failure, so the last `n` tells a
  // complete read from a broken one. It is kept so that the entry is closed on both paths.
  bool bad = n < 0;
  zip_fclose(f);
  if (bad)
    return fail(Error::wrap("安装器已损坏：", Error::msg(fmt::format("无法读取 {}", entry))));
  return out;
}

Result<std::string> jarMainClass(const std::string& jar) {
  const std::string base = path::baseName(jar);
  int err = 0;
  zip_t* z = zip_open(jar.c_str(), ZIP_RDONLY, &err);
  if (!z) return fail(fmt::format("无法打开 {}", base));
  auto manifest = readZipFile(z, "META-INF/MANIFEST.MF");
  // The manifest text is already a separate copy, so the archive can be closed before parsing;
  // discarding never writes to the jar.
  zip_discard(z);
  if (!manifest) return fail(std::move(manifest).error());
  std::string_view text = *manifest;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline is still examined.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.size() > 64 * 1024) break;
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && asciiTrimmed(line.substr(0, colon)) == "Main-Class") {
      return asciiTrimmed(line.substr(colon + 1));
    }
    start = end + 1;
  }
  return fail(fmt::format("{} 没有 Main-Class", base));
}

// Text without a colon is returned whole, and with a single colon everything after it is taken:
// "a:b" gives "b".
std::string shortCoords(std::string_view coords) {
  size_t a = coords.find(':');
  if (a == std::string_view::npos) return std::string(coords);
  size_t b = coords.find(':', a + 1);
  return std::string(
      coords.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1));
}

std::string fixLegacyMaven(std::string_view url) {
  std::string_view forgeFiles = dl::base(dl::Endpoint::ForgeFiles);
  // Dropping the scheme lets the host match in both http and https addresses.
  forgeFiles.remove_prefix(forgeFiles.find("://") + 3);
  if (url.find(std::string(forgeFiles) + "/maven") != std::string_view::npos) {
    // The whole address is replaced by the repository root, not just its host.
    return dl::url(dl::Endpoint::ForgeMaven, "/");
  }
  for (std::string_view host : dl::mavenCentralAliases()) {
    if (url.find(host) != std::string_view::npos)
      return dl::url(dl::Endpoint::MavenCentral, "/maven2/");
  }
  std::string out(url);
  if (size_t at = out.find("http://"); at != std::string::npos) out.replace(at, 7, "https://");
  return out;
}

bool insideFolder(const std::string& folder, const std::string& p) {
  std::string root = path::clean(folder);
  std::string full = path::clean(p);
  // The closing slash stops "/a/lib" from accepting "/a/library/x". The root already ends in one,
  // and a second would match nothing.
  std::string prefix = root == "/" ? "/" : root + "/";
  // The strict size test refuses the folder itself.
  return full.size() > prefix.size() && full.compare(0, prefix.size(), prefix) == 0;
}

Result<std::string> ProcessorArgs::libraryPath(std::string_view coords) const {
  auto p = within(libraries_, MavenPath(coords));
  if (!p) return fail(fmt::format("安装配置里的路径越界：{}", coords));
  return *p;
}

Status ProcessorArgs::build(const std::map<std::string, std::string>& builtins,
                            const ForgeProfile& profile, zip_t* installer) {
  // Starts afresh from the built-ins; a profile key of the same name overrides one below.
  table_ = builtins;
  for (const auto& [key, sides] : profile.Data) {
    auto it = sides.find("client");
    // A key without a client value becomes empty text, so its {KEY} vanishes from arguments,
    // unlike an unknown key, which stays as written.
    std::string value = it == sides.end() ? std::string() : it->second;
    if (bracketed(value)) {
      value = QV_TRY(libraryPath(std::string_view(value).substr(1, value.size() - 2)));
    } else if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
      value = value.substr(1, value.size() - 2);
    } else if (value.starts_with("/")) {
      // The destination is checked before the entry is read, so a name leading outside the folder
      // writes nothing.
      auto dest = within(temp_, value.substr(1));
      if (!dest) return fail(fmt::format("安装配置里的路径越界：{}", value));
      std::string body = QV_TRY(readZipFile(installer, value));
      QV_TRY_STATUS(fs::makeDirs(path::parentOf(*dest)));
      QV_TRY_STATUS(fs::writeFileAtomic(*dest, body, 0644));
      // Arguments receive the path of the extracted file, not the entry name.
      value = *dest;
    }
    table_[key] = std::move(value);
  }
  return {};
}

Result<std::string> ProcessorArgs::arg(std::string_view templ) const {
  // Only a template bracketed as a whole is a library; placeholders inside the brackets are not
  // replaced.
  if (bracketed(templ)) return libraryPath(templ.substr(1, templ.size() - 2));
  std::string out;
  size_t i = 0;
  while (i < templ.size()) {
    if (templ[i] == '{') {
      size_t j = i + 1;
      while (j < templ.size() && keyChar(templ[j])) ++j;
      // A key needs at least one character and a closing brace. With A=/t, "{A}/x{b}{}" gives
      // "/t/x{b}{}".
      if (j < templ.size() && templ[j] == '}' && j > i + 1) {
        auto it = table_.find(std::string(templ.substr(i + 1, j - i - 1)));
        if (it != table_.end()) {
          // Inserted text is not scanned again, so a value containing "{B}" is not expanded
          // further.
          out += it->second;
          i = j + 1;
          continue;
        }
      }
    }
    // Only one character is copied, so scanning resumes right after an unmatched brace: "{{A}"
    // still replaces the inner {A}.
    out += templ[i++];
  }
  return out;
}

Result<std::string> ProcessorArgs::outputPath(std::string_view templ) const {
  std::string p = QV_TRY(arg(templ));
  if (!insideFolder(libraries_, p) && !insideFolder(temp_, p)) {
    return fail(fmt::format("安装配置里的路径越界：{}", p));
  }
  // Returns the same cleaned form that the folder check compared.
  return path::clean(p);
}

}  // namespace qv
