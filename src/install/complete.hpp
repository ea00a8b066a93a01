#pragma once
// Bringing a version's files onto disk: the vanilla document from Mojang's
// manifest, then the client jar, libraries, log configuration, asset index
// and asset objects through the transfer engine.

#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/progress.hpp"
#include "downloads/transfer.hpp"

namespace qv {

// Makes sure versions/<id>/<id>.json exists, fetching it from the manifest
// when it does not.
Status InstallVanilla(const Context& ctx, const std::string& gameDir, const std::string& id);

enum class Repair { Off, On };

// Resolves the instance and downloads every missing file. With Repair::On,
// files that fail their hash check are deleted first and the natives folder
// is emptied so natives are unpacked afresh.
Status Complete(const Context& ctx, const std::string& gameDir, const std::string& id, int workers,
                Repair repair, const Reporter& report = {});

// Deletes every listed file that exists, has a SHA-1 and does not match it.
void removeBad(const std::vector<dl::File>& files);

}  // namespace qv
