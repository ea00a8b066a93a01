#pragma once
// Shared by the fuzz targets: a promise check that stops the run with a
// message the crash report keeps, and the split of one input into parts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// Unlike assert(), stays on in optimised builds.
#define FUZZ_CHECK(cond)                                                              \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "%s:%d: promise broken: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

namespace qv::fuzz {

inline std::string_view text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at the first `n - 1` occurrences of `sep`; missing parts are empty.
inline std::vector<std::string> split(std::string_view in, std::string_view sep, size_t n) {
  std::vector<std::string> out;
  while (out.size() + 1 < n) {
    size_t at = in.find(sep);
    if (at == std::string_view::npos) break;
    out.emplace_back(in.substr(0, at));
    in.remove_prefix(at + sep.size());
  }
  out.emplace_back(in);
  out.resize(n);
  return out;
}

// The input cut at every `sep`, into at most `most` parts (the last one keeps
// the rest): arguments or fields separated by NUL bytes.
inline std::vector<std::string> cutAt(std::string_view in, char sep, size_t most) {
  std::vector<std::string> out;
  while (out.size() + 1 < most) {
    size_t cut = in.find(sep);
    if (cut == std::string_view::npos) break;
    out.emplace_back(in.substr(0, cut));
    in.remove_prefix(cut + 1);
  }
  out.emplace_back(in);
  return out;
}

// A fresh folder under TMPDIR (else /dev/shm, else /tmp) for targets whose
// reader takes a file; made once per process and reused by every run.
std::string scratchDir();

// Whether `path` lies strictly inside `folder`, both clean absolute paths.
inline bool strictlyInside(std::string_view folder, std::string_view path) {
  std::string prefix(folder);
  if (prefix != "/") prefix += '/';
  return path.size() > prefix.size() && path.substr(0, prefix.size()) == prefix;
}

}  // namespace qv::fuzz
