/*
 * Checks how the text, exit code and files a game leaves behind are turned into a Diagnosis. The
 * plain tests mainly hand text straight to diagnoseEvidence or evidenceLine, while the fixture
 * tests build a run folder in a sandbox and let Diagnose gather the evidence from there. File
 * times measured against `start` decide which files count, so those tests stamp a file after
 * writing it. Titles, fixes and evidence are compared exactly, so a change to a text the player
 * sees has to be made here as well.
 */
#include "launch/diagnose.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/json_text.hpp"
#include "support/file_times.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Filesystem times run on file_clock while WallTime is system time, hence the conversion. Writing
// to a file moves its time to now, so this has to come after the last write. A failed ASSERT
// leaves this helper but not the calling test.
void setMtime(const std::string& file, WallTime t) {
  ASSERT_TRUE(qv::testing::setModified(file, std::chrono::file_clock::from_sys(t))) << file;
}

// Exit code 1 has no diagnosis of its own, so a line that matches nothing falls through to the
// general "ended unexpectedly" result. The empty last argument stands for a run without a crash
// report.
Diagnosis ofLine(const std::string& line, int64_t exitCode = 1) {
  return diagnoseEvidence(line, exitCode, "");
}

// One made-up line per row, in table order, with what the player should see.
TEST(DiagnoseTest, EachRecogniserFromOneLine) {
  // Rows that stop early leave their trailing pointers null, which turns off the detail and label
  // checks. fix and fixArg are compared for each row, so "no action" has to be written as an empty
  // string, not left out.
  struct Case {
    const char* line;
    const char* title;
    const char* fix;
    // The value the fix acts on. For class files it is the major version less 44: 65 gives Java 21
    // and 61 gives Java 17, and the runtime's own 52 gives the Java 8 named in the first row's
    // detail.
    const char* fixArg;
    const char* detail;  // checked when set
    const char* label;   // checked when set
  } cases[] = {
      {"(class file version 65.0), this version of the Java Runtime only recognizes class file "
       "versions up to 52.0",
       "Java 版本太旧", "java", "21", "这个版本或其中的模组需要 Java 21，而当前用的是 Java 8。",
       "一键切换到 Java 21"},
      {"java.lang.UnsupportedClassVersionError: a/B : Unsupported major.minor version; class file "
       "version 61.0",
       "Java 版本太旧", "java", "17", "有内容需要 Java 17 才能运行。", "一键切换到 Java 17"},
      {"Error occurred during initialization of VM\nInvalid maximum heap size: -Xmx99999g",
       "内存设置过大", "memory", "auto", nullptr, "改为自动分配内存"},
      {"Initial heap size set to a larger value than the maximum heap size", "内存设置过大",
       "memory", "auto"},
      {"java.lang.OutOfMemoryError: Java heap space", "游戏内存不足", "memory", "more", nullptr,
       "增加内存后重试"},
      {"GLFW error 65543: WGL: OpenGL profile requested but WGL_ARB_create_context_profile is "
       "unavailable",
       "显卡驱动不支持 OpenGL", "", ""},
      {"Unable to make field private final java.util.Map accessible: module java.base",
       "Java 版本太新", "java", "8"},
      {"Mod ID 'sodium' is provided by multiple mod files", "模组重复", "mods", "",
       "模组「sodium」装了不止一份，请删掉多余的那个。", "打开模组管理"},
      {"Duplicate mods found", "模组重复", "mods", "",
       "同一个模组装了两份（可能版本不同），请在模组页删掉多余的那个。"},
      {"Mod 'Foo' (foo) 1.0 requires version 1.20.1 of minecraft, but 1.19.2 is present",
       "模组与游戏版本不匹配", "mods", "", "有模组只支持 Minecraft 1.20.1，请换成对应版本的模组。"},
      // A version range of a mod named with its id in parentheses, ending in a remark that it is
      // missing.
      {"\t - Mod 'Create Deco' (createdeco) 2.0 requires version 0.5.1 or later of mod 'Create' "
       "(create), which is missing!",
       "缺少前置模组", "dep", "create",
       "「Create Deco」需要「Create」 0.5.1 or later，但没有安装或版本不对。", "一键安装前置"},
      {"Mod 'Foo' (foo) 1.0 requires any version of bar", "缺少前置模组", "dep", "bar",
       "「Foo」需要「bar」，但没有安装或版本不对。"},
      {"Mod 'Iris' (iris) 1.6 breaks  OptiFabric  ", "模组冲突", "mods", "",
       "「Iris」与 OptiFabric 不兼容，请移除其中一个。"},
      {"org.spongepowered.asm.mixin.transformer.throwables.MixinTransformerError: from mod "
       "sodium-extra blah",
       "模组注入失败", "mods", "",
       "模组「sodium-extra」与当前游戏或其他模组冲突，试着更新或移除它。"},
      {"java.util.zip.ZipException: zip END header not found", "游戏文件损坏", "verify", "",
       nullptr, "校验并补全文件"},
      {"java.lang.UnsatisfiedLinkError: no lwjgl64 in java.library.path", "本地库加载失败",
       "verify", "", nullptr, "重新解压并补全"},
      {"java.lang.NoClassDefFoundError: net/fabricmc/api/ModInitializer", "模组和加载器不匹配",
       "mods", ""},
      {"Missing or unsupported mandatory dependencies:\n\tMod ID: 'geckolib', Requested by: "
       "'mowziesmobs', Expected range: '[4.2,)'",
       "缺少前置模组", "dep", "geckolib", "「mowziesmobs」需要前置「geckolib」。"},
      {"io.netty.channel.unix.Errors$NativeIoException: bind(..) failed: Address already in use",
       "端口被占用", "", ""},
      {"java.nio.file.NoSuchFileException: /home/x/.minecraft/options.txt", "路径有问题", "verify",
       ""},
  };
  for (const auto& c : cases) {
    Diagnosis d = ofLine(c.line);
    EXPECT_EQ(d.Title, c.title) << c.line;
    EXPECT_EQ(d.Fix, c.fix) << c.line;
    EXPECT_EQ(d.FixArg, c.fixArg) << c.line;
    // A null pointer must not reach EXPECT_EQ, which would build a string from it.
    if (c.detail) {
      EXPECT_EQ(d.Detail, c.detail) << c.line;
    }
    if (c.label) {
      EXPECT_EQ(d.FixLabel, c.label) << c.line;
    }
    // A recognised cause has to quote the line it was found in, unlike one derived from the exit
    // status.
    EXPECT_FALSE(d.Evidence.empty()) << c.line;
  }
}

