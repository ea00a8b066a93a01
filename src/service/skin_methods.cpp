// Skins of accounts: the facts of the skin shown, importing another player's
// skin, the arm model and going back to the official or default skin.
#include <nlohmann/json.hpp>

#include "core/params.hpp"
#include "service/world_methods.hpp"
#include "skins/skins.hpp"

namespace qv {

namespace {

// For "  Alex " the first non-blank is at 2 and the last at 5, which gives a length of 4. Once `a`
// is found, a last non-blank must exist too, so only the all-blank case needs its own return.
std::string trimBlanks(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

}  // namespace

RouteTable skinMethods(App& app) {
  return {
      {"skinInfo",
       [&app](const Context& ctx, std::string_view body) -> Result<json> {
         auto p = Params::parse(body);
         auto [account, found] = app.accounts().Get(p.str("ID"));
         // An unknown ID ends here, before AccountSkin is called with an account that doesn't
         // exist.
         if (!found) return fail("账户不存在");
         // Only the facts about the skin are sent, not the picture itself.
         return json(AccountSkin(ctx, app.DataDir(), account).meta);
       }},
      {"skinImport",
       [&app](const Context& ctx, std::string_view body) -> Result<json> {
         auto p = Params::parse(body);
         std::string player = p.str("Player");
         // Blanks around a typed or pasted name would spoil the lookup. Each of the two lookups
         // ends the import on failure, so the saved skin is replaced only after the new one has
         // been fetched.
         std::string id = QV_TRY(LookupPlayer(ctx, trimBlanks(player)));
         SkinImage skin = QV_TRY(ProfileSkin(ctx, id));
         // "ID" is the account that receives the skin, while `id` is the player it was taken from.
         QV_TRY_STATUS(SaveCustomSkin(app.DataDir(), p.str("ID"), skin.png, skin.model, player));
         return json(nullptr);
       }},
      {"skinModel",
       [&app](const Context&, std::string_view body) -> Result<json> {
         auto p = Params::parse(body);
         QV_TRY_STATUS(SetSkinModel(app.DataDir(), p.str("ID"), p.str("Model")));
         return json(nullptr);
       }},
      {"skinReset",
       [&app](const Context&, std::string_view body) -> Result<json> {
         auto p = Params::parse(body);
         // Gives no status to pass on, so this route answers null in every case.
         ResetSkin(app.DataDir(), p.str("ID"));
         return json(nullptr);
       }},
  };
}

}  // namespace qv
