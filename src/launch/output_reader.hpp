#pragma once
// Splitting a process's output stream into lines.

#include <cstddef>
#include <functional>
#include <string>

#include "core/error.hpp"

namespace qv {

// The longest line passed on, without its line break.
inline constexpr size_t kMaxLogLine = 4 * 1024 * 1024;

enum class ReadEnd { EndOfStream, ReadError, LineTooLong };

using ChunkReader = std::function<Result<size_t>(char* buf, size_t len)>;
using LineSink = std::function<void(std::string&& line)>;

// Passes every line (without "\n" or "\r\n"; bytes as they came) to `sink`
// until the stream ends. A last line without a break is passed on too. After
// a line longer than `maxLine` no more lines are passed on, but the rest of
// the stream is still read and dropped so the writer never blocks on a full
// pipe.
ReadEnd readLines(const ChunkReader& read, const LineSink& sink, size_t maxLine = kMaxLogLine);

}  // namespace qv
