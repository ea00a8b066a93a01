/*
 * Checks the rules for offline accounts and how the Accounts store keeps its accounts in
 * data/accounts.json. The store tests look from three sides: through the store's own calls, at the
 * raw text of the file, and through a fresh Accounts on the same folder, which shows what really
 * reached the disk. Each test of the store works in its own sandbox, so files written by hand can
 * stand in for old, damaged or foreign data.
 */
#include "accounts/account.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/json_text.hpp"
#include "platform/host_facts.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

using qv::testing::SandboxedTest;
using qv::testing::ScopedEnv;

// An id of nullptr expects rejection, an empty one expects acceptance without comparing the ID,
// and any other text must match exactly. The names of 3 and 16 letters sit on the length limits,
// those of 2 and 17 just outside. "Steve" and "steve" show that case changes the ID.
TEST(OfflineAccountTest, NameRulesAndIds) {
  struct Case {
    std::string name;
    const char* id;  // nullptr: rejected
  } cases[] = {
      {"Steve", "5627dd98e6be3c21b8a8e92344183641"},
      {"steve", "53909932f79433c09329948045a4c1ce"},
      {"abc", ""},
      {"abcdefghijklmnop", ""},
      {"ab", nullptr},
      {"abcdefghijklmnopq", nullptr},
      {"with-hyphen", nullptr},
      {"with space", nullptr},
      {"玩家名字", nullptr},
      {" Steve", nullptr},
  };
  for (const auto& c : cases) {
    auto got = OfflineAccount(c.name);
    if (!c.id) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().text(), "玩家名需为 3–16 位字母、数字或下划线");
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(got->Name, c.name);
    EXPECT_EQ(got->Type, "offline");
    EXPECT_EQ(got->ID.size(), 32u);
    if (*c.id) {
      EXPECT_EQ(got->ID, c.id);
    }
    // The ID is a UUID without hyphens, whose version is the 13th hex digit: in
    // "5627dd98e6be3c21…" index 12 is the 3 after "e6be".
    EXPECT_EQ(got->ID[12], '3');  // version 3
  }
}

class AccountsTest : public SandboxedTest {
 protected:
  // The sandbox belongs to the base class and so exists before this member is built from it; as a
  // member of the fixture, the setting covers the whole test.
  ScopedEnv config{"XDG_CONFIG_HOME", sandbox.file("config")};
  std::string data() const { return sandbox.file("data"); }
};

TEST_F(AccountsTest, PutReplacesInPlaceAndRemoveRewrites) {
  Accounts store(data());
  EXPECT_TRUE(store.All().empty());
  // An unknown id gives an empty account and false, not an error.
  auto [none, found] = store.Get("x");
  EXPECT_FALSE(found);
  EXPECT_EQ(none.ID, "");

  // The third Put carries the same ID as the first, because the ID follows from the name. It must
  // replace that entry where it stands: two accounts remain, with Steve still ahead of Alex_1.
  store.Put(*OfflineAccount("Steve"));
  store.Put(*OfflineAccount("Alex_1"));
  store.Put(*OfflineAccount("Steve"));
  auto all = store.All();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Name, "Steve");
  EXPECT_EQ(all[1].Name, "Alex_1");

  // Fields an offline account does not use must be missing from the file altogether, not written
  // as empty values.
  std::string text = sandbox.read("data/accounts.json");
  for (const char* key : {"token", "refresh", "expires", "xuid", "clientId"}) {
    EXPECT_EQ(text.find(std::string("\"") + key + "\""), std::string::npos) << key;
  }

  // With the file gone, only the store's memory holds the accounts. Removing an id it does not
  // know must still write the file, and a fresh store then finds both accounts.
  std::filesystem::remove(sandbox.file("data/accounts.json"));
  store.Remove("not-stored");
  EXPECT_TRUE(std::filesystem::exists(sandbox.file("data/accounts.json")));
  EXPECT_EQ(Accounts(data()).All().size(), 2u);
  store.Remove(all[0].ID);
  EXPECT_EQ(Accounts(data()).All().size(), 1u);
}

