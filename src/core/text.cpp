/*
 * Compares, trims and splits UTF-8 text byte by byte, without consulting the locale. The two white
 * space probes return a byte length, which trimming and splitting use to step over a whole
 * character, so a multi-byte space is never cut in half.
 */
#include "core/text.hpp"

namespace qv::text {

namespace {

// Every Unicode white space character beyond ASCII, as UTF-8.
constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

}  // namespace

std::string asciiLower(std::string_view in) {
  std::string s(in);
  for (char& c : s) c = asciiLower(c);
  return s;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

size_t leadingSpace(std::string_view s) {
  if (s.empty()) return 0;
  if (isAsciiSpace(s.front())) return 1;
  for (std::string_view w : kWideSpaces) {
    if (s.starts_with(w)) return w.size();
  }
  return 0;
}

// In valid UTF-8 a table entry begins with a lead byte, so a suffix match cannot start inside
// another character.
size_t trailingSpace(std::string_view s) {
  if (s.empty()) return 0;
  if (isAsciiSpace(s.back())) return 1;
  for (std::string_view w : kWideSpaces) {
    if (s.ends_with(w)) return w.size();
  }
  return 0;
}

std::string trimSpace(std::string_view s) {
  while (size_t n = leadingSpace(s)) s.remove_prefix(n);
  while (size_t n = trailingSpace(s)) s.remove_suffix(n);
  return std::string(s);
}

// The result points into the caller's buffer, which must outlive it; all-blank input gives an
// empty view.
std::string_view trimAsciiSpace(std::string_view s) {
  while (!s.empty() && isAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string> splitSpace(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0, i = 0;
  while (i < s.size()) {
    // With "a", two spaces and "b", the first space emits "a" and sets start to 2; at the second,
    // i equals start, so no empty piece is added.
    if (size_t n = leadingSpace(s.substr(i))) {
      if (i > start) out.emplace_back(s.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  // The last piece has no space after it to emit it.
  if (i > start) out.emplace_back(s.substr(start, i - start));
  return out;
}

}  // namespace qv::text
