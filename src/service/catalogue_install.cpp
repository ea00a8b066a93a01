#include "service/catalogue_install.hpp"

namespace qv {

// FIXME: call content::InstallProject here once the content subsystem is part
// of the build; until then the repair and the performance mods say plainly
// that catalogue installs are not available.
Result<std::vector<std::string>> installCatalogueProject(const Context&, const std::string&, const std::string&,
                                                         const std::string&, const Reporter&,
                                                         const std::string& project) {
  return fail("暂时无法从 Modrinth 安装「" + project + "」：此版本还不支持在线安装模组");
}

// FIXME: content::ProjectVersions (non-empty answer) once the content
// subsystem is part of the build.
Result<bool> catalogueHasVersion(const Context&, const std::string&, const std::string&, const std::string&) {
  return fail("此版本还不支持在线安装模组");
}

}  // namespace qv