TEST_F(AccountsTest, TokensAreStoredProtectedAndReadBackPlain) {
  Account ms{.ID = "069a79f444e94726a5befca90e38aaf5",
             .Name = "Notch",
             .Type = "msa",
             .Token = "mc-access-token",
             .Refresh = "ms-refresh-token",
             .Expires = 1700000000,
             .ClientID = "client"};
  Accounts(data()).Put(ms);
  std::string text = sandbox.read("data/accounts.json");
  EXPECT_EQ(text.find("mc-access-token"), std::string::npos);
  EXPECT_EQ(text.find("ms-refresh-token"), std::string::npos);
  // Each system's own protection and mark.
  const char* mark = platform::host().osName == "windows" ? "dpapi1:" : "enc1:";
  // The match includes the single space after the colon, so it also depends on how the JSON is
  // laid out.
  EXPECT_NE(text.find(std::string("\"token\": \"") + mark), std::string::npos) << text;

  // A new store has nothing in memory, so the plain tokens must come from unsealing the file.
  auto [back, found] = Accounts(data()).Get(ms.ID);
  ASSERT_TRUE(found);
  EXPECT_EQ(back.Token, "mc-access-token");
  EXPECT_EQ(back.Refresh, "ms-refresh-token");
  EXPECT_EQ(back.Expires, 1700000000);
  EXPECT_EQ(back.ClientID, "client");
}

TEST_F(AccountsTest, PlainTokensAreReadAndProtectedAtTheNextSave) {
  sandbox.write("data/accounts.json", R"({"accounts": [
    {"id": "a1", "name": "Old", "type": "msa", "token": "plain-token", "refresh": "plain-refresh", "expires": 5}
  ]})");
  Accounts store(data());
  auto [acc, found] = store.Get("a1");
  ASSERT_TRUE(found);
  EXPECT_EQ(acc.Token, "plain-token");
  // Saving an unrelated account rewrites the whole file, which is what converts the plain tokens
  // of "a1".
  store.Put(*OfflineAccount("Steve"));
  std::string text = sandbox.read("data/accounts.json");
  EXPECT_EQ(text.find("plain-token"), std::string::npos);
  EXPECT_EQ(Accounts(data()).Get("a1").first.Refresh, "plain-refresh");
}

TEST_F(AccountsTest, DamagedFilesAndForeignKeysNeverBreakTheStore) {
  // In turn: cut-off JSON, a wrong top-level type, a wrong type for the member, and an empty file.
  for (const char* text : {"{", "[]", R"({"accounts": 5})", ""}) {
    sandbox.write("data/accounts.json", text);
    EXPECT_TRUE(Accounts(data()).All().empty()) << text;
  }
  // A token sealed under another key, or by the other system (a data folder
  // copied between Linux and Windows), reads as empty: the player signs in again.
  for (const char* sealed :
       {"enc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "dpapi1:AQAAANCMnd8B"}) {
    // The first account also has text where "expires" needs a number. Both faults may cost only
    // their own field: the account stays, with an empty token and 0, and the one after it still
    // loads.
    sandbox.write("data/accounts.json", std::string(R"({"accounts": [
    {"id": "a1", "name": "Old", "type": "msa", "token": ")") +
                                            sealed + R"(", "expires": "soon"},
    {"id": "a2", "name": "Next", "type": "offline"}
  ]})");
    auto all = Accounts(data()).All();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].Token, "") << sealed;
    EXPECT_EQ(all[0].Expires, 0);
    EXPECT_EQ(all[1].Name, "Next");
  }
}

// Far too big, or a FIFO nobody writes: passed over at once, never read,
// and the store starts empty as for a damaged file.
TEST_F(AccountsTest, OversizedOrFifoFileGivesAnEmptyStoreAtOnce) {
  // The JSON is well formed and its name alone is 5 MiB, so only the size can leave the store
  // empty.
  sandbox.write("data/accounts.json",
                R"({"accounts": [{"id": "a", "name": ")" + std::string(5 << 20, 'x') + R"("}]})");
  EXPECT_TRUE(Accounts(data()).All().empty());
  std::filesystem::remove(sandbox.file("data/accounts.json"));
  QV_MAKE_FIFO_OR_SKIP(sandbox.file("data/accounts.json"));
  // Opening a FIFO for reading normally blocks until a writer appears, so a store that did this
  // would hang here instead of failing an expectation.
  EXPECT_TRUE(Accounts(data()).All().empty());
}

}  // namespace
}  // namespace qv
