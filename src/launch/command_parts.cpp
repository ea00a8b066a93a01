/*
 * Supplies the building blocks of the game's command line, mostly as pure functions on text and
 * numbers. For repeated JVM options, jvmKey and normalisedKey decide which ones compete and
 * dedupeJVM keeps the last of each key. For joining a server, serverArgs checks the address and
 * asks quickPlay which of two argument forms the game version takes. AutoMemory and fileSize are
 * the ones that query the machine.
 */
#include "launch/command_parts.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "core/text.hpp"
#include "platform/fs.hpp"
#include "platform/memory.hpp"

namespace qv {

int autoMemoryFor(int64_t totalMB, bool modded) {
  if (totalMB <= 0) return 2048;
  // With 16384 MB a plain game gets 4096 and a modded one 5461; with 32768 MB the modded third,
  // 10922, is cut to 8192.
  int64_t base = modded ? std::max<int64_t>(totalMB / 3, 4096) : totalMB / 4;
  base = std::clamp<int64_t>(base, 2048, 8192);
  // Leave the system and the game's own native memory some room.
  int64_t spare = totalMB - 1536;
  // With 4096 MB a modded game starts from 4096, but 1536 are held back, leaving 2560. The cut
  // applies from 2560 MB of total memory upwards.
  if (base > spare && spare >= 1024) return static_cast<int>(spare);
  return static_cast<int>(base);
}

int AutoMemory(bool modded) { return autoMemoryFor(platform::memStatus().totalMB, modded); }

namespace {
bool containsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

// Digits are not name characters, so "${arg1}" is left as written.
bool nameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// The key under which repeated JVM options replace each other; empty for
// options that may repeat.
std::string_view jvmKey(std::string_view arg) {
  if (arg.starts_with("-Xmx") || arg.starts_with("-Xms") || arg.starts_with("-Xss")) {
    return arg.substr(0, 4);
  }
  // Without a '=' find returns npos and the whole option becomes the key; "-Dfoo=1" and "-Dfoo=2"
  // share "-Dfoo".
  if (arg.starts_with("-XX:") || arg.starts_with("-D")) return arg.substr(0, arg.find('='));
  return {};
}

// "-XX:+Name" and "-XX:-Name" share the key "-XX:Name", so either switches the other off.
std::string normalisedKey(std::string_view arg) {
  std::string_view key = jvmKey(arg);
  if (key.starts_with("-XX:+") || key.starts_with("-XX:-")) {
    return "-XX:" + std::string(key.substr(5));
  }
  return std::string(key);
}
}  // namespace

bool hasLoader(const Version& v) {
  return containsAny(
      v.MainClass, {"fabric", "quilt", "forge", "launchwrapper", "bootstraplauncher", "neoforged"});
}

bool isForgeLike(const Version& v) {
  return containsAny(v.MainClass, {"cpw.mods", "minecraftforge", "neoforged", "launchwrapper"});
}

// A single pass from left to right: inserted values are not scanned again, so a "${...}" inside a
// player name or path stays literal.
std::string fillPlaceholders(std::string_view text, const Placeholders& values) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '{') {
      size_t j = i + 2;
      while (j < text.size() && nameChar(text[j])) ++j;
      // Demands at least one name character and the closing brace; "${}" or an unclosed "${name"
      // is copied character by character instead.
      if (j > i + 2 && j < text.size() && text[j] == '}') {
        auto it = values.find(text.substr(i + 2, j - i - 2));
        if (it != values.end()) {
          out += it->second;
        } else {
          out.append(text.substr(i, j + 1 - i));
        }
        i = j + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::vector<std::string> splitArgs(std::string_view text) { return text::splitSpace(text); }

std::vector<std::string> dedupeJVM(const std::vector<std::string>& args) {
  // The JVM options end at the first argument that is neither an option nor
  // the value of a class path option: normally the main class.
  std::vector<std::string> keys(args.size());
  size_t region = args.size();
  bool classPathValue = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Checked before the dash test, since a class path rarely starts with '-' and would otherwise
    // end the JVM region early.
    if (classPathValue) {
      classPathValue = false;
      continue;
    }
    if (a == "-cp" || a == "-classpath") {
      classPathValue = true;
      continue;
    }
    if (!a.starts_with("-")) {
      region = i;
      break;
    }
    keys[i] = normalisedKey(a);
  }
  // The keys are views into the strings of `keys`, which must therefore outlive this map and stay
  // unchanged.
  std::unordered_map<std::string_view, size_t> last;
  for (size_t i = 0; i < region; ++i) {
    if (!keys[i].empty()) last[keys[i]] = i;
  }
  std::vector<std::string> out;
  out.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    // Of "-Xmx2048m" and a later "-Xmx4096m" only the second survives, at its own position.
    // Options with an empty key are kept however often they occur.
    if (i < region && !keys[i].empty() && last[keys[i]] != i) continue;
    out.push_back(args[i]);
  }
  return out;
}

bool quickPlay(std::string_view gameVersion) {
  size_t dot = gameVersion.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view first = gameVersion.substr(0, dot);
  std::string_view second = gameVersion.substr(dot + 1);
  second = second.substr(0, second.find('.'));
  if (first == "1") {
    int minor = 0;
    auto [end, ec] = std::from_chars(second.data(), second.data() + second.size(), minor);
    // The whole part must be a number: "1.20.4" gives 20 and passes, "1.19.4" gives 19 and fails,
    // "1.20-pre1" is refused for its trailing text.
    if (ec != std::errc() || end != second.data() + second.size()) return false;
    return minor > 19;
  }
  // Compared as text, so a first part of "26" ranks after "2".
  return first >= std::string_view("2");
}

std::vector<std::string> serverArgs(std::string_view gameVersion, const std::string& server) {
  static const RE2 address(R"(^[A-Za-z0-9.\-]{1,253}(:\d{1,5})?$)");
  // The pattern admits at most one colon, with digits behind it, which the split below relies on.
  if (!RE2::FullMatch(server, address)) return {};
  // This form takes the address whole; the older one needs host and port apart, so "host:25570" is
  // split and a bare "host" gets 25565.
  if (quickPlay(gameVersion)) return {"--quickPlayMultiplayer", server};
  std::string host = server;
  std::string port = "25565";
  if (size_t colon = server.rfind(':'); colon != std::string::npos && colon >= 1) {
    host = server.substr(0, colon);
    port = server.substr(colon + 1);
  }
  return {"--server", host, "--port", port};
}

int64_t fileSize(const std::string& path) {
  auto st = fs::stat(path);
  // An empty file gives 0, so -1 remains distinct as the mark of failure.
  return st ? st->size : -1;
}

}  // namespace qv
