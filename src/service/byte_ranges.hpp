#pragma once
// Byte ranges of a file served whole from memory: the Range header's
// "bytes=" ranges, sorted and merged, at most a few of them.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "service/http_message.hpp"

namespace qv {

struct ByteRange {
  uint64_t first = 0, last = 0;  // inclusive
  bool operator==(const ByteRange&) const = default;
};

// More ranges than this in one header are not served as ranges: the whole
// body goes out once instead, so a request can never make the answer larger
// than the file.
inline constexpr size_t kMaxRanges = 8;

// The ranges a "bytes=" header asks of a body of `size` bytes, sorted, with
// overlapping and touching ones merged. Nothing when the header is not a
// well-formed byte range set, or asks for more than kMaxRanges: such a header
// is ignored. An empty list means no range can be satisfied (416).
std::optional<std::vector<ByteRange>> parseByteRanges(std::string_view header, uint64_t size);

// Cuts a 200 answer to the request's Range header: 206 with one part, or
// multipart/byteranges with several; 416 when none can be met. Answers
// other than 200, and requests without a usable header, are left alone.
void applyByteRanges(const HttpRequest& req, HttpResponse& res);

}  // namespace qv
