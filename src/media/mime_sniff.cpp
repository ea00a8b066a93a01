#include "media/mime_sniff.hpp"

#include <array>
#include <cstdint>

namespace qv {

namespace {

constexpr size_t kHeaderMax = 1445;

bool isWhitespace(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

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

constexpr std::array kHtmlTags{"<!DOCTYPE HTML"sv,
                               "<HTML"sv,
                               "<HEAD"sv,
                               "<SCRIPT"sv,
                               "<IFRAME"sv,
                               "<H1"sv,
                               "<DIV"sv,
                               "<FONT"sv,
                               "<TABLE"sv,
                               "<A"sv,
                               "<STYLE"sv,
                               "<TITLE"sv,
                               "<B"sv,
                               "<BODY"sv,
                               "<BR"sv,
                               "<P"sv,
                               "<!--"sv};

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
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     "image/webp"},
    {"\x89PNG\r\n\x1A\n"sv, {}, "image/png"},
    {"\xFF\xD8\xFF"sv, {}, "image/jpeg"},
    // Sound and video.
    {".snd"sv, {}, "audio/basic"},
    {"FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    {"ID3"sv, {}, "audio/mpeg"},
    {"OggS\x00"sv, {}, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"},
    {"RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "audio/wave"},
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

// An MPEG audio layer III frame header at `at`: the sync bits, a known
// version, layer III, a bit rate that is neither free nor invalid and a
// known sample rate. Returns the frame's length in bytes, 0 when no header.
size_t mp3FrameLength(std::string_view in, size_t at) {
  if (at + 4 > in.size()) return 0;
  const auto b1 = uint8_t(in[at + 1]), b2 = uint8_t(in[at + 2]);
  if (uint8_t(in[at]) != 0xFF || (b1 & 0xE0) != 0xE0) return 0;
  const unsigned version = (b1 >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5, 1: reserved
  const unsigned layer = (b1 >> 1) & 3;    // 1: layer III
  const unsigned rateIndex = b2 >> 4, sampleIndex = (b2 >> 2) & 3, pad = (b2 >> 1) & 1;
  if (version == 1 || layer != 1 || rateIndex == 0 || rateIndex == 15 || sampleIndex == 3) {
    return 0;
  }
  static constexpr uint32_t kMpeg1Rates[] = {0,      32000,  40000,  48000,  56000,
                                             64000,  80000,  96000,  112000, 128000,
                                             160000, 192000, 224000, 256000, 320000};
  static constexpr uint32_t kMpeg2Rates[] = {0,     8000,   16000,  24000,  32000,
                                             40000, 48000,  56000,  64000,  80000,
                                             96000, 112000, 128000, 144000, 160000};
  static constexpr uint32_t kSampleRates[] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  const uint32_t bitRate = mpeg1 ? kMpeg1Rates[rateIndex] : kMpeg2Rates[rateIndex];
  // MPEG-2 halves the sample rates of MPEG-1, MPEG-2.5 quarters them.
  const uint32_t sampleRate = kSampleRates[sampleIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  // Samples per frame over 8 bits a byte: 1152 / 8 for MPEG-1, 576 / 8 for the others.
  return (mpeg1 ? 144 : 72) * size_t(bitRate) / sampleRate + pad;
}

// MP3 without an ID3 tag: a frame header at the start and the next one right
// where the first frame's length says, both within the bytes looked at.
bool isMP3WithoutID3(std::string_view in) {
  size_t first = mp3FrameLength(in, 0);
  return first >= 4 && mp3FrameLength(in, first) > 0;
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
  if (isMP3WithoutID3(in)) return "audio/mpeg";
  for (char c : in) {
    if (binaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain";
}

}  // namespace qv