// The order of the recogniser table decides, not the order in the text: the duplicate-mods line
// comes first here, yet the memory row stands earlier in the table and wins. The quoted line loses
// its leading spaces and its trailing spaces and carriage return.
TEST(DiagnoseTest, EarlierRowWinsAndEvidenceIsItsLine) {
  Diagnosis d = ofLine(
      "[main/ERROR]: Found duplicate mods\n  java.lang.OutOfMemoryError: Java heap space  \r\nbye");
  EXPECT_EQ(d.Title, "游戏内存不足");
  EXPECT_EQ(d.Evidence, "java.lang.OutOfMemoryError: Java heap space");
}

// With no recognised text the exit code is read instead. The signed row is the same status as the
// first: 4294967296 - 1073741819 = 3221225477, or 0xC0000005. The Linux rows are 128 plus the
// signal number, so 139 is 11, 134 is 6 and 137 is 9.
TEST(DiagnoseTest, ExitStatusesWhenNothingMatches) {
  struct Case {
    // 64 bits wide because 3221225477 does not fit a signed 32-bit integer.
    int64_t code;
    const char* title;
    const char* fix;
  } cases[] = {
      {3221225477LL, "游戏进程崩溃（访问冲突）", ""},
      {-1073741819LL, "游戏进程崩溃（访问冲突）", ""},  // the same status read as signed
      {0xC0000374LL, "游戏进程崩溃", "verify"},
      {0xC0000409LL, "游戏进程崩溃", "verify"},
      {0x1C0000005LL, "游戏进程崩溃（访问冲突）", ""},  // only the low 32 bits count
      // Linux signals without the JVM's own report: SIGSEGV, SIGABRT.
      {139, "游戏进程崩溃", "verify"},
      {134, "游戏进程崩溃", "verify"},
      {137, "游戏被系统结束", ""},  // SIGKILL not sent by the launcher
  };
  for (const auto& c : cases) {
    // The report path is passed through to the result as given, even though the cause comes from
    // the exit code alone.
    Diagnosis d = diagnoseEvidence("nothing useful here", c.code, "/r/crash.txt");
    EXPECT_EQ(d.Title, c.title) << c.code;
    EXPECT_EQ(d.Fix, c.fix) << c.code;
    EXPECT_EQ(d.Report, "/r/crash.txt") << c.code;
    EXPECT_TRUE(d.Evidence.empty()) << c.code;
  }
  // A recognised text outranks the exit status.
  EXPECT_EQ(diagnoseEvidence("BindException", 3221225477LL, "").Title, "端口被占用");
}

