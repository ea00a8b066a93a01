#pragma once
// Splitting a process's output stream into lines.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qv {

// The longest line kept, in bytes, without its line break. A game's real lines
// are far shorter; only a stack trace printed as one line or a stray binary
// dump comes near, and neither is worth megabytes in the log view.
inline constexpr size_t kMaxLogLine = 8 * 1024;
// What stands in for the part of a line that was dropped.
inline constexpr std::string_view kCutMark = "…";

enum class ReadEnd { EndOfStream, ReadError };

using ChunkReader = std::function<Result<size_t>(char* buf, size_t len)>;
using LineSink = std::function<void(std::string&& line)>;

// Passes every line (without "\n" or "\r\n"; bytes as they came) to `sink`
// until the stream ends. A last line without a break is passed on too. A line
// longer than `maxLine` is passed on as its first `maxLine` bytes (cut back to
// the start of a UTF-8 character) followed by kCutMark, and its rest is read
// and dropped: however long a line is, the reader holds at most `maxLine`
// bytes of it and goes on with the next.
ReadEnd readLines(const ChunkReader& read, const LineSink& sink, size_t maxLine = kMaxLogLine);

}  // namespace qv
