// Modpack export and its import: a run folder built from the input is
// written out as a pack and read back with the import's own reader. The
// pack lands in the exports folder under one name and nothing else stays
// there; its index names the pack as given; every override lands inside the
// instance; the overrides are exactly the regular files the include list
// covers, byte for byte, less the ones the writer leaves out on purpose
// (names with a backslash, names that are not UTF-8 or hold a control
// character, "session.lock" inside a folder, paths the import would not unpack inside the
// instance); and no link is followed out of the run folder. A failed export writes nothing.
//
// The input is parts cut at lines "--". The first part is the pack's name
// on its first line, then one include path per line (only those RelPath
// takes get in, as at the page's edge). Every further part is one entry of
// the run folder: its path on the first line, the rest its contents. A path
// ending in "/" is a folder; a leading "@" makes a symbolic link to a folder
// outside the run folder, "@@" one to a file there. The content folders the
// catalogue is asked about are never made, so no lookup goes out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "content/pack_export.hpp"
#include "content/pack_reader.hpp"
#include "core/path.hpp"
#include "core/single_name.hpp"
#include "files/routines.hpp"
#include "fuzz_support.hpp"

using namespace qv;
using namespace qv::content;
namespace stdfs = std::filesystem;

namespace {

constexpr size_t kMaxEntries = 12;
constexpr size_t kMaxIncludes = 8;
constexpr size_t kMaxContent = 4096;
// What the planted links lead to; a pack holding it followed a link out.
constexpr std::string_view kSecret = "outside-the-run-folder:0d9c41e7b2";

// Text the page could hand in: the RPC edge takes only valid UTF-8.
bool validUTF8(const std::string& s) {
  try {
    (void)nlohmann::json(s).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

std::vector<std::string> components(std::string_view p) {
  std::vector<std::string> out;
  while (true) {
    size_t cut = p.find('/');
    out.emplace_back(p.substr(0, cut));
    if (cut == std::string_view::npos) break;
    p.remove_prefix(cut + 1);
  }
  return out;
}

// Makes one entry below `run`, never through a link and never outside it;
// an entry that cannot be made is left out.
void plant(const std::string& run, std::string line, std::string_view body) {
  int link = 0;
  while (link < 2 && line.starts_with('@')) {
    line.erase(0, 1);
    ++link;
  }
  bool folder = line.ends_with('/');
  if (folder) line.pop_back();
  if (line.empty() || line.find('\0') != std::string::npos) return;
  auto parts = components(line);
  // The walk refuses folders nested deeper than 256 levels, by design (with
  // its own message); the promises here are for trees a player can have.
  if (parts.size() > 64) return;
  for (const auto& c : parts) {
    if (c.empty() || c == "." || c == "..") return;
  }
  if (parts[0] == "mods" || parts[0] == "resourcepacks" || parts[0] == "shaderpacks") return;
  std::string at = run;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    at += "/" + parts[i];
    mkdir(at.c_str(), 0755);
    struct stat st;
    if (lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  }
  at += "/" + parts.back();
  if (link) {
    std::string outside = stdfs::path(run).parent_path().string() + "/outside";
    (void)!symlink((link == 2 ? outside + "/secret" : outside).c_str(), at.c_str());
  } else if (folder) {
    mkdir(at.c_str(), 0755);
  } else {
    int fd = open(at.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    (void)!write(fd, body.data(), body.size());
    close(fd);
  }
}

std::string readFile(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether the include names something, with every folder above it a real one.
bool names(const std::string& run, const std::string& rel) {
  auto parts = components(rel);
  std::string at = run;
  for (size_t i = 0; i < parts.size(); ++i) {
    at += "/" + parts[i];
    std::error_code ec;
    auto st = stdfs::symlink_status(at, ec);
    if (ec || !stdfs::exists(st)) return false;
    if (i + 1 < parts.size() && !stdfs::is_directory(st)) return false;
  }
  return true;
}

// The overrides the pack should hold, by their path below the instance.
void expectFrom(const std::string& run, const std::string& inc,
                std::map<std::string, std::string>& out) {
  stdfs::path top = run + "/" + inc;
  auto st = stdfs::symlink_status(top);
  if (stdfs::is_regular_file(st)) {
    out[inc] = readFile(top);
    return;
  }
  if (!stdfs::is_directory(st)) return;
  for (const auto& e : stdfs::recursive_directory_iterator(top)) {
    if (!e.is_regular_file() || e.is_symlink()) continue;
    std::string below = e.path().lexically_relative(top).string();
    if (below.find('\\') != std::string::npos) continue;
    if (e.path().filename() == "session.lock") continue;
    out[inc + "/" + below] = readFile(e.path());
  }
}

std::string entryBytes(zip_t* z, zip_uint64_t i) {
  zip_file_t* f = zip_fopen_index(z, i, 0);
  FUZZ_CHECK(f);
  std::string out;
  char buf[8192];
  for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  zip_fclose(f);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::text(data, size);
  if (in.find(kSecret) != std::string_view::npos) return 0;
  const std::string dir = fuzz::scratchDir();
  const std::string run = dir + "/run", exports = dir + "/exports";
  std::error_code ec;
  stdfs::remove_all(run, ec);
  stdfs::remove_all(exports, ec);
  if (!stdfs::exists(dir + "/outside/secret")) {
    stdfs::create_directories(dir + "/outside");
    std::ofstream(dir + "/outside/secret") << kSecret;
  }
  stdfs::create_directories(run);

  auto parts = fuzz::split(in, "\n--\n", kMaxEntries + 2);
  for (size_t i = 1; i < parts.size() && !parts[i].empty(); ++i) {
    std::string_view p = parts[i];
    size_t cut = p.find('\n');
    std::string_view body = cut == std::string_view::npos ? "" : p.substr(cut + 1);
    plant(run, std::string(p.substr(0, cut)), body.substr(0, kMaxContent));
  }

  PackExport pack;
  std::string_view head = parts[0];
  size_t cut = head.find('\n');
  pack.name = std::string(head.substr(0, cut));
  if (!validUTF8(pack.name)) return 0;
  head.remove_prefix(cut == std::string_view::npos ? head.size() : cut + 1);
  bool allNamed = true;
  while (!head.empty() && pack.include.size() < kMaxIncludes) {
    size_t end = head.find('\n');
    std::string line(head.substr(0, end));
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
    auto rel = RelPath::check(line);
    if (!rel || !validUTF8(line)) continue;
    allNamed = allNamed && names(run, line);
    pack.include.push_back(*rel);
  }
  pack.runDir = run;
  pack.versionId = "1.0.0";
  pack.game = "1.20.1";
  pack.loader = "fabric";
  pack.loaderVersion = "0.15.7";
  pack.exportsDir = exports;

  std::map<std::string, std::string> expected;
  if (allNamed) {
    for (const auto& inc : pack.include) expectFrom(run, inc.str(), expected);
  }

  auto written = exportPack(Context::background(), pack);
  std::vector<std::string> left;
  if (stdfs::is_directory(exports)) {
    for (const auto& e : stdfs::directory_iterator(exports)) left.push_back(e.path().string());
  }
  if (!allNamed) {
    FUZZ_CHECK(!written && left.empty());
    return 0;
  }
  if (!written) {
    std::fprintf(stderr, "export failed: %s\n", written.error().text().c_str());
  }
  FUZZ_CHECK(written);
  FUZZ_CHECK(left.size() == 1 && left[0] == *written);
  FUZZ_CHECK(path::parentOf(*written) == exports);
  FUZZ_CHECK(isSingleName(path::baseName(*written)));
  FUZZ_CHECK(stdfs::is_regular_file(stdfs::symlink_status(*written)));

  int zerr = 0;
  zip_t* z = zip_open(written->c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
  FUZZ_CHECK(z);
  auto index = readPackIndex(z);
  FUZZ_CHECK(index);
  FUZZ_CHECK(index->name == pack.name);
  FUZZ_CHECK(index->files.empty());
  FUZZ_CHECK(index->dependencies.at("minecraft") == pack.game);

  // What the import would not unpack inside the instance as itself stays out.
  const std::string root = "/games/.minecraft/versions/pack";
  std::erase_if(expected, [&](const auto& e) {
    return !within(root, e.first) || !validUTF8(e.first) ||
           std::any_of(e.first.begin(), e.first.end(),
                       [](char c) { return uint8_t(c) < 0x20 || c == 0x7F; });
  });
  std::map<std::string, std::string> got;
  for (const auto& o : packOverrides(z, root)) {
    FUZZ_CHECK(fuzz::strictlyInside(root, o.dest) && path::clean(o.dest) == o.dest);
    std::string below = o.dest.substr(root.size() + 1);
    FUZZ_CHECK(!got.count(below));
    got[below] = entryBytes(z, o.entry);
  }
  if (got != expected) {
    for (const auto& [k, v] : expected)
      if (!got.count(k) || got[k] != v)
        std::fprintf(stderr, "override missing or changed: %s\n", k.c_str());
    for (const auto& [k, v] : got)
      if (!expected.count(k)) std::fprintf(stderr, "override not expected: %s\n", k.c_str());
  }
  FUZZ_CHECK(got == expected);
  size_t overrides = 0;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    std::string_view name = zip_get_name(z, zip_uint64_t(i), ZIP_FL_ENC_RAW);
    FUZZ_CHECK(name == "modrinth.index.json" || name.starts_with("overrides/"));
    overrides += name.starts_with("overrides/");
    FUZZ_CHECK(entryBytes(z, zip_uint64_t(i)).find(kSecret) == std::string::npos);
  }
  FUZZ_CHECK(overrides == got.size());
  zip_discard(z);
  return 0;
}
