#include "launch/diagnose.hpp"
#include "core/text.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>

#include "launch/crash_recognisers.hpp"
#include "launch/crash_recognisers_jvm.hpp"
#include "launch/crash_recognisers_mods.hpp"
#include "launch/crash_suspects.hpp"
#include "launch/wrapper.hpp"
#include "platform/rooted_dir.hpp"

namespace qv {
namespace {

constexpr size_t kLatestLogTail = 409600;
constexpr size_t kEvidenceMax = 300;
// The header and the stacks come first in an hs_err file; the rest (event
// logs, memory maps, the environment) can run to megabytes and tells nothing.
constexpr size_t kHsErrHead = 1 << 20;
// A crash report larger than this is not read; the game's run to kilobytes.
constexpr int64_t kMaxCrashReport = int64_t{16} << 20;

int64_t unixNs(WallTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Up to `max` bytes of an open file from `offset`; nullopt when unreadable.
std::optional<std::string> readPiece(fs::FileReader& in, int64_t offset, size_t max) {
  std::string out(max, '\0');
  size_t got = 0;
  while (got < max) {
    auto n = in.readAt(offset + static_cast<int64_t>(got), out.data() + got, max - got);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    got += *n;
  }
  out.resize(got);
  return out;
}

// The newest regular file of a folder below the run folder modified after
// two seconds before the start whose name passes `wanted`, as a path below
// the run folder; empty when there is none. Links that lead out of the run
// folder are not considered.
template <typename Wanted>
std::string newestSince(const fs::RootedDir& run, const std::string& dir, WallTime started,
                        Wanted wanted) {
  const int64_t after = unixNs(started - std::chrono::seconds(2));
  std::string best;
  int64_t bestNs = 0;
  for (const auto& e : run.list(dir)) {
    if (e.type != fs::EntryType::File || !wanted(e.name) || e.mtimeNs <= after) continue;
    if (best.empty() || e.mtimeNs > bestNs) {
      best = dir.empty() ? e.name : dir + "/" + e.name;
      bestNs = e.mtimeNs;
    }
  }
  return best;
}

std::string crashReportIn(const fs::RootedDir& run, WallTime started) {
  return newestSince(run, "crash-reports", started, [](const std::string&) { return true; });
}

std::string hsErrIn(const fs::RootedDir& run, WallTime started) {
  return newestSince(run, "", started, [](const std::string& name) {
    return name.starts_with("hs_err_pid") && name.ends_with(".log");
  });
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
    std::string_view said = text::trimAsciiSpace(std::string_view(found.data(), found.size()));
    if (!said.empty()) d.Detail = fmt::format("崩溃报告写着：{}。{}", said, d.Detail);
  }
  return d;
}

}  // namespace

std::string readableEvidence(std::string_view text) {
  // Minecraft's formatting codes (a section sign and one letter) break up words in loader messages.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\xC2\xA7") == 0 && i + 2 < text.size()) {
      i += 2;
      continue;
    }
    out += text[i];
  }
  // A line prefix: whatever stands before the crash report's or the fatal
  // error's first line, when the next lines carry it too.
  for (std::string_view marker : {std::string_view("---- Minecraft Crash Report ----"),
                                  std::string_view("# A fatal error has been detected")}) {
    size_t at = out.find(marker);
    if (at == std::string::npos) continue;
    size_t begin = out.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    const std::string prefix = out.substr(begin, at - begin);
    if (prefix.empty() || prefix.size() > 64 ||
        prefix.find_first_not_of(" \t") == std::string::npos)
      continue;
    // Every one of the next few lines must carry it, or it is a log line's own start.
    int carried = 0, looked = 0;
    for (size_t p = out.find('\n', at); p != std::string::npos && looked < 4;
         p = out.find('\n', p + 1), ++looked) {
      if (out.compare(p + 1, prefix.size(), prefix) == 0) ++carried;
    }
    if (looked == 0 || carried < looked) continue;
    std::string stripped;
    stripped.reserve(out.size());
    size_t line = 0;
    while (line <= out.size()) {
      size_t end = out.find('\n', line);
      if (end == std::string::npos) end = out.size();
      std::string_view l(out.data() + line, end - line);
      if (l.starts_with(prefix)) l.remove_prefix(prefix.size());
      stripped += l;
      if (end < out.size()) stripped += '\n';
      line = end + 1;
    }
    return stripped;
  }
  return out;
}

