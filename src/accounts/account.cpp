/*
 * Builds offline player identities and keeps a list of accounts in memory that is mirrored to a
 * JSON file. The constructor reads the file once; after that lookups are answered from the list,
 * and every change rewrites the whole file before the mutex is released. Credentials pass through
 * the platform's secret protection in both directions, so the list holds them in usable form and
 * the file in sealed form.
 */
#include "accounts/account.hpp"

#include "core/json_text.hpp"
#include "core/path.hpp"
#include "files/routines.hpp"
#include "platform/crypto.hpp"
#include "platform/secret_store.hpp"

namespace qv {

// The length is counted in bytes, which equals characters for an accepted name because the loop
// refuses everything outside ASCII letters, digits and the underscore. "ab" fails on length,
// "Steve_1" passes with 7.
Result<Account> OfflineAccount(const std::string& name) {
  bool ok = name.size() >= 3 && name.size() <= 16;
  for (char c : name) {
    bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    ok = ok && allowed;
  }
  if (!ok) return fail("玩家名需为 3–16 位字母、数字或下划线");

  auto digest = crypto::md5("OfflinePlayer:" + name);
  // These two bytes carry the UUID's version and variant: 0xAB becomes 0x3B here, and 0xFF becomes
  // 0xBF in the next line. The other bits stay as hashed, so the same name gives the same id
  // again.
  digest[6] = static_cast<uint8_t>((digest[6] & 0x0F) | 0x30);
  digest[8] = static_cast<uint8_t>((digest[8] & 0x3F) | 0x80);
  Account a;
  a.ID =
      crypto::toHex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  a.Name = name;
  a.Type = "offline";
  return a;
}

namespace {

json toJSON(const Account& a) {
  json j{{"id", a.ID}, {"name", a.Name}, {"type", a.Type}};
  // Credentials are written protected. If protection is impossible the value
  // is left out rather than written in the clear; the player signs in again.
  auto putSecret = [&j](const char* key, const std::string& plain) {
    if (plain.empty()) return;
    if (auto sealed = platform::protectSecret(plain)) j[key] = *sealed;
  };
  putSecret("token", a.Token);
  putSecret("refresh", a.Refresh);
  if (a.Expires != 0) j["expires"] = a.Expires;
  if (!a.XUID.empty()) j["xuid"] = a.XUID;
  if (!a.ClientID.empty()) j["clientId"] = a.ClientID;
  return j;
}

Account fromJSON(const json& j) {
  Account a;
  readString(j, "id", a.ID);
  readString(j, "name", a.Name);
  readString(j, "type", a.Type);
  readString(j, "token", a.Token);
  readString(j, "refresh", a.Refresh);
  // readInt fills a long long, which need not be the same type as int64_t, hence the detour.
  // Without the member Expires keeps its 0.
  long long expires = 0;
  if (readInt(j, "expires", expires)) a.Expires = expires;
  readString(j, "xuid", a.XUID);
  readString(j, "clientId", a.ClientID);
  a.Token = platform::unprotectSecret(a.Token);
  a.Refresh = platform::unprotectSecret(a.Refresh);
  return a;
}

}  // namespace

Accounts::Accounts(const std::string& dataDir) : path_(path::join(dataDir, "accounts.json")) {
  auto doc = readJSON(path_, kDataFileCap);
  if (!doc) return;
  const json* list = findMember(*doc, "accounts");
  if (!list || !list->is_array()) return;
  for (const auto& item : *list) {
    // Entries that are not objects are skipped, and the next save drops them from the file.
    if (item.is_object()) list_.push_back(fromJSON(item));
  }
}

std::vector<Account> Accounts::All() const {
  std::lock_guard lock(mu_);
  return list_;
}

std::pair<Account, bool> Accounts::Get(const std::string& id) const {
  std::lock_guard lock(mu_);
  // The match is copied out while the lock is held, so no caller keeps a reference into a list
  // that Put or Remove may change.
  for (const auto& a : list_) {
    if (a.ID == id) return {a, true};
  }
  return {Account{}, false};
}

void Accounts::Put(const Account& account) {
  std::lock_guard lock(mu_);
  bool replaced = false;
  for (auto& a : list_) {
    if (a.ID == account.ID) {
      a = account;
      replaced = true;
      break;
    }
  }
  if (!replaced) list_.push_back(account);
  save();
}

void Accounts::Remove(const std::string& id) {
  std::lock_guard lock(mu_);
  std::erase_if(list_, [&](const Account& a) { return a.ID == id; });
  save();
}

// Takes no lock itself: the callers already hold mu_, and a std::mutex must not be locked twice by
// one thread.
void Accounts::save() {
  json arr = json::array();
  for (const auto& a : list_) arr.push_back(toJSON(a));
  // A failed write is silent; the next successful save carries the change.
  (void)writeJSON(path_, json{{"accounts", arr}});
}

}  // namespace qv