TEST(DiagnoseTest, FallbackQuotesTheReportDescription) {
  // 255 is not among the known exit statuses, so this reaches the fallback, which names the code
  // in its detail.
  Diagnosis plain = ofLine("something odd", 255);
  EXPECT_EQ(plain.Title, "游戏意外退出");
  EXPECT_EQ(plain.Detail,
            "没有找到已知的原因（退出码 255）。可以导出日志，或把崩溃报告发给模组作者。");
  EXPECT_EQ(plain.Fix, "log");
  EXPECT_EQ(plain.FixLabel, "查看完整日志");

  // The report uses CRLF line ends. The quoted description has to stop before the carriage return,
  // or it would land in front of the Chinese full stop.
  Diagnosis quoted = ofLine(
      "---- Minecraft Crash Report ----\r\nTime: now\r\nDescription: Rendering overlay\r\n\r\nx",
      1);
  EXPECT_EQ(quoted.Detail,
            "崩溃报告写着：Rendering overlay。没有找到已知的原因（退出码 "
            "1）。可以导出日志，或把崩溃报告发给模组作者。");
  // Only at the start of a line.
  EXPECT_FALSE(ofLine("  see Description: nothing", 1).Detail.starts_with("崩溃报告写着"));
}

// The limit is 300 bytes before the added ellipsis, counted from the start of the trimmed line and
// not around the match. Stepping back to a character boundary is bounded: 1000 stray continuation
// bytes are cut at 297, not stepped over down to nothing.
TEST(DiagnoseTest, EvidenceLineCutsLongLinesOnCharacterBoundaries) {
  std::string longLine(1000, 'x');
  std::string text = "first\n" + longLine + " BindException\nlast";
  // The match sits past byte 1000, so the result identifies the line without containing the
  // matched word.
  EXPECT_EQ(evidenceLine(text, "BindException"), std::string(300, 'x') + "…");
  EXPECT_EQ(evidenceLine("a\n  tail match  ", "match"), "tail match");
  EXPECT_EQ(evidenceLine("only line", "only"), "only line");
  EXPECT_EQ(evidenceLine("abc", "zzz"), "");
  // 299 ASCII bytes then a three-byte character straddling byte 300: the character is dropped
  // whole.
  std::string straddle = std::string(299, 'a') + "错误" + " OutOfMemoryError";
  EXPECT_EQ(evidenceLine(straddle, "OutOfMemoryError"), std::string(299, 'a') + "…");
  // Here 297 + 3 is exactly 300, so the three-byte character just fits and the "b" after it is
  // what gets cut.
  EXPECT_EQ(evidenceLine(std::string(297, 'a') + "错" + "b", "b"), std::string(297, 'a') + "错…");
  // Bytes that are not text at all are cut where the limit falls.
  EXPECT_EQ(evidenceLine(std::string(1000, '\x80') + " BindException", "BindException"),
            std::string(297, '\x80') + "…");
}

