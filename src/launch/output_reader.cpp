/*
 * Splits a byte stream into lines for a sink, carrying an unfinished line over from one chunk to
 * the next. After a line exceeds the limit nothing more is delivered, but reading goes on until
 * the stream ends or fails, so a process writing to a pipe is not left blocked.
 */
#include "launch/output_reader.hpp"

#include <cstring>
#include <vector>

namespace qv {

namespace {
void deliver(std::string& line, const LineSink& sink) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  sink(std::move(line));
  // A moved-from string has an unspecified value, so it is emptied before the next line is
  // appended.
  line.clear();
}
}  // namespace

ReadEnd readLines(const ChunkReader& read, const LineSink& sink, size_t maxLine) {
  std::vector<char> buf(64 * 1024);
  std::string line;
  bool tooLong = false;
  for (;;) {
    auto n = read(buf.data(), buf.size());
    if (!n) return tooLong ? ReadEnd::LineTooLong : ReadEnd::ReadError;
    if (*n == 0) break;
    if (tooLong) continue;  // draining
    const char* p = buf.data();
    const char* end = p + *n;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      const char* stop = nl ? nl : end;
      line.append(p, stop);
      // A "\r" that ends the line does not count towards its length.
      size_t length = line.size() - (nl && !line.empty() && line.back() == '\r' ? 1 : 0);
      // With maxLine 5, "hello\r\n" leaves six bytes in the line but counts as 5 and passes.
      if (length > maxLine) {
        tooLong = true;
        line.clear();
        line.shrink_to_fit();
        break;
      }
      if (!nl) break;
      deliver(line, sink);
      p = nl + 1;
    }
  }
  if (tooLong) return ReadEnd::LineTooLong;
  if (!line.empty()) deliver(line, sink);
  return ReadEnd::EndOfStream;
}

}  // namespace qv
