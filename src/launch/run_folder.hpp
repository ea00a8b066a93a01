#pragma once
// Small preparations of an instance's run folder before a launch.

#include <string>

#include "accounts/account.hpp"

namespace qv {

// "zh_CN" up to 1.10, "zh_cn" from 1.11 on (the games spell it differently).
std::string chineseLanguageCode(const std::string& gameVersion);

// Writes an options.txt choosing Chinese into a run folder that has none.
// Errors are ignored.
void chineseByDefault(const std::string& runDir, const std::string& gameVersion);

// Copies an offline account's custom skin (skins/<id>.png in the data
// folder) to CustomSkinLoader/LocalSkin/skins/<name>.png in the run folder,
// where that mod looks for local skins. Other accounts, a missing skin and
// write errors leave things as they are.
void InstallOfflineSkin(const std::string& dataDir, const std::string& runDir,
                        const Account& account);

}  // namespace qv
