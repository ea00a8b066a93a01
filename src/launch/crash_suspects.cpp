/*
 * Maps names found in crash text to entries of the mod list. findSuspects scans the text once,
 * hands each hit to the lookup for its kind and gathers the answers as indexes through `note`.
 * modOfLibrary stands apart and works from the name of a native library. The list is only read,
 * and returned pointers point into it, so the caller must keep it alive and in place.
 */
#include "launch/crash_suspects.hpp"
#include "core/text.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <iterator>

namespace qv {

using content::ModMetadata;

namespace {

// Packages that are never a mod's own. A mod that shades one of them still
// is not to blame for a frame inside it.
constexpr std::string_view kPlatform[] = {
    "net.minecraft.",
    "com.mojang.",
    "net.minecraftforge.",
    "net.neoforged.",
    "cpw.mods.",
    "net.fabricmc.",
    "org.quiltmc.",
    "org.spongepowered.",
    "com.llamalad7.mixinextras.",
    "org.lwjgl.",
    "java.",
    "javax.",
    "jdk.",
    "sun.",
    "com.sun.",
    "io.netty.",
    "com.google.",
    "org.apache.",
    "org.objectweb.",
    "org.slf4j.",
    "it.unimi.",
    "com.electronwill.",
    "org.openjdk.",
    "kotlin.",
    "kotlinx.",
    "scala.",
    "oshi.",
    "org.joml.",
    "net.jodah.",
    "com.fasterxml.",
    "org.yaml.",
    "org.jetbrains.",
    "org.intellij.",
    "com.ibm.icu.",
    "org.antlr.",
    "joptsimple.",
    "com.typesafe.",
    "net.sf.jopt",
    "io.github.llamalad7.mixinextras.",
    "org.checkerframework.",
    "com.github.benmanes.caffeine.",
    "org.w3c.",
    "org.xml.",
    "paulscode.",
};

// The JVM's internal form "com/foo/Bar" has to become "com.foo.Bar", because package roots and
// kPlatform are compared with dots.
std::string dotted(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '/', '.');
  return out;
}

std::string_view baseName(std::string_view file) {
  size_t cut = file.find_last_of("/\\");
  return cut == std::string_view::npos ? file : file.substr(cut + 1);
}

void note(std::vector<size_t>& order, std::span<const ModMetadata> mods, const ModMetadata* m) {
  if (!m) return;
  // `m` must point into `mods`, or the subtraction gives no valid index. A mod already listed
  // keeps its earlier place.
  auto i = static_cast<size_t>(m - mods.data());
  if (std::find(order.begin(), order.end(), i) == order.end()) order.push_back(i);
}

}  // namespace

bool platformClass(std::string_view name) {
  // The dot that ends "java." keeps it from claiming a package such as "javassist". Names must
  // already be dotted, which modOfClass sees to.
  return std::any_of(std::begin(kPlatform), std::end(kPlatform),
                     [&](std::string_view p) { return name.starts_with(p); });
}

const ModMetadata* modOfClass(std::string_view className, std::span<const ModMetadata> mods) {
  const std::string name = dotted(className);
  if (platformClass(name)) return nullptr;
  const ModMetadata* best = nullptr;
  size_t bestLen = 0;
  for (const auto& m : mods) {
    for (const auto& root : m.packages) {
      // The second test also guards the read of name[root.size()] below. An empty root fails the
      // first one, as bestLen starts at 0, and between roots of equal length the earlier mod
      // stays.
      if (root.size() <= bestLen || name.size() <= root.size()) continue;
      // The dot check lets "com.foo" claim "com.foo.Bar" but not "com.foobar.Baz".
      if (name.starts_with(root) && name[root.size()] == '.') {
        best = &m;
        bestLen = root.size();
      }
    }
  }
  return best;
}

const ModMetadata* modById(std::string_view id, std::span<const ModMetadata> mods) {
  if (id.empty()) return nullptr;
  // An enabled jar is the one the game loaded.
  const ModMetadata* found = nullptr;
  for (const auto& m : mods) {
    // The first enabled jar wins, else the first disabled one. With A disabled and B and C
    // enabled, B replaces A and C changes nothing.
    if (m.provides(id) && (!found || (m.enabled && !found->enabled))) found = &m;
  }
  return found;
}

