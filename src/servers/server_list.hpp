#pragma once
// The game's multiplayer server list (servers.dat in the run folder), edited
// in place so servers added here show up in the game and the other way
// round. Fields the launcher does not know are written back unchanged.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "files/nbt.hpp"

namespace qv {

struct Server {
  std::string Name;
  std::string IP;     // as typed: host or address, optionally ":" and a port
  std::string Icon;   // base64 PNG as the game stores it
  nbt::Compound raw;  // the whole entry as read, for the fields we do not know
};

void to_json(nlohmann::ordered_json& out, const Server& s);

// A missing file is an empty list; a damaged one is the NBT error.
Result<std::vector<Server>> ListServers(const std::string& dir);
// Writes the list: the old file is first copied to "servers.dat_old", the new
// one written beside it and renamed over it.
Status SaveServers(const std::string& dir, const std::vector<Server>& servers);
// Renames the entry with the same address (letter case ignored), or appends one.
Status AddServer(const std::string& dir, const std::string& name, const std::string& ip);
Status RemoveServer(const std::string& dir, const std::string& ip);

// Host names of letters, digits, dots and hyphens with an optional port, or
// IPv4/IPv6 addresses (bracketed with a port from 1 to 65535).
bool ValidServer(const std::string& addr);

}  // namespace qv
