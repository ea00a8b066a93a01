#pragma once
// Player identities the game can be started with, and the store that keeps
// them in accounts.json in the data folder.

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace qv {

struct Account {
  std::string ID;
  std::string Name;
  std::string Type;  // "offline" or "msa"
  std::string Token;
  std::string Refresh;
  int64_t Expires = 0;
  std::string XUID;
  std::string ClientID;
};

// An offline account with a stable name-based id (a version-3 UUID of
// "OfflinePlayer:<name>", without hyphens). The name is not trimmed here.
Result<Account> OfflineAccount(const std::string& name);

class Accounts {
 public:
  // Never fails: a missing or damaged file starts the store empty (or with
  // what could be read).
  explicit Accounts(const std::string& dataDir);

  std::vector<Account> All() const;
  std::pair<Account, bool> Get(const std::string& id) const;
  // Replaces the account with the same id in place, or appends it.
  void Put(const Account& account);
  // Removes every account with this id; saves even when none matched.
  void Remove(const std::string& id);

  const std::string& path() const { return path_; }

 private:
  void save();  // with mu_ held

  mutable std::mutex mu_;
  std::string path_;
  std::vector<Account> list_;
};

}  // namespace qv