TEST(DiagnoseTest, InvalidTextStillDiagnosed) {
  Diagnosis d = ofLine("\xff\xfe garbage \xc3\n\x80 java.net.BindException: \xe9 bind\n\xff");
  EXPECT_EQ(d.Title, "端口被占用");
  // The evidence keeps the raw bytes. JSON text has to be UTF-8, so it is the encoder that must
  // cope with them.
  EXPECT_EQ(d.Evidence, "\x80 java.net.BindException: \xe9 bind");
  // The JSON form stays valid.
  EXPECT_EQ(parseJSON(encodeJSON(json(d))).value("title", ""), "端口被占用");
  // A missing folder and an empty log are not errors; they just yield no evidence.
  EXPECT_EQ(Diagnose("/nonexistent/run folder", std::chrono::system_clock::now(), {}, 1).Title,
            "游戏意外退出");
}

TEST(DiagnoseTest, JSONOmitsEmptyOptionalFields) {
  // The fields not named here stay empty strings, and their keys must vanish from the output. The
  // comparison is on the encoded text, so key order counts too.
  Diagnosis d{.Title = "t", .Detail = "d", .Fix = "java", .FixArg = "21"};
  EXPECT_EQ(encodeJSON(json(d)), R"({"title":"t","detail":"d","fix":"java","fixArg":"21"})");
  // Initialised by position, so reordering the members of Diagnosis would shift these values.
  Diagnosis full{"t", "d", "dep", "x", "l", "e", "r"};
  EXPECT_EQ(
      encodeJSON(json(full)),
      R"({"title":"t","detail":"d","fix":"dep","fixArg":"x","fixLabel":"l","evidence":"e","report":"r"})");
}

class DiagnoseFilesTest : public testing::SandboxedTest {
 protected:
  // Lies a minute back so that the stamps used below, up to 20 s after it, are still not in the
  // future.
  WallTime start = std::chrono::system_clock::now() - 60s;
  std::string report(const std::string& name, const std::string& text, WallTime mtime) {
    std::string p = sandbox.write("crash-reports/" + name, text);
    setMtime(p, mtime);
    return p;
  }
};

// Reports get a small allowance before the start: one stamped 3 s early is ignored, one stamped 1
// s early is accepted.
TEST_F(DiagnoseFilesTest, NewestCrashReportWrittenDuringTheRun) {
  EXPECT_EQ(newestCrashReport(sandbox.path(), start), "");  // no folder
  report("before.txt", "x", start - 3s);
  EXPECT_EQ(newestCrashReport(sandbox.path(), start), "");
  std::string justBefore = report("just-before.txt", "x", start - 1s);
  EXPECT_EQ(newestCrashReport(sandbox.path(), start), justBefore);
  std::string later = report("later.txt", "x", start + 10s);
  // Created last but stamped 5 s before later.txt, so picking by order of creation would give the
  // wrong file.
  report("earlier.txt", "x", start + 5s);
  // Carries the newest time of all, so it would be chosen if directories were not skipped.
  std::string folder = sandbox.mkdir("crash-reports/newer-folder");
  setMtime(folder, start + 20s);
  EXPECT_EQ(newestCrashReport(sandbox.path(), start), later);
}

