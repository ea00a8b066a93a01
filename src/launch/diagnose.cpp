#include "launch/diagnose.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cstdio>
#include <filesystem>

#include "core/path.hpp"
#include "launch/crash_recognisers.hpp"
#include "launch/crash_recognisers_jvm.hpp"
#include "platform/fs.hpp"

namespace qv {
namespace {

constexpr size_t kLatestLogTail = 409600;
constexpr size_t kEvidenceMax = 300;
// The header and the stacks come first in an hs_err file; the rest (event
// logs, memory maps, the environment) can run to megabytes and tells nothing.
constexpr size_t kHsErrHead = 1 << 20;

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

// The first `max` bytes of a file; nullopt when unreadable.
std::optional<std::string> readHead(const std::string& file, size_t max) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return std::nullopt;
  std::string out(max, '\0');
  out.resize(std::fread(out.data(), 1, max, f));
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) return std::nullopt;
  return out;
}

// The newest file of a folder modified after two seconds before the start
// whose name passes `wanted`; empty when there is none.
template <typename Wanted>
std::string newestSince(const std::string& dir, WallTime started, Wanted wanted) {
  const int64_t after = unixNs(started - std::chrono::seconds(2));
  std::string best;
  int64_t bestNs = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!wanted(it->path().filename().string())) continue;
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
  return newestSince(path::join(runDir, "crash-reports"), started,
                     [](const std::string&) { return true; });
}

std::string newestHsErr(const std::string& runDir, WallTime started) {
  return newestSince(runDir, started, [](const std::string& name) {
    return name.starts_with("hs_err_pid") && name.ends_with(".log");
  });
}

namespace {

Diagnosis withReport(Diagnosis d, const std::string& report) {
  d.Report = report;
  return d;
}

}  // namespace

std::optional<Diagnosis> diagnoseGathered(const CrashEvidence& ev, int64_t exitCode,
                                          const RunFacts& facts) {
  // The JVM's own report of a native crash is the cause whatever else the log
  // shows: anything printed before it did not end the process.
  if (auto jvm = recogniseJvmCrash({ev.hsErr, ev.text})) {
    Diagnosis d = std::move(jvm->hit.diagnosis);
    d.Evidence = evidenceLine(jvm->fromHsErr ? ev.hsErr : ev.text, jvm->hit.match);
    d.Report = ev.hsErrPath.empty() ? ev.report : ev.hsErrPath;
    return d;
  }
  const bool clean = exitCode == 0;
  if (!clean) {
    if (auto killed = killedBySystem(exitCode, facts)) return withReport(*killed, ev.report);
  }
  auto scope = clean ? RowScope::StartupFailures : RowScope::All;
  if (auto hit = recogniseCrash(ev.text, facts, scope)) {
    hit->diagnosis.Evidence = evidenceLine(ev.text, hit->match);
    return withReport(std::move(hit->diagnosis), ev.report);
  }
  if (clean) return std::nullopt;
  auto known = exitStatusDiagnosis(exitCode);
  return withReport(known ? std::move(*known) : fallback(ev.text, exitCode), ev.report);
}

Diagnosis diagnoseEvidence(std::string_view evidence, int64_t exitCode, const std::string& report,
                           const RunFacts& facts) {
  CrashEvidence ev{.text = std::string(evidence), .report = report};
  if (auto d = diagnoseGathered(ev, exitCode, facts)) return std::move(*d);
  return withReport(fallback(evidence, exitCode), report);
}

CrashEvidence gatherEvidence(const std::string& runDir, WallTime started,
                             const std::vector<std::string>& logLines) {
  CrashEvidence ev;
  ev.report = newestCrashReport(runDir, started);
  std::optional<std::string> reportText;
  if (!ev.report.empty()) {
    if (auto content = fs::readFile(ev.report)) reportText = std::move(*content);
  }
  std::optional<std::string> latestTail;
  std::string latest = path::join(runDir, "logs/latest.log");
  if (modifiedAfter(latest, unixNs(started))) latestTail = readTail(latest, kLatestLogTail);
  ev.hsErrPath = newestHsErr(runDir, started);
  if (!ev.hsErrPath.empty()) {
    if (auto head = readHead(ev.hsErrPath, kHsErrHead)) {
      ev.hsErr = std::move(*head);
    } else {
      ev.hsErrPath.clear();
    }
  }

  // The evidence runs to most of a megabyte; one allocation keeps building it cheap.
  size_t size =
      (reportText ? reportText->size() + 1 : 0) + (latestTail ? latestTail->size() + 1 : 0);
  for (const auto& line : logLines) size += line.size() + 1;
  std::string& evidence = ev.text;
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
  return ev;
}

std::optional<Diagnosis> DiagnoseExit(const std::string& runDir, WallTime started,
                                      const std::vector<std::string>& logLines, int64_t exitCode,
                                      const RunFacts& facts) {
  return diagnoseGathered(gatherEvidence(runDir, started, logLines), exitCode, facts);
}

Diagnosis Diagnose(const std::string& runDir, WallTime started,
                   const std::vector<std::string>& logLines, int64_t exitCode) {
  CrashEvidence ev = gatherEvidence(runDir, started, logLines);
  if (auto d = diagnoseGathered(ev, exitCode, {})) return std::move(*d);
  return withReport(fallback(ev.text, exitCode), ev.report);
}

}  // namespace qv
