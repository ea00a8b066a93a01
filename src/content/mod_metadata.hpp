#pragma once
// What a mod jar says about itself: its ids, display name, version, the
// loader it was built for and what it depends on, from whichever metadata
// file it carries (fabric.mod.json, quilt.mod.json, META-INF/mods.toml,
// META-INF/neoforge.mods.toml, the old mcmod.info), plus the ids of the jars
// nested inside it and the Java packages of its classes. A crash names
// classes and mod ids; these let the diagnosis say which file to take out.
//
// Jars come from anywhere, so every read is bounded: entry sizes are checked
// before anything is inflated, and a jar that is not a ZIP, is cut short or
// carries a hostile metadata file gets a note instead of metadata.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::content {

struct ModDependency {
  std::string id;
  std::string versions;  // the declared range, as written; empty for any
  bool required = true;
};

struct ModMetadata {
  std::string file;  // the jar's name in the mods folder
  bool enabled = true;
  // "fabric", "quilt", "forge", "neoforge", or empty when the jar has no metadata.
  std::string loader;
  std::vector<std::string> ids;  // the main id first
  std::string name;              // display name; the main id when none is given
  std::string version;
  std::vector<ModDependency> depends;
  std::vector<std::string> nestedIds;  // ids of jars inside it (META-INF/jars, META-INF/jarjar)
  // The outermost packages that hold its classes ("com.example.mymod"); a class
  // name inside one of them belongs to this jar.
  std::vector<std::string> packages;
  std::vector<std::string> mixinConfigs;  // its top-level *.json files that configure Mixin
  std::vector<std::string> natives;       // file names of native libraries it carries
  std::string note;                       // why the jar could not be read, when it could not

  // The name a player recognises: the display name, else the file's.
  std::string shownName() const;
  bool provides(std::string_view id) const;
};

// Readers of the metadata files themselves. Each fills what it finds into
// `out` and returns false when the text is not of its format at all.
bool readFabricModJson(std::string_view text, ModMetadata& out);  // fabric.mod.json
bool readQuiltModJson(std::string_view text, ModMetadata& out);   // quilt.mod.json
bool readModsToml(std::string_view text, std::string_view loader, ModMetadata& out);
bool readMcmodInfo(std::string_view text, ModMetadata& out);

// Everything above from one jar on disk; never fails (see `note`).
ModMetadata readModJar(const std::string& path);
// The same from a jar held in memory (nested jars, tests, fuzzing).
ModMetadata readModJarBytes(std::string_view bytes);

// Limits on what one jar may make us read.
inline constexpr uint64_t kMaxMetadataEntry = 1u << 20;  // a metadata file, inflated
inline constexpr uint64_t kMaxNestedJar = 8u << 20;      // a nested jar read for its ids
inline constexpr size_t kMaxNestedJars = 64;             // nested jars read per jar
inline constexpr int64_t kMaxJarEntries = 200000;        // entries looked at
inline constexpr size_t kMaxPackages = 64;               // package roots kept

}  // namespace qv::content
