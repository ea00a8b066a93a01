/*
 * Reads a jar's metadata by listing its entries once, noting where the interesting ones are, and
 * then parsing them in a fixed order into one ModMetadata. The format readers share that object:
 * loader, name and version keep the first value found, while ids and dependencies accumulate. Jars
 * on disk and jars in memory both end in readArchive, and the depth passed to it stops the descent
 * into nested jars. Problems end up in the note, and whatever was gathered by then stays.
 */
#include "content/mod_metadata.hpp"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>

#include "core/json_text.hpp"

namespace qv::content {

namespace {

// Also works on a value that is not an object: find then returns end and the result is empty. The
// readers below use this for list entries of unexpected types.
std::string textOf(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Build templates that were never filled in ("${version}", "@version@") say nothing.
std::string filled(std::string s) {
  // The length test keeps a lone "@" from counting as both ends of a template. A "${" anywhere
  // empties the whole text, so "1.20-${version}" gives nothing.
  bool atTemplate = s.size() > 1 && s.front() == '@' && s.back() == '@';
  return s.find("${") != std::string::npos || atTemplate ? std::string() : s;
}

// Keeps the order of arrival, so readers must add the main id before the ids a mod merely
// provides.
void addId(ModMetadata& out, std::string id) {
  if (id.empty() || out.provides(id)) return;
  out.ids.push_back(std::move(id));
}

void addLoader(ModMetadata& out, std::string_view loader) {
  if (out.loader.empty()) out.loader = std::string(loader);
}

// A version range in fabric.mod.json is a string or a list of alternatives.
std::string rangeText(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  std::string out;
  if (v.is_array()) {
    for (const auto& alt : v) {
      if (!alt.is_string()) continue;
      if (!out.empty()) out += " || ";
      out += alt.get<std::string>();
    }
  }
  return out;
}

// Accepts one entry or a list, each a file name or an object naming it under "config". Names are
// compared with those already collected, since the archive listing may have added the same file
// before.
void mixinEntries(const json& v, ModMetadata& out) {
  auto add = [&](const json& e) {
    std::string name = e.is_string()   ? e.get<std::string>()
                       : e.is_object() ? textOf(e, "config")
                                       : std::string();
    if (!name.empty() &&
        std::find(out.mixinConfigs.begin(), out.mixinConfigs.end(), name) == out.mixinConfigs.end())
      out.mixinConfigs.push_back(std::move(name));
  };
  if (v.is_array()) {
    for (const auto& e : v) add(e);
  } else {
    add(v);
  }
}

}  // namespace

std::string ModMetadata::shownName() const {
  if (!name.empty()) return name;
  std::string base = file;
  // The order matters: "foo.jar.disabled" loses ".disabled" first and then ".jar", leaving "foo".
  // A name that consists of the suffix alone is kept, so the result does not become empty that
  // way.
  for (std::string_view suffix : {".disabled", ".jar"}) {
    if (base.size() > suffix.size() && base.ends_with(suffix))
      base.resize(base.size() - suffix.size());
  }
  return base;
}

bool ModMetadata::provides(std::string_view id) const {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool readFabricModJson(std::string_view text, ModMetadata& out) {
  json doc = parseJSON(text);
  if (!doc.is_object()) return false;
  addLoader(out, "fabric");
  addId(out, textOf(doc, "id"));
  if (out.name.empty()) out.name = filled(textOf(doc, "name"));
  if (out.version.empty()) out.version = filled(textOf(doc, "version"));
  if (auto p = doc.find("provides"); p != doc.end() && p->is_array()) {
    for (const auto& id : *p) {
      if (id.is_string()) addId(out, id.get<std::string>());
    }
  }
  if (auto d = doc.find("depends"); d != doc.end() && d->is_object()) {
    // Dependencies are not checked for duplicates, so a jar with several metadata files can list
    // the same id more than once.
    for (const auto& [id, range] : d->items()) out.depends.push_back({id, rangeText(range), true});
  }
  if (auto m = doc.find("mixins"); m != doc.end()) mixinEntries(*m, out);
  return true;
}

bool readQuiltModJson(std::string_view text, ModMetadata& out) {
  json doc = parseJSON(text);
  if (!doc.is_object()) return false;
  // The mod's own data sits under "quilt_loader", but the mixin list is a member of the outer
  // document, which is why it is looked up in doc at the end.
  auto ql = doc.find("quilt_loader");
  if (ql == doc.end() || !ql->is_object()) return false;
  addLoader(out, "quilt");
  addId(out, textOf(*ql, "id"));
  if (auto meta = ql->find("metadata"); meta != ql->end() && meta->is_object()) {
    if (out.name.empty()) out.name = textOf(*meta, "name");
  }
  if (out.version.empty()) out.version = filled(textOf(*ql, "version"));
  if (auto p = ql->find("provides"); p != ql->end() && p->is_array()) {
    for (const auto& e : *p) addId(out, e.is_string() ? e.get<std::string>() : textOf(e, "id"));
  }
  if (auto d = ql->find("depends"); d != ql->end() && d->is_array()) {
    for (const auto& e : *d) {
      if (e.is_string()) {
        out.depends.push_back({e.get<std::string>(), "", true});
      } else if (e.is_object() && !textOf(e, "id").empty()) {
        auto opt = e.find("optional");
        // A dependency counts as required unless "optional" is literally true; a missing value or
        // one of another type leaves it required.
        bool optional = opt != e.end() && opt->is_boolean() && opt->get<bool>();
        auto v = e.find("versions");
        out.depends.push_back({textOf(e, "id"), v == e.end() ? "" : rangeText(*v), !optional});
      }
    }
  }
  if (auto m = doc.find("mixin"); m != doc.end()) mixinEntries(*m, out);
  return true;
}

namespace {

void mcmodEntry(const json& e, ModMetadata& out) {
  if (!e.is_object()) return;
  addId(out, textOf(e, "modid"));
  if (out.name.empty()) out.name = textOf(e, "name");
  if (out.version.empty()) out.version = filled(textOf(e, "version"));
  if (auto r = e.find("requiredMods"); r != e.end() && r->is_array()) {
    for (const auto& dep : *r) {
      if (!dep.is_string()) continue;
      // Written as "id@range".
      std::string s = dep.get<std::string>();
      size_t at = s.find('@');
      // "foo@[1.2,)" splits into the id "foo" and the range "[1.2,)". Without an "@" the whole
      // text is the id, because substr accepts npos as a length.
      out.depends.push_back(
          {s.substr(0, at), at == std::string::npos ? "" : s.substr(at + 1), true});
    }
  }
}

}  // namespace

// The document is either a bare list of mods or an object holding that list under "modList". With
// several mods in the list, every id is added, while name and version come from the first entry
// that has them.
bool readMcmodInfo(std::string_view text, ModMetadata& out) {
  json doc = parseJSON(text);
  const json* list = &doc;
  if (doc.is_object()) {
    auto it = doc.find("modList");
    if (it == doc.end() || !it->is_array()) return false;
    list = &*it;
  }
  if (!list->is_array()) return false;
  addLoader(out, "forge");
  for (const auto& e : *list) mcmodEntry(e, out);
  return true;
}

// readModsToml lives in mod_metadata_toml.cpp, beside the TOML library.

namespace {

// One open archive; closed on destruction.
struct Archive {
  zip_t* z = nullptr;
  zip_source_t* src = nullptr;  // owned only until zip_open_from_source takes it
  ~Archive() {
    // Discards instead of closing, since the archive is opened read-only and there is nothing to
    // write back.
    if (z) zip_discard(z);
    if (src) zip_source_free(src);
  }
};

// Gives the complete entry or nothing: a missing size, an entry over the limit and a read error
// all yield nullopt, so callers don't parse a truncated text.
std::optional<std::string> readEntry(zip_t* z, zip_uint64_t i, uint64_t limit) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > limit)
    return std::nullopt;
  zip_file_t* f = zip_fopen_index(z, i, 0);
  if (!f) return std::nullopt;
  std::string out;
  char buf[16384];
  bool ok = true;
  for (;;) {
    zip_int64_t n = zip_fread(f, buf, sizeof buf);
    // A negative count is a read error, while zero is the regular end of the entry; both leave the
    // loop, but only the error drops the bytes read so far.
    if (n < 0) ok = false;
    if (n <= 0) break;
    // The stated size may lie; the inflated bytes are counted too.
    if (out.size() + static_cast<uint64_t>(n) > limit) {
      ok = false;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  zip_fclose(f);
  if (!ok) return std::nullopt;
  return out;
}

bool isMixinConfigName(std::string_view name) {
  return name.find('/') == std::string_view::npos && name.ends_with(".json") &&
         name.find("mixin") != std::string_view::npos;
}

bool isNativeName(std::string_view name) {
  // The extra test for ".so." below catches versioned library names such as "libfoo.so.1".
  return name.ends_with(".so") || name.ends_with(".dll") || name.ends_with(".dylib") ||
         name.find(".so.") != std::string_view::npos;
}

// Counts dots plus one, so "a.b.c" gives 3. An empty name would give 1, which is why packageRoots
// tests for empty separately.
size_t segments(std::string_view p) {
  return static_cast<size_t>(std::count(p.begin(), p.end(), '.')) + 1;
}

// The common leading packages of two names, whole segments only.
std::string_view commonPackage(std::string_view a, std::string_view b) {
  size_t end = 0;
  for (size_t i = 0;; ++i) {
    bool aEnd = i == a.size(), bEnd = i == b.size();
    // A position counts as a boundary when both names end or have a dot there. For "me.dev.foo"
    // and "me.dev.fob" the boundaries are 2 and 6, the names differ at 9, and the result is
    // "me.dev" rather than "me.dev.fo". The result is a view into the first name.
    if ((aEnd || a[i] == '.') && (bEnd || b[i] == '.')) end = i;
    if (aEnd || bEnd || a[i] != b[i]) break;
  }
  return a.substr(0, end);
}

// The roots of a jar's packages: neighbours that share at least two segments
// are merged into their common part ("me.dev.mods.sodium.client" and
// "me.dev.mods.sodium.mixin" into "me.dev.mods.sodium"), so a class name maps
// to the jar by prefix without listing every package.
std::vector<std::string> packageRoots(const std::set<std::string>& packages) {
  std::vector<std::string> out;
  // The set is sorted, which puts related packages next to each other, so comparing with the last
  // root is enough. "com.a" and "com.b" share one segment and stay apart; merging them would claim
  // everything under "com".
  for (const auto& p : packages) {
    if (!out.empty()) {
      std::string_view common = commonPackage(out.back(), p);
      if (!common.empty() && segments(common) >= 2) {
        // The common part is a prefix of the last root, so cutting that root to its length is the
        // whole merge.
        out.back().resize(common.size());
        continue;
      }
    }
    out.push_back(p);
  }
  return out;
}

// Takes just the ids from the inner jar; its other data and its note are dropped. It must run
// after the outer metadata is read, so that ids the outer jar already provides are left out.
void readNested(zip_t* z, zip_uint64_t i, ModMetadata& out) {
  auto bytes = readEntry(z, i, kMaxNestedJar);
  if (!bytes) return;
  ModMetadata inner = readModJarBytes(*bytes);
  for (auto& id : inner.ids) {
    if (!out.provides(id) &&
        std::find(out.nestedIds.begin(), out.nestedIds.end(), id) == out.nestedIds.end())
      out.nestedIds.push_back(id);
  }
}

void readArchive(zip_t* z, ModMetadata& out, int depth) {
  zip_int64_t count = zip_get_num_entries(z, 0);
  if (count > kMaxJarEntries) {
    out.note = "条目过多";
    count = kMaxJarEntries;
  }
  std::set<std::string> packages;
  // Entries can come in any order in a ZIP, so the pass below records positions and the reading
  // order is decided afterwards.
  std::optional<zip_uint64_t> fabric, quilt, forgeToml, neoToml, mcmod;
  std::vector<zip_uint64_t> nested;
  for (zip_int64_t k = 0; k < count; ++k) {
    auto i = static_cast<zip_uint64_t>(k);
    const char* raw = zip_get_name(z, i, 0);
    if (!raw) continue;
    std::string_view name(raw);
    if (name == "fabric.mod.json")
      fabric = i;
    else if (name == "quilt.mod.json")
      quilt = i;
    else if (name == "META-INF/mods.toml")
      forgeToml = i;
    else if (name == "META-INF/neoforge.mods.toml")
      neoToml = i;
    else if (name == "mcmod.info")
      mcmod = i;
    else if ((name.starts_with("META-INF/jars/") || name.starts_with("META-INF/jarjar/")) &&
             name.ends_with(".jar"))
      nested.push_back(i);
    else if (name.ends_with(".class")) {
      size_t slash = name.rfind('/');
      // Classes without a package say nothing about a root, and those under META-INF, such as the
      // version-specific copies of a multi-release jar, would yield a false package name.
      // Otherwise "me/dev/A.class" becomes "me.dev".
      if (slash != std::string_view::npos && !name.starts_with("META-INF/")) {
        std::string pkg(name.substr(0, slash));
        std::replace(pkg.begin(), pkg.end(), '/', '.');
        packages.insert(std::move(pkg));
      }
    } else if (isMixinConfigName(name)) {
      std::string config(name);
      if (std::find(out.mixinConfigs.begin(), out.mixinConfigs.end(), config) ==
          out.mixinConfigs.end())
        out.mixinConfigs.push_back(std::move(config));
    } else if (isNativeName(name)) {
      size_t slash = name.rfind('/');
      out.natives.emplace_back(slash == std::string_view::npos ? name : name.substr(slash + 1));
    }
  }
  // An absent file is normal and leaves no note. A failure does not stop the remaining readers,
  // and a later note replaces an earlier one.
  auto read = [&](std::optional<zip_uint64_t> entry, auto&& reader) {
    if (!entry) return;
    auto text = readEntry(z, *entry, kMaxMetadataEntry);
    if (!text) {
      out.note = "元数据文件过大或已损坏";
      return;
    }
    if (!reader(*text)) out.note = "元数据文件无法读取";
  };
  // A jar built for several loaders carries several files; the first found names the loader.
  read(neoToml, [&](std::string_view t) { return readModsToml(t, "neoforge", out); });
  read(forgeToml, [&](std::string_view t) { return readModsToml(t, "forge", out); });
  read(quilt, [&](std::string_view t) { return readQuiltModJson(t, out); });
  read(fabric, [&](std::string_view t) { return readFabricModJson(t, out); });
  read(mcmod, [&](std::string_view t) { return readMcmodInfo(t, out); });
  out.packages = packageRoots(packages);
  // Cut after merging, so the limit applies to roots rather than to single packages; the first 64
  // in sorted order remain.
  if (out.packages.size() > kMaxPackages) out.packages.resize(kMaxPackages);
  // Nested jars are read one level deep: their own ids are all a crash can name.
  if (depth == 0) {
    if (nested.size() > kMaxNestedJars) nested.resize(kMaxNestedJars);
    for (auto i : nested) readNested(z, i, out);
  }
}

ModMetadata fromSource(zip_source_t* src, int depth) {
  ModMetadata out;
  // Holds the source from the start, because a failed open leaves it with the caller and the
  // destructor then frees it.
  Archive a{.src = src};
  zip_error_t err;
  zip_error_init(&err);
  a.z = zip_open_from_source(src, ZIP_RDONLY, &err);
  zip_error_fini(&err);
  if (!a.z) {
    out.note = "不是有效的 jar 文件";
    return out;
  }
  // Without this reset the destructor would free the source a second time after discarding the
  // archive.
  a.src = nullptr;  // the archive owns it now
  readArchive(a.z, out, depth);
  return out;
}

}  // namespace

ModMetadata readModJarBytes(std::string_view bytes) {
  zip_error_t err;
  zip_error_init(&err);
  // The zero tells libzip not to free the buffer. The bytes are used in place and must stay alive
  // during the call; the archive is closed before this function returns.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_error_fini(&err);
  if (!src) return ModMetadata{.note = "不是有效的 jar 文件"};
  return fromSource(src, 1);
}

// Leaves file and enabled at their defaults, as they describe the place in the mods folder and not
// the contents; shownName needs file when the jar gives no name.
ModMetadata readModJar(const std::string& path) {
  ModMetadata out;
  int errorp = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &errorp);
  if (!z) {
    out.note = "不是有效的 jar 文件";
    return out;
  }
  Archive a{.z = z};
  readArchive(z, out, 0);
  return out;
}

}  // namespace qv::content
