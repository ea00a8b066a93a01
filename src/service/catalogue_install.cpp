/*
 * Adapts two content-subsystem calls for callers that want one value or one error: an install
 * yields its titles, and a version list becomes yes or no.
 */
#include "service/catalogue_install.hpp"

#include "content/catalogue.hpp"
#include "content/install_project.hpp"

namespace qv {

Result<std::vector<std::string>> installCatalogueProject(const Context& ctx, const std::string& gameDir,
                                                         const std::string& instanceID,
                                                         const std::string& runDir, const Reporter& report,
                                                         const std::string& project) {
  content::ProjectInstall done = content::InstallProject(ctx, gameDir, instanceID, runDir, report, project);
  // Any titles in done are dropped when the status is an error.
  if (!done.status) return fail(done.status.error());
  return std::move(done.titles);
}

Result<bool> catalogueHasVersion(const Context& ctx, const std::string& project, const std::string& gameVersion,
                                 const std::string& loader) {
  auto versions = QV_TRY(content::ProjectVersions(ctx, project, gameVersion, loader));
  // A failed lookup has already returned its error, so false means the query worked and matched
  // nothing.
  return !versions.empty();
}

}  // namespace qv