std::string evidenceLine(std::string_view text, std::string_view matched) {
  size_t at = text.find(matched);
  if (at == std::string_view::npos) return {};
  size_t begin = text.rfind('\n', at);
  begin = begin == std::string_view::npos ? 0 : begin + 1;
  size_t end = text.find('\n', at);
  if (end == std::string_view::npos) end = text.size();
  std::string_view line = text::trimAsciiSpace(text.substr(begin, end - begin));
  if (line.size() <= kEvidenceMax) return std::string(line);
  // Cut on a character boundary so the shortened line stays valid UTF-8.
  size_t cut = kEvidenceMax;
  // (A character is at most four bytes; a longer run of continuation bytes is not text anyway.)
  while (cut > kEvidenceMax - 3 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return std::string(line.substr(0, cut)) + "…";
}

std::string newestCrashReport(const std::string& runDir, WallTime started) {
  auto run = fs::RootedDir::open(runDir);
  if (!run) return {};
  std::string rel = crashReportIn(*run, started);
  return rel.empty() ? rel : run->pathOf(rel);
}

std::string newestHsErr(const std::string& runDir, WallTime started) {
  auto run = fs::RootedDir::open(runDir);
  if (!run) return {};
  std::string rel = hsErrIn(*run, started);
  return rel.empty() ? rel : run->pathOf(rel);
}

namespace {

Diagnosis withReport(Diagnosis d, const std::string& report) {
  d.Report = report;
  return d;
}

}  // namespace

namespace {

constexpr size_t kMaxSuspectsShown = 5;

void attachSuspects(Diagnosis& d, const RunFacts& f) {
  for (size_t i : f.suspects) {
    if (d.suspects.size() == kMaxSuspectsShown) break;
    const auto& m = f.mods[i];
    d.suspects.push_back({m.shownName(), m.file, m.ids.empty() ? std::string() : m.ids.front()});
  }
}

// A native library that a mod shipped or unpacked crashed: the mod is named
// instead of the bare library.
std::optional<Diagnosis> nativeCrashInMod(std::string_view library, RunFacts& f) {
  const content::ModMetadata* mod = modOfLibrary(library, f.hsErr, f.mods);
  if (!mod) return std::nullopt;
  // The library's owner heads the suspects even when no frame names it.
  auto index = static_cast<size_t>(mod - f.mods.data());
  f.suspects.erase(std::remove(f.suspects.begin(), f.suspects.end(), index), f.suspects.end());
  f.suspects.insert(f.suspects.begin(), index);
  return disableOrManage(
      "模组的本地库崩溃",
      fmt::format("Java 在模组{}带来的本地库 {} 里崩溃了。请更新这个模组，或先停用它再进游戏。",
                  modLabel(mod, mod->file), library),
      mod);
}

}  // namespace

std::optional<Diagnosis> diagnoseGathered(const CrashEvidence& raw, int64_t exitCode,
                                          const RunFacts& given) {
  // Another launcher or a terminal may have put its own prefix before every line.
  const CrashEvidence ev{.text = readableEvidence(raw.text),
                         .report = raw.report,
                         .hsErr = readableEvidence(raw.hsErr),
                         .hsErrPath = raw.hsErrPath};
  RunFacts facts = given;
  facts.text = ev.text;
  facts.hsErr = ev.hsErr;
  if (!facts.mods.empty()) {
    facts.suspects = findSuspects(ev.text, facts.mods);
    for (size_t i : findSuspects(ev.hsErr, facts.mods)) {
      if (std::find(facts.suspects.begin(), facts.suspects.end(), i) == facts.suspects.end())
        facts.suspects.push_back(i);
    }
  }
  auto finish = [&](Diagnosis d) {
    d.Report = d.Report.empty() ? ev.report : d.Report;
    attachSuspects(d, facts);
    return d;
  };
  // The JVM's own report of a native crash is the cause whatever else the log
  // shows: anything printed before it did not end the process.
  if (auto jvm = recogniseJvmCrash({ev.hsErr, ev.text})) {
    Diagnosis d = std::move(jvm->hit.diagnosis);
    if (jvm->unknownLibrary) {
      if (auto inMod = nativeCrashInMod(jvm->library, facts)) d = std::move(*inMod);
    }
    d.Evidence = evidenceLine(jvm->fromHsErr ? ev.hsErr : ev.text, jvm->hit.match);
    d.Report = ev.hsErrPath.empty() ? ev.report : ev.hsErrPath;
    return finish(std::move(d));
  }
  const bool clean = exitCode == 0;
  if (!clean) {
    if (auto killed = killedBySystem(exitCode, facts)) return finish(*killed);
    // The wrapper's own "cannot run" status: the game never got going.
    if (!facts.wrapper.empty() && wrapperCouldNotRun(exitCode)) {
      return finish(wrapperFailed(facts.wrapper));
    }
  }
  auto scope = clean ? RowScope::StartupFailures : RowScope::All;
  if (auto hit = recogniseCrash(ev.text, facts, scope)) {
    hit->diagnosis.Evidence = evidenceLine(ev.text, hit->match);
    return finish(std::move(hit->diagnosis));
  }
  if (clean) return std::nullopt;
  auto known = exitStatusDiagnosis(exitCode);
  return finish(known ? std::move(*known) : fallback(ev.text, exitCode));
}

Diagnosis diagnoseEvidence(std::string_view evidence, int64_t exitCode, const std::string& report,
                           const RunFacts& facts) {
  CrashEvidence ev{.text = std::string(evidence), .report = report};
  if (auto d = diagnoseGathered(ev, exitCode, facts)) return std::move(*d);
  return withReport(fallback(readableEvidence(evidence), exitCode), report);
}

CrashEvidence gatherEvidence(const std::string& runDir, WallTime started,
                             const std::vector<std::string>& logLines) {
  CrashEvidence ev;
  std::optional<std::string> reportText;
  std::optional<std::string> latestTail;
  // Every file is read inside the run folder and as a regular file only: a
  // FIFO planted as latest.log must not hold the exit watcher.
  if (auto run = fs::RootedDir::open(runDir)) {
    if (std::string rel = crashReportIn(*run, started); !rel.empty()) {
      ev.report = run->pathOf(rel);
      if (auto content = run->readFile(rel, kMaxCrashReport)) reportText = std::move(*content);
    }
    if (auto latest = run->openFile("logs/latest.log", fs::kNoSizeCap);
        latest && latest->mtimeNs() > unixNs(started)) {
      size_t want = static_cast<size_t>(std::min<int64_t>(latest->size(), kLatestLogTail));
      latestTail = readPiece(*latest, latest->size() - static_cast<int64_t>(want), want);
    }
    if (std::string rel = hsErrIn(*run, started); !rel.empty()) {
      auto in = run->openFile(rel, fs::kNoSizeCap);
      if (auto head = in ? readPiece(*in, 0, kHsErrHead) : std::nullopt) {
        ev.hsErrPath = run->pathOf(rel);
        ev.hsErr = std::move(*head);
      }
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

std::optional<Diagnosis> diagnoseExit(const std::string& runDir, WallTime started,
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