const ModMetadata* modByFile(std::string_view file, std::span<const ModMetadata> mods) {
  std::string_view want = baseName(file);
  for (const auto& m : mods) {
    if (m.file == want) return &m;
  }
  return nullptr;
}

const ModMetadata* modOfLibrary(std::string_view library, std::string_view hsErr,
                                std::span<const ModMetadata> mods) {
  if (library.empty()) return nullptr;
  const std::string lib = text::asciiLower(baseName(library));
  for (const auto& m : mods) {
    for (const auto& n : m.natives) {
      if (lib.find(text::asciiLower(n)) != std::string::npos) return &m;
    }
  }
  // Where the library lives: the fatal-error file lists every loaded one with its path.
  std::string where = lib;
  if (!hsErr.empty()) {
    // The leading slash passes over mentions of the bare name, such as the problematic frame, and
    // finds one with a path. The name keeps its case here because hsErr has not been lowered.
    size_t at = hsErr.find(std::string("/") + std::string(baseName(library)));
    if (at != std::string_view::npos) {
      size_t begin = hsErr.rfind('\n', at);
      begin = begin == std::string_view::npos ? 0 : begin + 1;
      where = text::asciiLower(hsErr.substr(begin, at - begin)) + "/" + lib;
    }
  }
  // A mod id as a whole word of the name or path ("spark-1a2b-libasyncProfiler.so").
  for (const auto& m : mods) {
    for (const auto& id : m.ids) {
      // Very short ids would turn up by chance as words of unrelated paths.
      if (id.size() < 4) continue;
      const std::string want = text::asciiLower(id);
      // The search goes on after a hit inside a longer word, since the id may still stand alone
      // further along.
      for (size_t at = where.find(want); at != std::string::npos; at = where.find(want, at + 1)) {
        auto edge = [&](size_t i) {
          return i >= where.size() || !std::isalnum(static_cast<unsigned char>(where[i]));
        };
        // For "spark" in "spark-1a2b-libasyncprofiler.so" the hit is at 0 and the next character
        // is '-', so it counts; in "sparkle.so" the 'l' rejects it. An underscore is an edge too.
        if ((at == 0 || edge(at - 1)) && edge(at + want.size())) return &m;
      }
    }
  }
  return nullptr;
}

std::vector<size_t> findSuspects(std::string_view text, std::span<const ModMetadata> mods) {
  std::vector<size_t> order;
  if (mods.empty()) return order;
  // One pass over the text; each alternative is one kind of name.
  static const RE2 names(
      R"((?:Mod ID: '|Requested by: '|from mod |for mod '?|Mod '[^'\n]*' \(|\bMod (?:§.)?)([a-z][a-z0-9_\-]{1,63})|)"
      R"(([\w.+\-]+\.jar)\b|)"
      R"(([\w\-]+\.mixins?(?:\.[\w\-]+)*\.json)|)"
      R"(\b((?:[A-Za-z_$][\w$]*[./]){2,}[A-Za-z_$][\w$]*))");
  re2::StringPiece in(text.data(), text.size());
  re2::StringPiece id, jar, config, cls;
  // The alternatives exclude each other, so one group is filled per match and the others come back
  // empty. Each match is consumed, which keeps the hits in text order.
  while (RE2::FindAndConsume(&in, names, &id, &jar, &config, &cls)) {
    if (!id.empty()) {
      note(order, mods, modById(std::string_view(id.data(), id.size()), mods));
    } else if (!jar.empty()) {
      note(order, mods, modByFile(std::string_view(jar.data(), jar.size()), mods));
    } else if (!config.empty()) {
      std::string_view c(config.data(), config.size());
      for (const auto& m : mods) {
        if (std::find(m.mixinConfigs.begin(), m.mixinConfigs.end(), c) != m.mixinConfigs.end()) {
          note(order, mods, &m);
          break;
        }
      }
    } else if (!cls.empty()) {
      // In a stack frame the match may take in the method name as well, which does no harm because
      // modOfClass looks only at the leading packages.
      note(order, mods, modOfClass(std::string_view(cls.data(), cls.size()), mods));
    }
  }
  return order;
}

}  // namespace qv
