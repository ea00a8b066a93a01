#include "media/mime_sniff.hpp"

#include <array>
#include <cstdint>

namespace qv {

namespace {

constexpr size_t kHeaderMax = 1445;

bool isWhitespace(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }

// A byte pattern with its mask; masked input must equal the pattern.
struct Pattern {
  std::string_view bytes;
  std::string_view mask;  // empty: every byte must match exactly
  const char* type;
  bool skipWhitespace = false;
};

bool matches(std::string_view in, const Pattern& p) {
  size_t s = 0;
  if (p.skipWhitespace) {
    while (s < in.size() && isWhitespace(static_cast<unsigned char>(in[s]))) ++s;
  }
  if (in.size() - s < p.bytes.size()) return false;
  for (size_t i = 0; i < p.bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(in[s + i]);
    if (!p.mask.empty()) b &= static_cast<unsigned char>(p.mask[i]);
    if (b != static_cast<unsigned char>(p.bytes[i])) return false;
  }
  return true;
}

// HTML tags: any letter case, then a space or ">".
bool htmlTag(std::string_view in, std::string_view tag) {
  size_t s = 0;
  while (s < in.size() && isWhitespace(static_cast<unsigned char>(in[s]))) ++s;
  if (in.size() - s < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    char c = in[s + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != tag[i]) return false;
  }
  char end = in[s + tag.size()];
  return end == ' ' || end == '>';
}

using namespace std::string_view_literals;

constexpr std::array kHtmlTags{"<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv, "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv,
                               "<DIV"sv,           "<FONT"sv, "<TABLE"sv, "<A"sv,      "<STYLE"sv,  "<TITLE"sv,
                               "<B"sv,             "<BODY"sv, "<BR"sv,    "<P"sv,      "<!--"sv};

const Pattern kPatterns[] = {
    {"<?xml"sv, {}, "text/xml", true},
    {"%PDF-"sv, {}, "application/pdf"},
    {"%!PS-Adobe-"sv, {}, "application/postscript"},
    {"\xFE\xFF"sv, {}, "text/plain"},
    {"\xFF\xFE"sv, {}, "text/plain"},
    {"\xEF\xBB\xBF"sv, {}, "text/plain"},
    // Pictures.
    {"\x00\x00\x01\x00"sv, {}, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, {}, "image/x-icon"},
    {"BM"sv, {}, "image/bmp"},
    {"GIF87a"sv, {}, "image/gif"},
    {"GIF89a"sv, {}, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"},
    {"\x89PNG\r\n\x1A\n"sv, {}, "image/png"},
    {"\xFF\xD8\xFF"sv, {}, "image/jpeg"},
    // Sound and video.
    {".snd"sv, {}, "audio/basic"},
    {"FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    {"ID3"sv, {}, "audio/mpeg"},
    {"OggS\x00"sv, {}, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"},
    {"RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"},
    // Archives.
    {"\x1F\x8B\x08"sv, {}, "application/x-gzip"},
    {"PK\x03\x04"sv, {}, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"},
};

// An ISO media file whose brands include an MP4 one.
bool isMP4(std::string_view in) {
  if (in.size() < 12) return false;
  uint32_t box = (uint32_t(uint8_t(in[0])) << 24) | (uint32_t(uint8_t(in[1])) << 16) |
                 (uint32_t(uint8_t(in[2])) << 8) | uint32_t(uint8_t(in[3]));
  if (in.size() < box || box % 4 != 0 || in.substr(4, 4) != "ftyp") return false;
  if (in.substr(8, 3) == "mp4") return true;
  for (size_t i = 16; i + 3 <= box; i += 4) {
    if (in.substr(i, 3) == "mp4") return true;
  }
  return false;
}

// A Matroska file whose document type is "webm".
bool isWebM(std::string_view in) {
  if (in.size() < 4 || in.substr(0, 4) != "\x1A\x45\xDF\xA3"sv) return false;
  for (size_t i = 4; i + 1 < in.size() && i < 38; ++i) {
    if (in[i] != '\x42' || in[i + 1] != '\x82') continue;
    i += 2;
    if (i >= in.size()) break;
    // The size field is a variable-length number: its length is one more
    // than the count of leading zero bits of its first byte.
    size_t length = 1;
    for (uint8_t mask = 0x80; mask && !(uint8_t(in[i]) & mask); mask >>= 1) ++length;
    i += length;
    return i + 4 <= in.size() && in.substr(i, 4) == "webm";
  }
  return false;
}

bool binaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::string sniffMimeType(std::string_view bytes) {
  std::string_view in = bytes.substr(0, kHeaderMax);
  for (std::string_view tag : kHtmlTags) {
    if (htmlTag(in, tag)) return "text/html";
  }
  for (const Pattern& p : kPatterns) {
    if (matches(in, p)) return p.type;
  }
  if (isMP4(in)) return "video/mp4";
  if (isWebM(in)) return "video/webm";
  for (char c : in) {
    if (binaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain";
}

}  // namespace qv
