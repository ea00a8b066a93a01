#pragma once
// An instance as a method receives it: an id the page sent, checked to be one
// folder name under versions that exists, with the folder its game runs in.
// The page's text never becomes a path any other way.

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/params.hpp"
#include "gamedata/config.hpp"

namespace qv {

struct InstanceRef {
  std::string ID;
  // Its own version folder when isolated, else the game folder.
  std::string RunDir;
};

// "无效实例" unless `id` is a single name and versions/<id> is a folder of
// the settings' game folder.
Result<InstanceRef> checkInstance(const Config& cfg, std::string_view id);

// The parameter-record field of that type; the settings are its scope.
Status decodeField(const Params& in, std::string_view name, const Config& cfg, InstanceRef& out);

}  // namespace qv
