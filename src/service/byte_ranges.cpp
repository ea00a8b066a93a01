/*
 * Turns a request's Range header into a partial answer cut from a body already in memory.
 * applyByteRanges asks parseByteRanges for the ranges and acts on three outcomes: no value leaves
 * the 200 answer as it is, an empty list becomes 416, and a filled list becomes 206. Ranges are
 * inclusive and clamped to the body before they are merged, so the cutting code needs no bounds
 * checks of its own.
 */
#include "service/byte_ranges.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "platform/crypto.hpp"

namespace qv {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The whole text must be decimal digits: "5x", "+5" and a value beyond 64 bits all give nothing,
// which makes the header malformed.
std::optional<uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string contentRange(const ByteRange& r, uint64_t size) {
  return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" +
         std::to_string(size);
}

}  // namespace

std::optional<std::vector<ByteRange>> parseByteRanges(std::string_view header, uint64_t size) {
  header = trim(header);
  if (!header.starts_with("bytes=")) return std::nullopt;
  header.remove_prefix(6);
  std::vector<ByteRange> out;
  // Counts non-empty ranges, even those past the end, so "bytes=," is ignored while "bytes=500-"
  // on 100 bytes yields an empty list and thus 416.
  size_t specs = 0;
  while (!header.empty()) {
    auto comma = header.find(',');
    std::string_view spec = trim(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    if (spec.empty()) continue;
    if (++specs > kMaxRanges) return std::nullopt;
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto firstText = trim(spec.substr(0, dash)), lastText = trim(spec.substr(dash + 1));
    ByteRange r;
    if (firstText.empty()) {  // the last n bytes
      auto n = number(lastText);
      if (!n) return std::nullopt;
      if (*n == 0 || size == 0) continue;
      // The min keeps the subtraction from wrapping: "-500" on 200 bytes gives 0-199, "-50" gives
      // 150-199.
      r = {size - std::min(*n, size), size - 1};
    } else {
      auto first = number(firstText);
      // An open end counts as the largest number and is cut to size - 1 below: "150-" on 200 bytes
      // gives 150-199.
      auto last = lastText.empty() ? std::optional<uint64_t>(UINT64_MAX) : number(lastText);
      if (!first || !last || *last < *first) return std::nullopt;
      if (*first >= size) continue;
      r = {*first, std::min(*last, size - 1)};
    }
    out.push_back(r);
  }
  if (specs == 0) return std::nullopt;
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<ByteRange> merged;
  for (const auto& r : out) {
    // The + 1 joins touching ranges too: 0-99 and 100-149 become 0-149. It cannot overflow, since
    // last is below size.
    if (!merged.empty() && r.first <= merged.back().last + 1) {
      merged.back().last = std::max(merged.back().last, r.last);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

void applyByteRanges(const HttpRequest& req, HttpResponse& res) {
  if (res.status != 200 || res.stream || !req.hasHeader("Range") ||
      (req.method != "GET" && req.method != "HEAD"))
    return;
  const uint64_t size = res.body.size();
  auto ranges = parseByteRanges(req.header("Range"), size);
  if (!ranges) return;
  if (ranges->empty()) {
    res.status = 416;
    res.body.clear();
    res.set("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  res.status = 206;
  if (ranges->size() == 1) {
    const auto& r = ranges->front();
    res.set("Content-Range", contentRange(r, size));
    res.body = res.body.substr(r.first, r.last - r.first + 1);
    return;
  }
  std::string type(res.get("Content-Type"));
  // The low four bits of each byte give one hex digit. If no random bytes come, the letters of
  // "boundary" stand in, so this step cannot fail.
  auto random = crypto::randomBytes(8);
  std::string boundary = "qv";
  for (unsigned char c : random.value_or(std::string("boundary")))
    boundary += "0123456789abcdef"[c & 15];
  std::string out;
  for (const auto& r : *ranges) {
    out += "--" + boundary + "\r\n";
    if (!type.empty()) out += "Content-Type: " + type + "\r\n";
    out += "Content-Range: " + contentRange(r, size) + "\r\n\r\n";
    out.append(res.body, r.first, r.last - r.first + 1);
    out += "\r\n";
  }
  out += "--" + boundary + "--\r\n";
  res.content(std::move(out), "multipart/byteranges; boundary=" + boundary);
}

}  // namespace qv
