/*
 * Stores one picture per kind, instance and world as a file in the data folder's covers folder.
 * All operations derive the file name from the same three values through coverKey, so a cover is
 * found again only when all three match. Reading, writing, dating and removing go through a
 * RootedDir opened on the data folder for each call, while CoverPath merely builds a path string
 * and touches no disk.
 */
#include "media/covers.hpp"

#include "core/path.hpp"
#include "media/image_type.hpp"
#include "platform/crypto.hpp"
#include "platform/rooted_dir.hpp"

namespace qv {

std::string coverKey(std::string_view kind, std::string_view instanceId, std::string_view world) {
  std::string material;
  material.reserve(kind.size() + instanceId.size() + world.size() + 2);
  // The NUL after each part keeps the boundaries in the hash: without it, instance "a" with world
  // "bc" and instance "ab" with world "c" would share a key.
  material.append(kind).push_back('\0');
  material.append(instanceId).push_back('\0');
  material.append(world);
  // The kind enters the file name unhashed, so it must be free of path separators.
  return std::string(kind) + "-" + crypto::sha1Hex(material).substr(0, 20);
}

namespace {

std::string coverName(std::string_view kind, std::string_view instanceId, std::string_view world) {
  return coverKey(kind, instanceId, world) + ".img";
}

}  // namespace

std::string CoverPath(const std::string& dataDir, std::string_view kind,
                      std::string_view instanceId, std::string_view world) {
  return path::join(path::join(dataDir, "covers"), coverName(kind, instanceId, world));
}

// Every cover file is reached through the data folder, so a covers folder
// or cover file planted as a link out of it is neither read nor written.
int64_t CoverVersion(const std::string& dataDir, std::string_view kind, std::string_view instanceId,
                     std::string_view world) {
  auto data = fs::RootedDir::open(dataDir);
  if (!data) return 0;
  auto st = data->stat("covers/" + coverName(kind, instanceId, world));
  if (!st || st->type != fs::EntryType::File) return 0;
  return st->mtimeNs / 1000000;
}

Result<std::string> readCover(const std::string& dataDir, std::string_view kind,
                              std::string_view instanceId, std::string_view world) {
  fs::RootedDir data = QV_TRY(fs::RootedDir::open(dataDir));
  return data.readFile("covers/" + coverName(kind, instanceId, world), kMaxCoverBytes);
}

Status SetCover(const std::string& dataDir, std::string_view kind, std::string_view instanceId,
                std::string_view world, std::string_view bytes) {
  // Checked before any folder is created, so a refused picture leaves the disk untouched. The
  // detected type is dropped, as the name ends in ".img" for every format.
  QV_TRY(ImageType(bytes));
  fs::RootedDir data = QV_TRY(fs::RootedDir::openOrCreate(dataDir));
  fs::RootedDir covers = QV_TRY(data.makeDirs("covers"));
  return covers.writeFile(coverName(kind, instanceId, world), bytes, 0644);
}

Status ResetCover(const std::string& dataDir, std::string_view kind, std::string_view instanceId,
                  std::string_view world) {
  auto data = fs::RootedDir::open(dataDir);
  // A data folder that cannot be opened counts as having no cover, so the reset succeeds.
  if (!data) return {};
  auto gone = data->remove("covers/" + coverName(kind, instanceId, world));
  if (!gone && !gone.error().isNotFound()) return gone;
  return {};
}

}  // namespace qv
