// level.dat of a downloaded save: the saves list reads its facts or marks
// the save damaged, never anything in between.
#include <filesystem>

#include "fuzz_support.hpp"
#include "platform/fs.hpp"
#include "worlds/saves.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string run = fuzz::scratchDir();
  static const std::string save = run + "/saves/world";
  std::filesystem::create_directories(save);
  FUZZ_CHECK(fs::writeFileAtomic(save + "/level.dat", fuzz::text(data, size)));
  auto worlds = ListWorlds(run);
  FUZZ_CHECK(worlds.size() == 1);
  const World& w = worlds.front();
  FUZZ_CHECK(w.Folder == "world");
  if (!w.Error.empty()) {
    FUZZ_CHECK(w.Error == "level.dat 已损坏" && w.Name == "world" && w.Version.empty());
    return 0;
  }
  FUZZ_CHECK(!w.Name.empty());
  FUZZ_CHECK(w.Mode.empty() || w.Mode == "生存" || w.Mode == "创造" || w.Mode == "冒险" ||
             w.Mode == "旁观");
  FUZZ_CHECK(w.Seed != "0");
  return 0;
}
