#include "launch/run_folder.hpp"

#include <charconv>

#include "platform/rooted_dir.hpp"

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
  auto run = fs::RootedDir::openOrCreate(runDir);
  // Anything of that name is the player's, a link to shared options included.
  if (!run || run->lstat("options.txt")) return;
  (void)run->writeFile("options.txt", "lang:" + chineseLanguageCode(gameVersion) + "\n");
}

namespace {
// Skins are pictures of at most 1024 × 1024 pixels; a larger file is no skin.
constexpr int64_t kMaxSkinFile = int64_t{16} << 20;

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
  // Read inside the data folder and written inside the run folder: neither
  // a planted link nor a FIFO takes the copy anywhere else.
  auto data = fs::RootedDir::open(dataDir);
  if (!data) return;
  auto skin = data->readFile("skins/" + account.ID + ".png", kMaxSkinFile);
  if (!skin) return;
  auto run = fs::RootedDir::openOrCreate(runDir);
  if (!run) return;
  auto folder = run->makeDirs("CustomSkinLoader/LocalSkin/skins");
  if (folder) (void)folder->writeFile(account.Name + ".png", *skin);
}

}  // namespace qv
