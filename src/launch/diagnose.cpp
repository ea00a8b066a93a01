#include "launch/diagnose.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cstdio>
#include <filesystem>

#include "core/path.hpp"
#include "launch/crash_recognisers.hpp"
#include "platform/fs.hpp"

namespace qv {
namespace {

constexpr size_t kLatestLogTail = 409600;
constexpr size_t kEvidenceMax = 300;

int64_t unixNs(WallTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

bool modifiedAfter(const std::string& file, int64_t ns) {
  auto st = fs::stat(file);
  return st && !st->dir && st->mtimeNs > ns;
}

// The last `max` bytes of a file (all of it when shorter); nullopt when unreadable.
std::optional<std::string> readTail(const std::string& file, size_t max) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return std::nullopt;
  std::string out;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  long size = ok ? std::ftell(f) : -1;
  if (size >= 0) {
    size_t want = std::min(static_cast<size_t>(size), max);
    ok = std::fseek(f, size - static_cast<long>(want), SEEK_SET) == 0;
    if (ok) {
      out.resize(want);
      out.resize(std::fread(out.data(), 1, want, f));
      ok = !std::ferror(f);
    }
  }
  std::fclose(f);
  if (!ok || size < 0) return std::nullopt;
  return out;
}

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

Diagnosis fallback(std::string_view evidence, int64_t exitCode) {
  Diagnosis d{
      .Title = "游戏意外退出",
      .Detail = fmt::format(
          "没有找到已知的原因（退出码 {}）。可以导出日志，或把崩溃报告发给模组作者。", exitCode),
      .Fix = "log",
      .FixLabel = "查看完整日志"};
  static const RE2 description(R"((?m)^Description: (.+)$)");
  re2::StringPiece found;
  if (RE2::PartialMatch(re2::StringPiece(evidence.data(), evidence.size()), description, &found)) {
    // Reports written on Windows end their lines with CR, which must not reach the text.
    std::string_view said = trimSpace(std::string_view(found.data(), found.size()));
    if (!said.empty()) d.Detail = fmt::format("崩溃报告写着：{}。{}", said, d.Detail);
  }
  return d;
}

}  // namespace

std::string evidenceLine(std::string_view text, std::string_view matched) {
  size_t at = text.find(matched);
  if (at == std::string_view::npos) return {};
  size_t begin = text.rfind('\n', at);
  begin = begin == std::string_view::npos ? 0 : begin + 1;
  size_t end = text.find('\n', at);
  if (end == std::string_view::npos) end = text.size();
  std::string_view line = trimSpace(text.substr(begin, end - begin));
  if (line.size() <= kEvidenceMax) return std::string(line);
  // Cut on a character boundary so the shortened line stays valid UTF-8.
  size_t cut = kEvidenceMax;
  // (A character is at most four bytes; a longer run of continuation bytes is not text anyway.)
  while (cut > kEvidenceMax - 3 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return std::string(line.substr(0, cut)) + "…";
}

std::string newestCrashReport(const std::string& runDir, WallTime started) {
  const int64_t after = unixNs(started - std::chrono::seconds(2));
  std::string best;
  int64_t bestNs = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(path::join(runDir, "crash-reports"), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string file = it->path().string();
    auto st = fs::stat(file);
    if (!st || st->dir || st->mtimeNs <= after) continue;
    if (best.empty() || st->mtimeNs > bestNs) {
      best = std::move(file);
      bestNs = st->mtimeNs;
    }
  }
  return best;
}

Diagnosis diagnoseEvidence(std::string_view evidence, int64_t exitCode, const std::string& report) {
  if (auto hit = recogniseCrash(evidence)) {
    hit->diagnosis.Evidence = evidenceLine(evidence, hit->match);
    hit->diagnosis.Report = report;
    return std::move(hit->diagnosis);
  }
  auto known = exitStatusDiagnosis(exitCode);
  Diagnosis d = known ? std::move(*known) : fallback(evidence, exitCode);
  d.Report = report;
  return d;
}

Diagnosis Diagnose(const std::string& runDir, WallTime started,
                   const std::vector<std::string>& logLines, int64_t exitCode) {
  std::string report = newestCrashReport(runDir, started);
  std::optional<std::string> reportText;
  if (!report.empty()) {
    if (auto content = fs::readFile(report)) reportText = std::move(*content);
  }
  std::optional<std::string> latestTail;
  std::string latest = path::join(runDir, "logs/latest.log");
  if (modifiedAfter(latest, unixNs(started))) latestTail = readTail(latest, kLatestLogTail);

  // The evidence runs to most of a megabyte; one allocation keeps building it cheap.
  size_t size =
      (reportText ? reportText->size() + 1 : 0) + (latestTail ? latestTail->size() + 1 : 0);
  for (const auto& line : logLines) size += line.size() + 1;
  std::string evidence;
  evidence.reserve(size);
  if (reportText) {
    evidence += *reportText;
    evidence += '\n';
  }
  for (size_t i = 0; i < logLines.size(); ++i) {
    if (i) evidence += '\n';
    evidence += logLines[i];
  }
  if (latestTail) {
    evidence += '\n';
    evidence += *latestTail;
  }
  return diagnoseEvidence(evidence, exitCode, report);
}

}  // namespace qv
