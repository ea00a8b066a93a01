/*
 * Checks that checkInstance turns the name of an existing folder under versions into an id and a
 * run folder, and refuses the other ids tried here with one fixed message. The fixture lays out a
 * game folder with several kinds of entry and a Config that points at it; tests switch Isolation
 * there to change the expected run folder. The last test reaches the same check through
 * decodeParams, with the id as a field of a JSON record.
 */
#include "gamedata/instance_ref.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/param_record.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

using testing::SandboxedTest;

class InstanceRefTest : public SandboxedTest {
 protected:
  void SetUp() override {
    cfg.GameDir = sandbox.file("game");
    cfg.Isolation = false;
    sandbox.write("game/versions/shared/shared.json", R"({"id":"shared"})");
    // This instance carries its own isolation setting, which must win over the global one;
    // "shared" has none and follows the Config.
    sandbox.write("game/versions/own/own.json", R"({"id":"own","quillaven":{"isolated":true}})");
    sandbox.mkdir("game/versions/bare");  // no document yet: still an instance folder
    sandbox.write("game/versions/plain-file", "x");
    sandbox.mkdir("somewhere/saves/K");
    // An instance folder planted as a link leading out of the game folder
    // (where links cannot be made, the name is simply missing).
    std::error_code ec;
    // The error goes into `ec` and is ignored, so a system without links does not throw here.
    std::filesystem::create_directory_symlink(sandbox.file("somewhere"),
                                              sandbox.file("game/versions/linked"), ec);
  }
  Config cfg;
};

TEST_F(InstanceRefTest, AnExistingFolderNameGivesItsRunFolder) {
  EXPECT_EQ(checkInstance(cfg, "shared").value().RunDir, cfg.GameDir);
  EXPECT_EQ(checkInstance(cfg, "own").value().RunDir, cfg.GameDir + "/versions/own");
  EXPECT_EQ(checkInstance(cfg, "bare").value().ID, "bare");
  cfg.Isolation = true;
  EXPECT_EQ(checkInstance(cfg, "shared").value().RunDir, cfg.GameDir + "/versions/shared");
}

TEST_F(InstanceRefTest, EverythingElseIsRefused) {
  cfg.Isolation = true;  // where a path-like id would otherwise lead out of versions
  // The explicit lengths keep the bytes behind the NUL: 6 + 1 + 6 = 13 for the longer one. Cut at
  // the NUL it would read "shared", which exists and would be accepted.
  const std::string hostile[] = {"/some/folder",
                                 sandbox.file("somewhere"),
                                 "../../somewhere",
                                 "../../../somewhere",
                                 "a\\b",
                                 "..\\..\\somewhere",
                                 "",
                                 ".",
                                 "..",
                                 std::string("x\0y", 3),
                                 std::string("shared\0/../..", 13),
                                 "missing",
                                 "plain-file",
                                 "linked",
                                 "shared/"};
  for (const std::string& id : hostile) {
    auto r = checkInstance(cfg, id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().text(), "无效实例") << id;
  }
}

TEST_F(InstanceRefTest, DecodesAsARecordField) {
  // The JSON keys are lower case and still match these field names.
  struct Rec {
    InstanceRef Instance;
    std::optional<InstanceRef> Other;
    static auto fields() {
      return std::tuple{field("Instance", &Rec::Instance), field("Other", &Rec::Other)};
    }
  };
  auto ok = decodeParams<Rec>(R"({"instance":"own"})", cfg);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->Instance.RunDir, cfg.GameDir + "/versions/own");
  EXPECT_FALSE(ok->Other);
  EXPECT_EQ(decodeParams<Rec>(R"({"instance":"own","other":"../x"})", cfg).error().text(),
            "无效实例");
  // `Instance` is not optional, so leaving it out is refused just like an invalid id, while a
  // missing `Other` simply stays empty.
  EXPECT_EQ(decodeParams<Rec>(R"({"other":"own"})", cfg).error().text(), "无效实例");
  // A value of the wrong type gets a message of its own that names the field as declared.
  EXPECT_EQ(decodeParams<Rec>(R"({"instance":["own"]})", cfg).error().text(),
            "参数 Instance 应为文本");
}

}  // namespace
}  // namespace qv
