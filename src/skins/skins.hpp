#pragma once
// Skins of accounts: a custom skin kept in the data folder (uploaded or
// imported from another player), the official skin of a Microsoft account
// fetched from the profile service and cached for an hour, or the default.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/account.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "platform/rooted_dir.hpp"

namespace qv {

struct SkinMeta {
  std::string Model;   // "slim" or "classic"
  std::string Source;  // "custom", "official" or "default"
  std::string From;    // the player an imported skin came from
};

void to_json(nlohmann::ordered_json& out, const SkinMeta& m);

// Account ids become file names, so only plain ids (letters, digits, "-" and
// "_") are accepted anywhere below; others fail with "非法文件名".
bool plainAccountId(std::string_view id);

// Skin pictures and their records are read only up to these sizes, as
// regular files inside the data folder (a planted link or a FIFO is refused).
constexpr int64_t kMaxSkinFileBytes = int64_t{16} << 20;
constexpr int64_t kMaxSkinMetaBytes = int64_t{64} << 10;

std::string CustomSkinPath(const std::string& dataDir, const std::string& id);
// dataDir/skins/cache/<id>.png
std::string officialCache(const std::string& dataDir, const std::string& id);
// The same below the data folder.
std::string customSkinRel(const std::string& id);
std::string officialCacheRel(const std::string& id);
// Drops the cached official skin (and its record) of an account.
void dropOfficialCache(const std::string& dataDir, const std::string& id);
// A missing or broken file gives empty values; a model other than "slim" reads "classic".
SkinMeta readSkinMeta(const std::string& dataDir, const std::string& id);

// A PNG of width 64 × n (n = 1..16) and height equal to the width or half of
// it, which decodes whole (a right header over damaged chunks is refused).
Status ValidateSkin(std::string_view png);
Status SaveCustomSkin(const std::string& dataDir, const std::string& id, std::string_view png,
                      const std::string& model, const std::string& from);
Status SetSkinModel(const std::string& dataDir, const std::string& id, const std::string& model);
void ResetSkin(const std::string& dataDir, const std::string& id);

struct SkinImage {
  std::string png;
  std::string model;
};
struct SkinTexture {
  std::string url;  // always https
  std::string model;
};
// Where the skin of a session-server profile answer is, and its model.
Result<SkinTexture> skinTexture(const nlohmann::json& profile);

// The skin of a profile id from the session server.
Result<SkinImage> ProfileSkin(const Context& ctx, const std::string& profileId);
// The profile id of a player name (32 hex digits).
Result<std::string> LookupPlayer(const Context& ctx, const std::string& name);

struct AccountSkinResult {
  std::optional<std::string> png;  // none: show the default skin
  SkinMeta meta;
};
// Never fails: every failure of the official path falls back to the cache or
// the default skin.
AccountSkinResult AccountSkin(const Context& ctx, const std::string& dataDir,
                              const Account& account);

Status UploadOfficialSkin(const Context& ctx, std::string_view png, const std::string& model,
                          const Account& account);

}  // namespace qv
