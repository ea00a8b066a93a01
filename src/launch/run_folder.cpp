/*
 * Prepares a run folder in two independent steps, each of which stops quietly when a check or a
 * file operation fails. One writes a single language line whose spelling follows the game version.
 * The other copies a skin file after resolving both the source and the target path, so nothing is
 * created when either is refused.
 */
#include "launch/run_folder.hpp"

#include <charconv>

#include "core/path.hpp"
#include "gamedata/files.hpp"
#include "platform/fs.hpp"

namespace qv {

std::string chineseLanguageCode(const std::string& gameVersion) {
  std::string_view v(gameVersion);
  size_t dot = v.find('.');
  if (dot != std::string_view::npos && v.substr(0, dot) == "1") {
    std::string_view second = v.substr(dot + 1);
    // "1.7.10" leaves "7" and "1.12" leaves "12": without a second dot, find gives npos and substr
    // keeps the rest.
    second = second.substr(0, second.find('.'));
    if (second.size() <= 2) {
      int minor = 0;
      auto [end, ec] = std::from_chars(second.data(), second.data() + second.size(), minor);
      if (ec != std::errc() || end != second.data() + second.size()) minor = 0;
      if (minor < 11) return "zh_CN";
    }
  }
  return "zh_cn";
}

void chineseByDefault(const std::string& runDir, const std::string& gameVersion) {
  const std::string options = path::join(runDir, "options.txt");
  // A file already there is left alone, because the write below would replace all its settings
  // with one line.
  if (fs::exists(options)) return;
  if (!fs::makeDirs(runDir)) return;
  (void)fs::writeFileAtomic(options, "lang:" + chineseLanguageCode(gameVersion) + "\n");
}

namespace {
// A name used as one file name: no folders, nothing that climbs.
bool singleName(const std::string& name) {
  return !name.empty() && name.find_first_of("/\\") == std::string::npos && name != "." &&
         name != "..";
}
}  // namespace

void InstallOfflineSkin(const std::string& dataDir, const std::string& runDir,
                        const Account& account) {
  if (account.Type != "offline") return;
  if (!singleName(account.ID) || !singleName(account.Name)) return;
  auto source = within(path::join(dataDir, "skins"), account.ID + ".png");
  auto target =
      within(path::join(runDir, "CustomSkinLoader/LocalSkin/skins"), account.Name + ".png");
  if (!source || !target) return;
  auto skin = fs::readFile(*source);
  if (!skin) return;
  if (!fs::makeDirs(path::parentOf(*target))) return;
  (void)fs::writeFileAtomic(*target, *skin);
}

}  // namespace qv
