#include "content/instance_creation.hpp"

#include <mutex>

#include "loaders/create_instance.hpp"

namespace qv::content {

namespace {

std::mutex& creatorMu() {
  static auto* mu = new std::mutex();
  return *mu;
}
InstanceCreator& creatorSlot() {
  static auto* fn = new InstanceCreator();
  return *fn;
}

}  // namespace

void setInstanceCreator(InstanceCreator creator) {
  std::lock_guard lock(creatorMu());
  creatorSlot() = std::move(creator);
}

Result<std::string> createInstance(const Context& ctx, const std::string& game,
                                   const std::string& loader, const std::string& loaderVersion,
                                   const InstallEnv& env) {
  InstanceCreator fn;
  {
    std::lock_guard lock(creatorMu());
    fn = creatorSlot();
  }
  if (!fn) fn = qv::CreateInstance;
  return fn(ctx, game, loader, loaderVersion, env);
}

}  // namespace qv::content
