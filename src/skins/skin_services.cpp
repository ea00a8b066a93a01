/*
 * Finds an account's skin from disk or over HTTP, and uploads a new official one. A lookup leads
 * from player name to profile id, from the profile answer to a texture address and model, and from
 * there to the picture bytes. AccountSkin tries the custom file, a fresh cached picture, the
 * network and a stale cached picture in that order, and ends at the default skin. The cache in the
 * data folder is what calls share: storeOfficial writes it, and the picture file's modification
 * time serves as its age.
 */
#include <fmt/core.h>
#include <re2/re2.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "core/endpoints.hpp"
#include "core/json_text.hpp"
#include "core/path.hpp"
#include "downloads/sources.hpp"
#include "platform/crypto.hpp"
#include "platform/http_client.hpp"
#include "skins/skins.hpp"

namespace qv {

namespace {

// One limit for the profile request and the picture request together, since ProfileSkin passes the
// same context to both.
constexpr auto kOfficialFetch = std::chrono::seconds(8);
constexpr auto kCacheFresh = std::chrono::hours(1);
constexpr size_t kUploadErrorText = 300;

// Percent-encodes one path segment byte by byte: "a/b" becomes "a%2Fb", so a name or id cannot add
// a segment or start a query.
std::string escapePath(std::string_view part) {
  std::string out;
  // Unsigned, because std::isalnum is undefined for negative values and a byte above 127 must
  // print as two hex digits.
  for (unsigned char c : part) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// The body of a 200 answer; other answers and transport failures in the
// launcher's network wording.
Result<std::string> fetch(const Context& ctx, const std::string& url) {
  auto res = http::client().send(ctx, http::Request::get(url));
  if (!res) return fail(dl::netErr(url, res.error()));
  if (res->status != 200) return fail(dl::httpErr(res->status));
  return std::move(res->body);
}

Result<nlohmann::json> fetchJSON(const Context& ctx, const std::string& url) {
  std::string body = QV_TRY(fetch(ctx, url));
  // With exceptions switched off, broken JSON comes back as a discarded value, which has to be
  // tested before use.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded()) return fail("回应不是有效的 JSON");
  return doc;
}

// Folds every failure, from transport to a missing "id", into an empty string; LookupPlayer takes
// that as the sign to try its next source.
std::string idFrom(const Context& ctx, const std::string& url) {
  auto doc = fetchJSON(ctx, url);
  if (!doc || !doc->is_object()) return {};
  auto it = doc->find("id");
  return it != doc->end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Reads the official picture stored earlier, or nothing when it is missing, unreadable or, with
// mustBeFresh, too old.
std::optional<AccountSkinResult> cachedOfficial(const std::string& dataDir, const std::string& id,
                                                bool mustBeFresh) {
  auto data = fs::RootedDir::open(dataDir);
  if (!data) return std::nullopt;
  auto file = data->openFile(officialCacheRel(id), kMaxSkinFileBytes);
  if (!file) return std::nullopt;
  if (mustBeFresh) {
    // Both sides count from the Unix epoch. A picture 59 minutes old still passes; at 60 minutes
    // it counts as stale.
    auto age = std::chrono::system_clock::now().time_since_epoch() -
               std::chrono::nanoseconds(file->mtimeNs());
    if (age >= kCacheFresh) return std::nullopt;
  }
  auto bytes = file->readAll();
  if (!bytes) return std::nullopt;
  std::string model = "classic";
  // The record is optional: when it is missing or broken the picture is still returned, as
  // "classic".
  if (auto text = data->readFile(officialCacheRel(id) + ".json", kMaxSkinMetaBytes)) {
    json meta = parseJSON(*text);
    if (meta.is_object() && meta.contains("model") && meta["model"] == "slim") model = "slim";
  }
  return AccountSkinResult{std::move(*bytes), SkinMeta{model, "official", ""}};
}

// Puts the id into a path unchecked, so the caller must have passed it through plainAccountId
// first. A failure here means to AccountSkin that there is no custom skin.
Result<std::string> readCustomSkin(const std::string& dataDir, const std::string& id) {
  fs::RootedDir data = QV_TRY(fs::RootedDir::open(dataDir));
  return data.readFile(customSkinRel(id), kMaxSkinFileBytes);
}

// Creates the folders on demand. The names written here must match officialCacheRel, and its
// ".json" suffix, or cachedOfficial would not find them.
Status storeOfficial(const std::string& dataDir, const std::string& id, const SkinImage& skin) {
  fs::RootedDir data = QV_TRY(fs::RootedDir::openOrCreate(dataDir));
  fs::RootedDir cache = QV_TRY(data.makeDirs("skins/cache"));
  QV_TRY_STATUS(cache.writeFile(id + ".png", skin.png));
  return cache.writeFile(id + ".png.json",
                         encodeJSON(nlohmann::ordered_json{{"model", skin.model}}, 2));
}

}  // namespace

// The skin sits two layers deep: the property named "textures" holds base64 text, which decodes to
// a second JSON document whose textures.SKIN object carries the url and the optional
// metadata.model.
Result<SkinTexture> skinTexture(const nlohmann::json& profile) {
  // Members of another type read as missing: the answer comes from outside.
  auto text = [](const nlohmann::json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // Points into `profile`, so nothing is copied. Should several properties bear the name, the last
  // one is used.
  const nlohmann::json* textures = nullptr;
  if (profile.is_object()) {
    if (auto props = profile.find("properties"); props != profile.end() && props->is_array()) {
      for (const auto& p : *props) {
        if (p.is_object() && text(p, "name") == "textures") textures = &p;
      }
    }
  }
  if (!textures) return fail("找不到皮肤信息");
  auto raw = crypto::base64Decode(text(*textures, "value"));
  if (!raw) return fail("皮肤信息无法解码");
  auto doc = nlohmann::json::parse(*raw, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("皮肤信息无法解码");
  auto tex = doc.find("textures");
  // A profile without a SKIN entry is a valid answer, hence the message about the default skin
  // instead of a decoding error.
  if (tex == doc.end() || !tex->is_object()) return fail("这个玩家使用的是默认皮肤");
  auto skin = tex->find("SKIN");
  if (skin == tex->end() || !skin->is_object()) return fail("这个玩家使用的是默认皮肤");
  std::string url = text(*skin, "url");
  if (url.starts_with("http://")) url = "https://" + url.substr(7);
  // Only a web address is fetched; the profile service names the texture host.
  if (!url.starts_with("https://")) return fail("找不到皮肤信息");
  std::string model = "classic";
  if (auto meta = skin->find("metadata");
      meta != skin->end() && meta->is_object() && text(*meta, "model") == "slim") {
    model = "slim";
  }
  return SkinTexture{std::move(url), std::move(model)};
}

Result<SkinImage> ProfileSkin(const Context& ctx, const std::string& profileId) {
  nlohmann::json profile =
      QV_TRY(fetchJSON(ctx, dl::url(dl::Endpoint::MojangSession,
                                    "/session/minecraft/profile/" + escapePath(profileId))));
  SkinTexture texture = QV_TRY(skinTexture(profile));
  std::string png = QV_TRY(fetch(ctx, texture.url));
  return SkinImage{std::move(png), std::move(texture.model)};
}

// The name is checked before any request is made: "ab" is refused for its length, "abc" goes on to
// the lookup.
Result<std::string> LookupPlayer(const Context& ctx, const std::string& name) {
  static const RE2 pattern("^[A-Za-z0-9_]{3,16}$");
  if (!RE2::FullMatch(name, pattern)) return fail("玩家名需为 3–16 位字母、数字或下划线");
  std::string id = idFrom(ctx, dl::url(dl::Endpoint::MinecraftServices,
                                       "/minecraft/profile/lookup/name/" + escapePath(name)));
  // The second service is asked whenever the first gave no id, whatever the reason was.
  if (id.empty())
    id = idFrom(ctx,
                dl::url(dl::Endpoint::MojangAPI, "/users/profiles/minecraft/" + escapePath(name)));
  if (id.empty()) return fail(fmt::format("找不到正版玩家「{}」", name));
  return id;
}

AccountSkinResult AccountSkin(const Context& ctx, const std::string& dataDir,
                              const Account& account) {
  AccountSkinResult none{std::nullopt, SkinMeta{"classic", "default", ""}};
  // An id that is not plain stops here, before it is used in a file name or an address.
  if (!plainAccountId(account.ID)) return none;
  // A custom skin wins for every account type and needs no network.
  if (auto custom = readCustomSkin(dataDir, account.ID)) {
    SkinMeta meta = readSkinMeta(dataDir, account.ID);
    // An empty model means that no record could be read; the picture is shown all the same.
    if (meta.Model.empty()) meta.Model = "classic";
    return AccountSkinResult{std::move(*custom), SkinMeta{meta.Model, "custom", meta.From}};
  }
  // Other account types end at the default without a request.
  if (account.Type != "msa") return none;
  if (auto fresh = cachedOfficial(dataDir, account.ID, true)) return std::move(*fresh);
  if (auto skin = ProfileSkin(ctx.withTimeout(kOfficialFetch), account.ID)) {
    // A cache that cannot be written (or whose folder is a link out of the
    // data folder) still yields the picture.
    (void)storeOfficial(dataDir, account.ID, *skin);
    return AccountSkinResult{std::move(skin->png), SkinMeta{skin->model, "official", ""}};
  }
  // Reached after a failed fetch: the age no longer matters, as an old picture is preferred to the
  // default.
  if (auto stale = cachedOfficial(dataDir, account.ID, false)) return std::move(*stale);
  return none;
}

Status UploadOfficialSkin(const Context& ctx, std::string_view png, const std::string& model,
                          const Account& account) {
  if (account.Type != "msa" || account.Token.empty()) return fail("只有微软正版账户可以上传皮肤");
  // Normalised to the two known values, so no other text from the caller gets into the form.
  std::string variant = model == "slim" ? "slim" : "classic";
  // The boundary must not occur inside the picture, hence the random part. The fallback is also 12
  // bytes long, giving 24 hex digits either way.
  std::string boundary =
      "quillaven" + crypto::toHex(crypto::randomBytes(12).value_or("0123456789ab"));
  std::string body;
  // Each part opens with two dashes and the boundary; the empty line separates its headers from
  // its content.
  body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"variant\"\r\n\r\n" +
          variant + "\r\n";
  body += "--" + boundary +
          "\r\nContent-Disposition: form-data; name=\"file\"; "
          "filename=\"skin.png\"\r\nContent-Type: image/png\r\n\r\n";
  body += png;
  // The two dashes after the boundary mark the end of the whole form.
  body += "\r\n--" + boundary + "--\r\n";
  std::string url = dl::url(dl::Endpoint::MinecraftServices, "/minecraft/profile/skins");
  http::Request req;
  req.method = "POST";
  // Copied, not moved, because the network error below still names the address.
  req.url = url;
  req.body = std::move(body);
  req.header("Content-Type", "multipart/form-data; boundary=" + boundary);
  req.header("Authorization", "Bearer " + account.Token);
  auto res = http::client().send(ctx, req);
  if (!res) return fail(dl::netErr(url, res.error()));
  if (res->status < 300) return {};
  // Quotes at most the first 300 bytes of the answer, so a long error page cannot fill the
  // message.
  return fail(
      fmt::format("上传失败（HTTP {}）{}", res->status, res->body.substr(0, kUploadErrorText)));
}

}  // namespace qv
