// accounts.json: what the store reads, it writes back and reads again the same.
#include <cstdlib>
#include <fstream>

#include "accounts/account.hpp"
#include "fuzz_support.hpp"

using namespace qv;

namespace {

bool same(const Account& a, const Account& b) {
  return a.ID == b.ID && a.Name == b.Name && a.Type == b.Type && a.Token == b.Token &&
         a.Refresh == b.Refresh && a.Expires == b.Expires && a.XUID == b.XUID && a.ClientID == b.ClientID;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Sealed tokens use a per-user key; keep it in the scratch folder.
  setenv("XDG_CONFIG_HOME", fuzz::scratchDir().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = fuzz::scratchDir();
  {
    std::ofstream out(dir + "/accounts.json", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  Accounts first(dir);
  std::vector<Account> read = first.All();
  first.Remove("\x01 no such account");  // rewrites the file
  std::vector<Account> reread = Accounts(dir).All();
  FUZZ_CHECK(reread.size() == read.size());
  for (size_t i = 0; i < read.size(); ++i) FUZZ_CHECK(same(read[i], reread[i]));
  return 0;
}
