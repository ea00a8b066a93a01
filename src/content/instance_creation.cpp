/*
 * Routes instance creation either to a creator found in the context or to the standard one.
 */
#include "content/instance_creation.hpp"

#include "loaders/create_instance.hpp"

namespace qv::content {

Result<std::string> createInstance(const Context& ctx, const std::string& game,
                                   const std::string& loader, const std::string& loaderVersion,
                                   const InstallEnv& env) {
  // A creator can be present yet hold no function; calling it would throw, so that case falls
  // through to the standard one.
  if (const InstanceCreator* own = ctx.find<InstanceCreator>(); own && *own)
    return (*own)(ctx, game, loader, loaderVersion, env);
  return qv::CreateInstance(ctx, game, loader, loaderVersion, env);
}

}  // namespace qv::content
