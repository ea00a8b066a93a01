// Skins of accounts: the facts of the skin shown, importing another player's
// skin, the arm model and going back to the official or default skin.
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "service/typed_method.hpp"
#include "service/world_methods.hpp"
#include "skins/skins.hpp"

namespace qv {

namespace {

// The account id names the files the skin is kept in.
struct SkinParams {
  FileName ID;
  static auto fields() { return std::tuple{field("ID", &SkinParams::ID)}; }
};

// ID is the account that receives the skin, Player the name of the one it is taken from.
struct SkinImportParams {
  FileName ID;
  std::string Player;
  static auto fields() {
    return std::tuple{field("ID", &SkinImportParams::ID),
                      field("Player", &SkinImportParams::Player)};
  }
};

// Model is passed on as received; SetSkinModel decides whether it is acceptable and its error goes
// back to the caller.
struct SkinModelParams {
  FileName ID;
  std::string Model;
  static auto fields() {
    return std::tuple{field("ID", &SkinModelParams::ID), field("Model", &SkinModelParams::Model)};
  }
};

}  // namespace

// Only skinInfo looks the account up, because it needs the account itself to find the skin. The
// other handlers work on the files named by the ID and do not ask whether such an account exists.
RouteTable skinMethods(App& app) {
  return {
      {"skinInfo",
       typed<SkinParams>(app,
                         [&app](const Context& ctx, const SkinParams& p) -> Result<json> {
                           // `found` has to be tested before `account` is used.
                           auto [account, found] = app.accounts().Get(p.ID.str());
                           if (!found) return fail("账户不存在");
                           // Only the facts in meta are sent, not the rest of what AccountSkin
                           // returns.
                           return json(AccountSkin(ctx, app.DataDir(), account).meta);
                         })},
      {"skinImport", typed<SkinImportParams>(
                         app,
                         [&app](const Context& ctx, const SkinImportParams& p) -> Result<json> {
                           // The import is a chain: the trimmed name gives the player's id, the id
                           // gives the skin, and the skin is saved under p.ID. `id` and p.ID
                           // belong to different people and must not be swapped. A failed lookup
                           // or download returns before the save, so the account's present skin
                           // stays.
                           std::string id = QV_TRY(
                               LookupPlayer(ctx, std::string(text::trimAsciiSpace(p.Player))));
                           SkinImage skin = QV_TRY(ProfileSkin(ctx, id));
                           QV_TRY_STATUS(SaveCustomSkin(app.DataDir(), p.ID.str(), skin.png,
                                                        skin.model, p.Player));
                           return json(nullptr);
                         })},
      {"skinModel",
       typed<SkinModelParams>(app,
                              [&app](const Context&, const SkinModelParams& p) -> Result<json> {
                                QV_TRY_STATUS(SetSkinModel(app.DataDir(), p.ID.str(), p.Model));
                                return json(nullptr);
                              })},
      {"skinReset", typed<SkinParams>(app,
                                      [&app](const Context&, const SkinParams& p) -> Result<json> {
                                        // Needs neither the network nor the account, just the ID.
                                        ResetSkin(app.DataDir(), p.ID.str());
                                        return json(nullptr);
                                      })},
  };
}

}  // namespace qv
