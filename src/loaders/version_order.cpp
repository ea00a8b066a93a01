/*
 * Compares version texts and converts between loader and game versions by cutting them into
 * fields. Ordering uses fields, which drops empty pieces, while NeoGame uses splitDots, which
 * keeps them because it depends on positions.
 */
#include "loaders/version_order.hpp"

#include <charconv>
#include <cstdint>
#include <vector>

namespace qv {

namespace {

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || splitVer(s[i])) {
      // Neighbouring separators add no field: "1..2" gives "1" and "2".
      if (i > start) out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Digits only, fitting a signed 64-bit integer.
bool number(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  // An overflowing number is refused here, so verLess compares that pair as text.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

bool splitVer(char c) { return c == '.' || c == '-' || c == '+'; }

bool verLess(std::string_view a, std::string_view b) {
  auto fa = fields(a), fb = fields(b);
  for (size_t i = 0; i < fa.size() && i < fb.size(); ++i) {
    int64_t na = 0, nb = 0;
    if (number(fa[i], na) && number(fb[i], nb)) {
      if (na != nb) return na < nb;
    } else if (fa[i] != fb[i]) {
      return fa[i] < fb[i];
    }
  }
  // All shared fields were equal, so the longer text sorts later: "1.0-beta" has three fields and
  // comes after "1.0".
  return fa.size() < fb.size();
}

std::string forgePart(std::string_view full, std::string_view game) {
  std::string s(full);
  std::string prefix = std::string(game) + "-";
  if (s.starts_with(prefix)) s.erase(0, prefix.size());
  std::string suffix = "-" + std::string(game);
  if (s.ends_with(suffix)) s.erase(s.size() - suffix.size());
  return s;
}

std::string NeoGame(std::string_view neo) {
  // Drops a suffix such as "-beta"; without a dash, npos keeps the whole text.
  std::string_view head = neo.substr(0, neo.find('-'));
  auto f = splitDots(head);
  if (f.size() < 3) return "";
  int64_t major = 0;
  if (number(f[0], major) && major > 24) {
    // Versions after 24 follow the game's own year-based numbers.
    std::string base = std::string(f[0]) + "." + std::string(f[1]);
    if (f.size() > 3 && f[2] != "0") return base + "." + std::string(f[2]);
    return base;
  }
  if (f[1] == "0") return "1." + std::string(f[0]);
  return "1." + std::string(f[0]) + "." + std::string(f[1]);
}

}  // namespace qv
