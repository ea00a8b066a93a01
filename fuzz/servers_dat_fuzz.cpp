// servers.dat from a downloaded world or another launcher: a list that reads
// writes back and reads again to the same servers, unknown fields kept.
#include <filesystem>

#include "files/nbt.hpp"
#include "fuzz_support.hpp"
#include "platform/fs.hpp"
#include "servers/server_list.hpp"

using namespace qv;

namespace {

// The entry's fields besides the three the list edits (the writer always
// writes a name, even for an entry read without one).
nbt::Compound unknownFields(const Server& s) {
  nbt::Compound c = s.raw;
  for (const char* known : {"name", "ip", "icon"}) c.erase(known);
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string in = fuzz::scratchDir() + "/in", out = fuzz::scratchDir() + "/out";
  std::filesystem::create_directories(in);
  std::filesystem::remove_all(out);
  FUZZ_CHECK(fs::writeFileAtomic(in + "/servers.dat", fuzz::text(data, size)));
  auto first = ListServers(in);
  if (!first) return 0;
  FUZZ_CHECK(SaveServers(out, *first));
  auto second = ListServers(out);
  FUZZ_CHECK(second.has_value());
  FUZZ_CHECK(second->size() == first->size());
  for (size_t i = 0; i < first->size(); ++i) {
    const Server &a = (*first)[i], &b = (*second)[i];
    FUZZ_CHECK(a.Name == b.Name && a.IP == b.IP && a.Icon == b.Icon);
    FUZZ_CHECK(nbt::encode(unknownFields(a)) == nbt::encode(unknownFields(b)));
  }
  return 0;
}
