/*
 * Reads, edits and writes the server list kept in servers.dat. Adding and removing both load the
 * whole list, change it in memory and save it whole, so no state is held between calls. Each
 * listed server carries its original entry along, and saving lays the known fields over that copy.
 * Addresses serve as keys and are compared without regard to letter case.
 */
#include "servers/server_list.hpp"
#include "core/text.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "core/path.hpp"
#include "platform/net.hpp"
#include "platform/rooted_dir.hpp"

namespace qv {

namespace {

std::string asciiTrimmed(std::string_view s) { return std::string(text::trimAsciiSpace(s)); }

bool sameAddress(const std::string& a, const std::string& b) {
  return text::equalsIgnoreCase(a, b);
}

std::string stripBrackets(std::string s) {
  while (!s.empty() && s.front() == '[') s.erase(s.begin());
  while (!s.empty() && s.back() == ']') s.pop_back();
  return s;
}

}  // namespace

// The raw entry stays out of the JSON, and "icon" is present only when there is one.
void to_json(nlohmann::ordered_json& out, const Server& s) {
  out = nlohmann::ordered_json{{"name", s.Name}, {"ip", s.IP}};
  if (!s.Icon.empty()) out["icon"] = s.Icon;
}

Result<std::vector<Server>> ListServers(const std::string& dir) {
  // A link that leads out of the folder counts as no file; a FIFO, a device
  // or a file over the NBT cap is an error, refused before it is read.
  auto root = nbt::ReadNBT(path::join(dir, "servers.dat"));
  if (!root) {
    if (root.error().isNotFound()) return std::vector<Server>{};
    return fail(root.error());
  }
  std::vector<Server> out;
  const nbt::Value* list = nbt::find(*root, "servers");
  const nbt::List* entries = list ? list->as<nbt::List>() : nullptr;
  // A readable file without a "servers" list counts as an empty list, not as an error.
  if (!entries) return out;
  for (const nbt::Value& v : *entries) {
    const nbt::Compound* c = v.as<nbt::Compound>();
    if (!c) continue;
    Server s;
    if (const std::string* x = nbt::findString(*c, "name")) s.Name = *x;
    if (const std::string* x = nbt::findString(*c, "ip")) s.IP = *x;
    if (const std::string* x = nbt::findString(*c, "icon")) s.Icon = *x;
    if (s.IP.empty()) continue;
    s.raw = *c;
    out.push_back(std::move(s));
  }
  return out;
}

Status SaveServers(const std::string& dir, const std::vector<Server>& servers) {
  nbt::List entries;
  entries.reserve(servers.size());
  for (const Server& s : servers) {
    nbt::Compound c;
    // The entry as read goes in first and the known fields overwrite it below; the other order
    // would bring back the old name after a rename.
    for (const auto& [k, v] : s.raw) {
      if (!v.absent()) c.insert_or_assign(k, v);
    }
    c["name"] = s.Name;
    c["ip"] = s.IP;
    if (!s.Icon.empty()) c["icon"] = s.Icon;
    entries.push_back(std::move(c));
  }
  std::string bytes = nbt::encode(nbt::Compound{{"servers", std::move(entries)}});
  fs::RootedDir folder = QV_TRY(fs::RootedDir::openOrCreate(dir));
  // Written inside the folder only: a link planted as servers.dat (or as one
  // of its side files) is replaced, never written through.
  if (auto old = folder.readFile("servers.dat", nbt::kMaxFileBytes))
    (void)folder.writeFile("servers.dat_old", *old);
  return folder.writeFile("servers.dat", bytes);
}

Status AddServer(const std::string& dir, const std::string& name, const std::string& ip) {
  std::string addr = asciiTrimmed(ip);
  if (!ValidServer(addr)) return fail("服务器地址不正确，例如 mc.example.com 或 1.2.3.4:25565");
  std::string label = asciiTrimmed(name);
  if (label.empty()) label = "Minecraft 服务器";
  // A read error returns here, before anything is written, so a damaged file is not replaced by a
  // list holding only the new server.
  std::vector<Server> list = QV_TRY(ListServers(dir));
  for (Server& s : list) {
    if (sameAddress(s.IP, addr)) {
      s.Name = label;
      return SaveServers(dir, list);
    }
  }
  Server s;
  s.Name = label;
  s.IP = addr;
  s.raw = nbt::Compound{{"acceptTextures", int8_t{0}}};
  list.push_back(std::move(s));
  return SaveServers(dir, list);
}

Status RemoveServer(const std::string& dir, const std::string& ip) {
  std::vector<Server> list = QV_TRY(ListServers(dir));
  // Drops every entry with this address, duplicates included. When none matches, the list is still
  // saved and the call succeeds.
  std::erase_if(list, [&](const Server& s) { return sameAddress(s.IP, ip); });
  return SaveServers(dir, list);
}

bool ValidServer(const std::string& addr) {
  static const RE2 pattern(R"(^[A-Za-z0-9.\-]{1,253}(:\d{1,5})?$)");
  // "mc.example.com:25565" is accepted here; IPv6 forms such as "[::1]:25565" do not match and go
  // on to the checks below.
  if (RE2::FullMatch(addr, pattern)) return true;
  auto parts = platform::splitHostPort(addr);
  if (!parts) return platform::isIpAddress(stripBrackets(addr));
  const std::string& port = parts->second;
  int value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first character that is no digit: "25565x" yields 25565 but leaves end
  // short of the text's end, so it is refused.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || port[0] == '+' ||
      value < 1 || value > 65535) {
    return false;
  }
  return platform::isIpAddress(parts->first);
}

}  // namespace qv
