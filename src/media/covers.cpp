/*
 * Stores, dates and removes cover files. Each operation finds its file through CoverPath, so the
 * same kind, instance and world lead to the same file, and changing coverKey would orphan the
 * covers already stored.
 */
#include "media/covers.hpp"

#include <cerrno>
#include <cstdio>

#include "core/path.hpp"
#include "media/image_type.hpp"
#include "platform/crypto.hpp"
#include "platform/fs.hpp"

namespace qv {

std::string coverKey(std::string_view kind, std::string_view instanceId, std::string_view world) {
  std::string material;
  material.reserve(kind.size() + instanceId.size() + world.size() + 2);
  // The zero bytes mark where each part ends, so id "ab" with world "c" hashes differently from id
  // "a" with world "bc".
  material.append(kind).push_back('\0');
  material.append(instanceId).push_back('\0');
  material.append(world);
  return std::string(kind) + "-" + crypto::sha1Hex(material).substr(0, 20);
}

std::string CoverPath(const std::string& dataDir, std::string_view kind,
                      std::string_view instanceId, std::string_view world) {
  return path::join(path::join(dataDir, "covers"), coverKey(kind, instanceId, world) + ".img");
}

int64_t CoverVersion(const std::string& dataDir, std::string_view kind, std::string_view instanceId,
                     std::string_view world) {
  auto st = fs::stat(CoverPath(dataDir, kind, instanceId, world));
  if (!st || st->dir) return 0;
  // Nanoseconds to milliseconds: 1500000000 becomes 1500.
  return st->mtimeNs / 1000000;
}

Status SetCover(const std::string& dataDir, std::string_view kind, std::string_view instanceId,
                std::string_view world, std::string_view bytes) {
  // Checked before anything is written, so a refused picture leaves the existing cover in place.
  QV_TRY(ImageType(bytes));
  QV_TRY_STATUS(fs::makeDirs(path::join(dataDir, "covers")));
  return fs::writeFileAtomic(CoverPath(dataDir, kind, instanceId, world), bytes, 0644);
}

Status ResetCover(const std::string& dataDir, std::string_view kind, std::string_view instanceId,
                  std::string_view world) {
  std::string file = CoverPath(dataDir, kind, instanceId, world);
  if (std::remove(file.c_str()) != 0 && errno != ENOENT)
    return fail(Error::fromErrno(errno, "remove " + file));
  return {};
}

}  // namespace qv
