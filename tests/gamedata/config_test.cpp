#include "gamedata/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/json_text.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

using qv::testing::SandboxedTest;

class ConfigTest : public SandboxedTest {
 protected:
  // Each call replaces the file and builds a new Store, so a table row can't see settings held by
  // the row before it. The Config is returned by value because the temporary Store is gone once
  // the statement ends.
  Config open(const std::string& fileText) {
    sandbox.write("data/config.json", fileText);
    return Store(sandbox.file("data"), "/base").Get();
  }
};

TEST_F(ConfigTest, DefaultsWithoutAFile) {
  Store store(sandbox.file("data"), "/base");
  Config c = store.Get();
  EXPECT_EQ(c.GameDir, "/base/.minecraft");
  EXPECT_EQ(c.Source, "auto");
  EXPECT_EQ(c.Threads, 64);
  EXPECT_EQ(c.JavaMode, "auto");
  EXPECT_TRUE(c.Isolation);
  EXPECT_EQ(c.MemoryMB, 0);
  EXPECT_FALSE(c.Fullscreen);
  EXPECT_EQ(c.Theme, "");
  // Reading alone must not create the document; in these tests it first appears through Update.
  EXPECT_FALSE(std::filesystem::exists(sandbox.file("data/config.json")));
}

// Thread counts outside 1 to 256 go back to the default 64 instead of to the nearest bound: 257
// gives 64, not 256. An empty source or gameDir is replaced by its default, while an empty
// javaMode is kept as it is.
TEST_F(ConfigTest, NormalisationAndOverlay) {
  struct Case {
    const char* file;
    int threads;
    std::string source, gameDir, javaMode;
    bool isolation;
  } cases[] = {
      {R"({"threads": 0})", 64, "auto", "/base/.minecraft", "auto", true},
      {R"({"threads": -3})", 64, "auto", "/base/.minecraft", "auto", true},
      {R"({"threads": 257})", 64, "auto", "/base/.minecraft", "auto", true},
      {R"({"threads": 1})", 1, "auto", "/base/.minecraft", "auto", true},
      {R"({"threads": 256})", 256, "auto", "/base/.minecraft", "auto", true},
      {R"({"source": "", "gameDir": ""})", 64, "auto", "/base/.minecraft", "auto", true},
      {R"({"javaMode": "", "isolation": false})", 64, "auto", "/base/.minecraft", "", false},
      // Cut in the middle of a value: exactly the defaults.
      {R"({"threads": 12, "source": "offic)", 64, "auto", "/base/.minecraft", "auto", true},
      // A wrong type keeps its default while the other keys are taken.
      {R"({"threads": "12", "source": "official", "isolation": "no", "gameDir": "/g"})", 64,
       "official", "/g", "auto", true},
      // Keys match ignoring letter case, as every record the launcher decodes.
      {R"({"THREADS": 8, "Source": "bmclapi"})", 8, "bmclapi", "/base/.minecraft", "auto", true},
  };
  for (const auto& c : cases) {
    Config got = open(c.file);
    EXPECT_EQ(got.Threads, c.threads) << c.file;
    EXPECT_EQ(got.Source, c.source) << c.file;
    EXPECT_EQ(got.GameDir, c.gameDir) << c.file;
    EXPECT_EQ(got.JavaMode, c.javaMode) << c.file;
    EXPECT_EQ(got.Isolation, c.isolation) << c.file;
  }
}

// A config.json that cannot be read as a settings file (a FIFO nobody writes,
// one far too big, a link out of the data folder) is passed over at once and
// the launcher starts with its defaults, as for a broken file.
TEST_F(ConfigTest, UnreadableFileGivesTheDefaultsAtOnce) {
  sandbox.write("outside.json", R"({"threads": 7})");
  const std::string big = R"({"threads": 7, "x": ")" + std::string(8 << 20, 'x') + "\"}";
  // The FIFO last: where a system has none, the test is skipped there.
  const std::string kinds[] = {"big", "link", "fifo"};
  for (const std::string& kind : kinds) {
    std::filesystem::remove_all(sandbox.file("data"));
    sandbox.mkdir("data");
    std::string file = sandbox.file("data/config.json");
    if (kind == "fifo") {
      QV_MAKE_FIFO_OR_SKIP(file);
    }
    if (kind == "big") sandbox.write("data/config.json", big);
    if (kind == "link") {
      QV_REQUIRE_SYMLINKS();
      ASSERT_TRUE(qv::testing::makeSymlink(sandbox.file("outside.json"), file));
    }
    Config c = Store(sandbox.file("data"), "/base").Get();
    EXPECT_EQ(c.Threads, 64) << kind;
    EXPECT_EQ(c.GameDir, "/base/.minecraft") << kind;
  }
}

TEST_F(ConfigTest, UpdateWritesEveryKeyInOrderAtomically) {
  Store store(sandbox.file("data"), "/base");
  Config changed = store.Update([](Config& c) {
    c.Theme = "black";
    c.JvmArgs = "-Da=<b>&c";
  });
  EXPECT_EQ(changed.Theme, "black");
  std::string text = sandbox.read("data/config.json");
  EXPECT_FALSE(std::filesystem::exists(sandbox.file("data/config.json.tmp")));
  EXPECT_TRUE(text.starts_with(
      "{\n  \"gameDir\": \"/base/.minecraft\",\n  \"source\": \"auto\",\n  \"threads\": 64,"))
      << text;
  EXPECT_NE(text.find(R"("jvmArgs": "-Da=\u003cb\u003e\u0026c")"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\"gameMode\": false\n}")) << text;
  json doc = parseJSON(text);
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "gameDir",      "source",       "threads", "javaMode",   "javaPath",
                      "memoryMB",     "jvmArgs",      "width",   "height",     "fullscreen",
                      "isolation",    "selected",     "account", "msClientId", "closeOnLaunch",
                      "highPriority", "dedicatedGpu", "zhCN",    "theme",      "hideMap",
                      "hideWiki",     "gameMode"}));
  // A second store reads back what the first wrote.
  EXPECT_EQ(Store(sandbox.file("data"), "/base").Get().JvmArgs, "-Da=<b>&c");
}

TEST_F(ConfigTest, FailedWriteKeepsTheChangeInMemory) {
  sandbox.write("data/config.json", R"({"theme": "white"})");
  // A folder in the way of the temporary file fails the write, even for root.
  sandbox.mkdir("data/config.json.tmp/x");
  Store store(sandbox.file("data"), "/base");
  Config got = store.Update([](Config& c) { c.Theme = "black"; });
  EXPECT_EQ(got.Theme, "black");
  // After a failed write the Store keeps answering with the new value, while the file still holds
  // "white".
  EXPECT_EQ(store.Get().Theme, "black");
  EXPECT_NE(sandbox.read("data/config.json").find("white"), std::string::npos);
}

}  // namespace
}  // namespace qv