TEST_F(DiagnoseFilesTest, EvidenceFromReportLogAndFreshLatestLog) {
  std::string rep = report(
      "crash-2024.txt", "Description: Ticking entity\nPixel format not accelerated\n", start + 5s);
  Diagnosis d = Diagnose(sandbox.path(), start, {"[main/INFO] hello"}, 1);
  EXPECT_EQ(d.Title, "显卡驱动不支持 OpenGL");
  EXPECT_EQ(d.Evidence, "Pixel format not accelerated");
  EXPECT_EQ(d.Report, rep);

  // Without a recognisable cause the report still names itself and its description.
  std::filesystem::remove(rep);
  // The earlier report was removed first, and this one has no known cause, so its description is
  // all that can be quoted.
  rep = report("crash-2025.txt", "Description: Ticking entity\n", start + 5s);
  d = Diagnose(sandbox.path(), start, {"line"}, 1);
  EXPECT_EQ(d.Title, "游戏意外退出");
  EXPECT_TRUE(d.Detail.starts_with("崩溃报告写着：Ticking entity。")) << d.Detail;
  EXPECT_EQ(d.Report, rep);
  // Otherwise this report would still be found below, and the check for an empty Report would
  // fail.
  std::filesystem::remove(rep);

  // latest.log counts only when written after the start.
  std::string latest =
      sandbox.write("logs/latest.log", "java.net.BindException: Address already in use\n");
  // No allowance here: 1 s early is already too old for latest.log, though a crash report would
  // still pass.
  setMtime(latest, start - 1s);
  EXPECT_EQ(Diagnose(sandbox.path(), start, {"line"}, 1).Title, "游戏意外退出");
  setMtime(latest, start + 1s);
  d = Diagnose(sandbox.path(), start, {"line"}, 1);
  EXPECT_EQ(d.Title, "端口被占用");
  // latest.log supplies evidence but is not offered as the crash report.
  EXPECT_EQ(d.Report, "");
}

TEST_F(DiagnoseFilesTest, OnlyTheTailOfALongLatestLogIsRead) {
  // The error line with its newline is 27 bytes, so the first file is 409627 bytes long and the
  // error falls outside the tail that is read.
  std::string filler(409600, '.');
  std::string latest = sandbox.write("logs/latest.log", "java.lang.OutOfMemoryError\n" + filler);
  setMtime(latest, start + 1s);
  EXPECT_EQ(Diagnose(sandbox.path(), start, {}, 1).Title, "游戏意外退出");
  // Now 27 + 409572 = 409599 bytes, so the file fits whole and the same error is found.
  latest = sandbox.write("logs/latest.log", "java.lang.OutOfMemoryError\n" + filler.substr(28));
  setMtime(latest, start + 1s);
  EXPECT_EQ(Diagnose(sandbox.path(), start, {}, 1).Title, "游戏内存不足");
}

// Evidence planted out of the run folder (a crash report or latest.log linked
// outside) is not read, and a FIFO latest.log does not hold the diagnosis.
TEST_F(DiagnoseFilesTest, EvidenceOnlyFromRegularFilesInsideTheRunFolder) {
  testing::TempDir outside;
  std::string secret = outside.write("crash.txt", "Pixel format not accelerated\n");
  // Both targets are stamped inside the run, so they cannot be passed over merely for being old.
  setMtime(secret, start + 5s);
  std::string log = outside.write("latest.log", "java.net.BindException\n");
  setMtime(log, start + 5s);
  sandbox.mkdir("crash-reports");
  sandbox.mkdir("logs");
  QV_REQUIRE_SYMLINKS();
  ASSERT_TRUE(qv::testing::makeSymlink(secret, sandbox.file("crash-reports/crash-linked.txt")));
  ASSERT_TRUE(qv::testing::makeSymlink(log, sandbox.file("logs/latest.log")));
  EXPECT_EQ(newestCrashReport(sandbox.path(), start), "");
  Diagnosis d = Diagnose(sandbox.path(), start, {"line"}, 1);
  EXPECT_EQ(d.Title, "游戏意外退出");
  EXPECT_EQ(d.Report, "");

  // The link has to go first, because a FIFO cannot be created under a name that exists.
  std::filesystem::remove(sandbox.file("logs/latest.log"));
  QV_MAKE_FIFO_OR_SKIP(sandbox.file("logs/latest.log"));
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none. The
  // diagnosis must still return, using the captured lines.
  EXPECT_EQ(Diagnose(sandbox.path(), start, {"java.lang.OutOfMemoryError"}, 1).Title,
            "游戏内存不足");
}

}  // namespace
}  // namespace qv
