#include "launch/output_reader.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qv {

namespace {

// Hands a whole line to the sink. `over` says bytes beyond what `line` holds
// were dropped.
void finish(std::string& line, bool over, size_t maxLine, const LineSink& sink) {
  if (!over && !line.empty() && line.back() == '\r') line.pop_back();
  if (over || line.size() > maxLine) {
    // Cut at the limit, never inside a UTF-8 sequence (a character is at
    // most four bytes, so at most three are given back), and mark the cut.
    size_t keep = maxLine;
    auto continuation = [&](size_t i) {
      return (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80;
    };
    for (int back = 0; back < 3 && keep > 0 && continuation(keep); ++back) --keep;
    std::string kept;
    kept.reserve(keep + kCutMark.size());
    kept.append(line, 0, keep).append(kCutMark);
    line.clear();
    sink(std::move(kept));
    return;
  }
  sink(std::move(line));
  line.clear();
}

}  // namespace

ReadEnd readLines(const ChunkReader& read, const LineSink& sink, size_t maxLine) {
  std::vector<char> buf(64 * 1024);
  std::string line;  // never more than maxLine + 1 bytes
  bool over = false;
  for (;;) {
    auto n = read(buf.data(), buf.size());
    if (!n) return ReadEnd::ReadError;
    if (*n == 0) break;
    const char* p = buf.data();
    const char* end = p + *n;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      const char* stop = nl ? nl : end;
      // One byte beyond the limit is kept, so a line of exactly the limit
      // that ends in "\r\n" is told from a longer one.
      auto piece = static_cast<size_t>(stop - p);
      size_t take = std::min(piece, maxLine + 1 - line.size());
      line.append(p, take);
      if (take < piece) over = true;
      if (!nl) break;
      finish(line, over, maxLine, sink);
      over = false;
      p = nl + 1;
    }
  }
  if (!line.empty()) finish(line, over, maxLine, sink);
  return ReadEnd::EndOfStream;
}

}  // namespace qv
