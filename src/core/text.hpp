#pragma once
// Small text routines the whole launcher shares. Case rules are ASCII only:
// they compare protocol words, hashes and file names, never player text, so
// the locale must not change them.

#include <string>
#include <string_view>
#include <vector>

namespace qv::text {

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
std::string asciiLower(std::string_view s);
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// Space, tab, line feed, carriage return, vertical tab and form feed.
constexpr bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The length in bytes of the white space character (an ASCII blank or any
// other Unicode white space, such as the ideographic space U+3000 a Chinese
// input method types) that starts or ends the UTF-8 text; 0 when none does.
size_t leadingSpace(std::string_view s);
size_t trailingSpace(std::string_view s);

// The text without white space at either end.
std::string trimSpace(std::string_view s);
// The text without ASCII white space (isAsciiSpace) at either end: for the
// texts of files and protocols, where other spaces are content.
std::string_view trimAsciiSpace(std::string_view s);
// The pieces between runs of white space; nothing is interpreted.
std::vector<std::string> splitSpace(std::string_view s);

}  // namespace qv::text
