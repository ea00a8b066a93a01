/*
 * Tests the saved server list, the NBT file servers.dat, through its public calls: ListServers,
 * AddServer, RemoveServer and SaveServers. The tests follow entries through a read, change and
 * save cycle and check that fields the program does not know survive it. Others hand it files that
 * are damaged, too large, links or FIFOs and check what is left on disk afterwards. The last two
 * compare decoded trees from fixture files and from an independent NBT library.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "files/nbt_canon.hpp"
#include "platform/fs.hpp"
#include "servers/server_list.hpp"
#include "support/links.hpp"
#include "support/node_peer.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

class ServerListTest : public testing::SandboxedTest {};

TEST(ValidServer, Addresses) {
  // Ports are judged differently by form: after a bracketed IPv6 address they must lie in 1 to
  // 65535, while after a host name only the digits are matched.
  const std::pair<const char*, bool> cases[] = {
      {"localhost", true},
      {"mc.example.com:25565", true},
      {"mc.example.com:99999", true},  // the pattern takes any five digits
      {"127.0.0.1:1", true},
      {"::1", true},
      {"[::1]", true},
      {"[::1]:25565", true},
      {"has space", false},
      {"host:abc", false},
      {"host:1:2", false},
      {"[::1]:0", false},
      {"[::1]:65536", false},
      {"under_score.net", false},
      {"", false},
  };
  for (auto [addr, ok] : cases) EXPECT_EQ(ValidServer(addr), ok) << addr;
}

TEST_F(ServerListTest, AddRenameRemoveKeepUnknownFields) {
  std::string dir = sandbox.path() + "/inst";
  // A blank name is replaced by the default and the address is trimmed. As there was no earlier
  // file, no servers.dat_old may appear.
  ASSERT_TRUE(AddServer(dir, "  ", " mc.example.com:25565 "));
  EXPECT_FALSE(fs::exists(dir + "/servers.dat_old"));
  auto root = nbt::ReadNBT(dir + "/servers.dat");
  ASSERT_TRUE(root);
  const auto& entry =
      std::get<nbt::Compound>(std::get<nbt::List>(nbt::find(*root, "servers")->data)[0].data);
  EXPECT_EQ(*nbt::findString(entry, "name"), "Minecraft 服务器");
  EXPECT_EQ(*nbt::find(entry, "acceptTextures")->as<int8_t>(), 0);

  // The game's own entry with fields we do not know.
  nbt::Compound theirs{{"name", std::string("Old")},
                       {"ip", std::string("Play.Host.net")},
                       {"icon", std::string("aWNvbg==")},
                       {"hidden", int8_t{1}},
                       {"weight", int32_t{7}},
                       {"note", std::string("x")},
                       {"lost", nbt::LongArray{1, 2}}};
  auto list = ListServers(dir);
  ASSERT_TRUE(list);
  Server s;
  s.Name = "Old";
  s.IP = "Play.Host.net";
  // Saving starts from raw, which is how the extra fields reach the file. Icon is left unset here,
  // yet it is read back below, so it too comes from raw.
  s.raw = theirs;
  list->push_back(s);
  ASSERT_TRUE(SaveServers(dir, *list));
  EXPECT_TRUE(fs::exists(dir + "/servers.dat_old"));

  // The address matches an entry already listed if letter case is ignored, so that entry is
  // renamed instead of a second one being added. Its stored spelling of the address stays.
  ASSERT_TRUE(AddServer(dir, "新名字", "play.host.NET"));
  list = ListServers(dir);
  ASSERT_EQ(list->size(), 2u);
  const Server& renamed = (*list)[1];
  EXPECT_EQ(renamed.Name, "新名字");
  EXPECT_EQ(renamed.IP, "Play.Host.net");
  EXPECT_EQ(renamed.Icon, "aWNvbg==");
  EXPECT_EQ(nbt::findInt(renamed.raw, "hidden"), 1);
  EXPECT_EQ(nbt::findInt(renamed.raw, "weight"), 7);
  EXPECT_EQ(*nbt::findString(renamed.raw, "note"), "x");
  EXPECT_EQ(nbt::find(renamed.raw, "lost"), nullptr);  // arrays are not kept
  // The JSON form carries only name, ip and icon; the fields held in raw stay out of it.
  nlohmann::ordered_json j = renamed;
  EXPECT_EQ(j.dump(), R"({"name":"新名字","ip":"Play.Host.net","icon":"aWNvbg=="})");

  std::string before = *fs::readFile(dir + "/servers.dat");
  // Removing an address that is not listed succeeds and still saves: the list keeps the same
  // bytes, and the backup, which held the state before the rename, now equals them.
  ASSERT_TRUE(RemoveServer(dir, "not.listed"));
  EXPECT_EQ(*fs::readFile(dir + "/servers.dat"), before);
  EXPECT_EQ(*fs::readFile(dir + "/servers.dat_old"), before);
  ASSERT_TRUE(RemoveServer(dir, "MC.EXAMPLE.COM:25565"));
  EXPECT_EQ(ListServers(dir)->size(), 1u);

  EXPECT_EQ(AddServer(dir, "x", "bad host").error().text(),
            "服务器地址不正确，例如 mc.example.com 或 1.2.3.4:25565");
}

TEST_F(ServerListTest, DamagedFileIsNeverOverwritten) {
  // The header promises a list of five compounds, but the data ends after a single zero byte. The
  // explicit length is needed because the text contains zeros; 19 also takes in the literal's own
  // terminating zero.
  std::string damaged = std::string("\x0a\x00\x00\x09\x00\x07servers\x0a\x00\x00\x00\x05", 19);
  sandbox.write("inst/servers.dat", damaged);
  auto list = ListServers(sandbox.file("inst"));
  ASSERT_FALSE(list);
  // Add and remove both have to read the list first. If a failed read counted as an empty list,
  // the save would wipe out the user's entries.
  EXPECT_FALSE(AddServer(sandbox.file("inst"), "n", "a.b"));
  EXPECT_FALSE(RemoveServer(sandbox.file("inst"), "a.b"));
  EXPECT_EQ(sandbox.read("inst/servers.dat"), damaged);
  // A missing file, unlike a damaged one, is an ordinary empty list.
  EXPECT_TRUE(ListServers(sandbox.file("nothing"))->empty());
}

// A servers.dat planted as a link out of the run folder is neither read nor
// written through: adding a server replaces the link with a file of its own.
// A FIFO is refused at once instead of blocking the read.
TEST_F(ServerListTest, LinksAndFifosAreNotFollowed) {
  testing::TempDir outside;
  outside.write("servers.dat", "outside");
  outside.write("old", "old");
  std::string dir = sandbox.path() + "/inst";
  sandbox.mkdir("inst");
  QV_REQUIRE_SYMLINKS();
  ASSERT_TRUE(qv::testing::makeSymlink(outside.file("servers.dat"), dir + "/servers.dat"));
  ASSERT_TRUE(qv::testing::makeSymlink(outside.file("old"), dir + "/servers.dat_old"));
  // The target of this link does not exist, so a write that followed the link would create it
  // outside; the check for "tmp" below would show that.
  ASSERT_TRUE(qv::testing::makeSymlink(outside.file("tmp"), dir + "/servers.dat.tmp"));
  // A link counts as no list at all, giving an empty result and not an error, which lets the
  // following add go ahead.
  EXPECT_TRUE(ListServers(dir)->empty());
  ASSERT_TRUE(AddServer(dir, "A", "a.example.com"));
  EXPECT_EQ(outside.read("servers.dat"), "outside");
  EXPECT_EQ(outside.read("old"), "old");
  EXPECT_FALSE(fs::exists(outside.file("tmp")));
  EXPECT_FALSE(qv::testing::isSymlink(dir + "/servers.dat"));
  EXPECT_EQ(ListServers(dir)->size(), 1u);

  // The file made by the add has to go before a FIFO can take its name. Where a link was replaced,
  // a FIFO makes both the read and the add fail.
  std::filesystem::remove(dir + "/servers.dat");
  QV_MAKE_FIFO_OR_SKIP((dir + "/servers.dat"));
  auto fifo = ListServers(dir);
  ASSERT_FALSE(fifo);
  EXPECT_NE(fifo.error().text().find("不是普通文件"), std::string::npos);
  EXPECT_FALSE(AddServer(dir, "B", "b.example.com"));
}

// A list file costs what its decoded tree is allowed to cost: a list of a
// million entries is refused and the file left as it is.
TEST_F(ServerListTest, AListTooLargeToBuildIsRefusedUntouched) {
  // Root, "servers": a list of 1,048,576 compounds, each empty (one End byte).
  const std::string many = std::string("\x0a\x00\x00\x09\x00\x07servers\x0a\x00\x10\x00\x00", 18) +
                           std::string(1 << 20, '\0') + std::string(1, '\0');
  // The data is well formed and only 18 + 1,048,576 + 1 = 1,048,595 bytes long, so the refusal
  // comes from the decoded cost and not from damage. Each entry takes one byte here but a whole
  // compound in memory.
  sandbox.write("inst/servers.dat", many);
  auto list = ListServers(sandbox.file("inst"));
  ASSERT_FALSE(list);
  EXPECT_NE(list.error().text().find("NBT 数据超出处理上限"), std::string::npos)
      << list.error().text();
  EXPECT_FALSE(AddServer(sandbox.file("inst"), "n", "a.b"));
  EXPECT_EQ(sandbox.read("inst/servers.dat"), many);
}

TEST_F(ServerListTest, FixtureFiles) {
  QV_REQUIRE_FIXTURES();
  std::string dir = testing::fixturesDir() + "/worlds/nbt/servers/";
  sandbox.write("modern/servers.dat", *fs::readFile(dir + "servers_modern_icon_unicode.dat"));
  sandbox.write("legacy/servers.dat", *fs::readFile(dir + "servers_legacy_hideAddress.dat"));
  auto modern = ListServers(sandbox.file("modern"));
  ASSERT_TRUE(modern);
  ASSERT_EQ(modern->size(), 1u);
  EXPECT_FALSE((*modern)[0].Name.empty());
  EXPECT_EQ((*modern)[0].Icon.size(), 15136u);
  auto legacy = ListServers(sandbox.file("legacy"));
  ASSERT_EQ(legacy->size(), 1u);
  EXPECT_EQ((*legacy)[0].IP, "sv1.ensemplix.ru:25565");
  // Saving back changes nothing a reader can see.
  for (const char* sub : {"modern", "legacy"}) {
    auto before = nbt::ReadNBT(sandbox.file(std::string(sub) + "/servers.dat"));
    // Reads and saves with no change in between. Comparing canonical trees and not bytes lets the
    // file's encoding differ as long as its content does not.
    ASSERT_TRUE(SaveServers(sandbox.file(sub), *ListServers(sandbox.file(sub))));
    auto after = nbt::ReadNBT(sandbox.file(std::string(sub) + "/servers.dat"));
    EXPECT_EQ(testing::canon(nbt::Value(*before)), testing::canon(nbt::Value(*after))) << sub;
  }
}

// Our file is read by prismarine-nbt, and theirs by us, unknown fields intact.
TEST_F(ServerListTest, PrismarineNbtReadsOursAndWeReadTheirs) {
  QV_REQUIRE_NODE_PEERS();
  std::string theirs = sandbox.file("theirs/servers.dat");
  ASSERT_TRUE(fs::makeDirs(sandbox.file("theirs")));
  ASSERT_TRUE(testing::runNodeScript("nbt_write_servers.js", {theirs}));
  auto list = ListServers(sandbox.file("theirs"));
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Name, "服务器 ☃ 𝄞");
  EXPECT_EQ((*list)[0].IP, "play.example.org:25566");
  // This dump has to be taken before the save below overwrites the same file, as the expected tree
  // is built from it.
  auto original = testing::runNodeScript("nbt_dump.js", {"skip:" + theirs});
  ASSERT_TRUE(original);

  // Written back by us (a name inside the basic plane, which both encodings
  // agree on) and read by prismarine-nbt: the same tree.
  (*list)[0].Name = "服务器 ☃";
  ASSERT_TRUE(SaveServers(sandbox.file("theirs"), *list));
  ASSERT_TRUE(AddServer(sandbox.file("theirs"), "第二", "10.0.0.2:25565"));
  auto ours = testing::runNodeScript("nbt_dump.js", {"skip:" + theirs});
  ASSERT_TRUE(ours) << ours.error().text();
  auto want = nlohmann::json::parse(*original);
  // In the dump a tag is a pair of type and value, so each [1] steps into a value: the root's
  // members, the list's elements, then the first entry's members. Only the name is edited and one
  // entry appended; everything else must match the original dump, including fields the program
  // does not know.
  want[0][1]["servers"][1][0][1]["name"] = {"str", "服务器 ☃"};
  want[0][1]["servers"][1].push_back(nlohmann::json::parse(
      R"(["c",{"acceptTextures":["b",0],"ip":["str","10.0.0.2:25565"],"name":["str","第二"]}])"));
  EXPECT_EQ(nlohmann::json::parse(*ours), want);
}

}  // namespace
}  // namespace qv
