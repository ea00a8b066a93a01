/*
 * Checks skin pictures and keeps each account's custom skin as a pair of files, a PNG and a JSON
 * record, below the data folder. Saving validates the picture before it touches the disk, then
 * writes the picture and after it the record. Changing the model rewrites the record alone, and a
 * reset removes both files. The functions that read, write or remove files test the id first; the
 * path builders do not.
 */
#include "skins/skins.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "core/json_text.hpp"
#include "core/path.hpp"
#include "skins/png_decode_check.hpp"

namespace qv {

namespace {

// Also serves as the decoder's limit. An accepted height is the width or half of it, so it stays
// within this bound too.
constexpr uint32_t kMaxSkinSide = 1024;

std::string modelOf(const std::string& model) { return model == "slim" ? "slim" : "classic"; }

std::string metaRel(const std::string& id) { return "skins/" + id + ".json"; }

// Reads four bytes, highest first: 00 00 00 40 gives 64. The caller guarantees that at + 3 is
// inside the text. Going through uint8_t keeps a byte such as 0x80 from being sign-extended where
// char is signed.
uint32_t be32(std::string_view s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
         (uint32_t(uint8_t(s[at + 2])) << 8) | uint8_t(s[at + 3]);
}

// The header fields after the size describe a picture PNG readers can decode:
// a header of 13 bytes, a bit depth the colour type allows, the one
// compression and filter method, and a known interlace method.
bool validHeader(std::string_view png) {
  // Needs at least 29 bytes, which ValidateSkin checks first. The header length is at offset 8,
  // the width at 16, the height at 20, and the five single-byte fields at 24 to 28.
  if (be32(png, 8) != 13) return false;
  auto depth = uint8_t(png[24]), color = uint8_t(png[25]);
  bool depthOk = false;
  switch (color) {
    case 0:  // grey
      depthOk = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
      break;
    case 3:  // palette
      depthOk = depth == 1 || depth == 2 || depth == 4 || depth == 8;
      break;
    case 2:  // RGB, grey with alpha, RGBA
    case 4:
    case 6:
      depthOk = depth == 8 || depth == 16;
      break;
    default:
      return false;
  }
  return depthOk && png[26] == 0 && png[27] == 0 && uint8_t(png[28]) <= 1;
}

}  // namespace

// An absent "from" reads back as empty in readSkinMeta, so leaving it out loses nothing.
void to_json(nlohmann::ordered_json& out, const SkinMeta& m) {
  out = nlohmann::ordered_json{{"model", m.Model}, {"source", m.Source}};
  if (!m.From.empty()) out["from"] = m.From;
}

// Neither dots nor slashes pass, so "..", "a/b" and "a.png" are all refused and an id stays a
// single file name.
bool plainAccountId(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

std::string CustomSkinPath(const std::string& dataDir, const std::string& id) {
  return path::join(dataDir, "skins/" + id + ".png");
}

std::string officialCache(const std::string& dataDir, const std::string& id) {
  return path::join(dataDir, officialCacheRel(id));
}

// Relative forms for RootedDir calls. The id is inserted as given, so callers check it with
// plainAccountId beforehand.
std::string customSkinRel(const std::string& id) { return "skins/" + id + ".png"; }
std::string officialCacheRel(const std::string& id) { return "skins/cache/" + id + ".png"; }

// Removal is best effort and a missing file is no error. Without the picture, cachedOfficial finds
// nothing and AccountSkin has to ask the service again.
void dropOfficialCache(const std::string& dataDir, const std::string& id) {
  if (!plainAccountId(id)) return;
  if (auto data = fs::RootedDir::open(dataDir)) {
    (void)data->remove(officialCacheRel(id));
    (void)data->remove(officialCacheRel(id) + ".json");
  }
}

// Model stays empty only when no JSON object could be read; a record that merely lacks the member
// gives "classic". AccountSkin and SetSkinModel fill in such gaps themselves.
SkinMeta readSkinMeta(const std::string& dataDir, const std::string& id) {
  SkinMeta m;
  if (!plainAccountId(id)) return m;
  auto data = fs::RootedDir::open(dataDir);
  if (!data) return m;
  auto text = data->readFile(metaRel(id), kMaxSkinMetaBytes);
  if (!text) return m;
  const json doc = parseJSON(*text);
  if (!doc.is_object()) return m;
  auto str = [&](const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  m.Model = modelOf(str("model"));
  m.Source = str("source");
  m.From = str("from");
  return m;
}

Status ValidateSkin(std::string_view png) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  // The size test comes first because the later ones read up to byte 28.
  if (png.size() < 29 || !png.starts_with(kSignature) || png.substr(12, 4) != "IHDR" ||
      !validHeader(png)) {
    return fail("请选择 PNG 格式的皮肤文件");
  }
  uint32_t w = be32(png, 16), h = be32(png, 20);
  // In 64 bits: twice a height near 2^31 would wrap around to the width.
  if (w == 0 || w % 64 != 0 || w > kMaxSkinSide || (w != h && uint64_t{w} != 2 * uint64_t{h})) {
    return fail(fmt::format("皮肤尺寸应为 64×64 或 64×32（当前 {}×{}）", w, h));
  }
  // The header can be right while later chunks are damaged or cut off.
  if (!pngDecodes(png, kMaxSkinSide)) return fail("请选择 PNG 格式的皮肤文件");
  return {};
}

Status SaveCustomSkin(const std::string& dataDir, const std::string& id, std::string_view png,
                      const std::string& model, const std::string& from) {
  if (!plainAccountId(id)) return fail("非法文件名");
  QV_TRY_STATUS(ValidateSkin(png));
  fs::RootedDir data = QV_TRY(fs::RootedDir::openOrCreate(dataDir));
  fs::RootedDir skins = QV_TRY(data.makeDirs("skins"));
  // The picture goes first, so a failed picture write leaves the old record untouched.
  QV_TRY_STATUS(skins.writeFile(id + ".png", png));
  nlohmann::ordered_json meta = SkinMeta{modelOf(model), "custom", from};
  return skins.writeFile(id + ".json", encodeJSON(meta, 2));
}

Status SetSkinModel(const std::string& dataDir, const std::string& id, const std::string& model) {
  if (!plainAccountId(id)) return fail("非法文件名");
  // Reads the existing record first so that the player the skin was imported from is kept.
  SkinMeta m = readSkinMeta(dataDir, id);
  m.Model = model;
  // The source is empty when there was no usable record yet.
  if (m.Source.empty()) m.Source = "custom";
  nlohmann::ordered_json meta = m;
  fs::RootedDir data = QV_TRY(fs::RootedDir::openOrCreate(dataDir));
  fs::RootedDir skins = QV_TRY(data.makeDirs("skins"));
  return skins.writeFile(id + ".json", encodeJSON(meta, 2));
}

// Leaves the official cache alone, so AccountSkin can go straight back to the official picture.
void ResetSkin(const std::string& dataDir, const std::string& id) {
  if (!plainAccountId(id)) return;
  // A link of either name is removed itself, never what it points at.
  auto data = fs::RootedDir::open(dataDir);
  if (!data) return;
  (void)data->remove(customSkinRel(id));
  (void)data->remove(metaRel(id));
}

}  // namespace qv
