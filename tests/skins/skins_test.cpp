/*
 * Checks skins from raw bytes to upload: which images are accepted, how a texture address is read
 * out of a profile, how a custom skin and its details are kept under a data folder, and how
 * official skins are fetched, cached and sent. The first tests hand bytes or JSON straight to the
 * functions, and the custom skin tests work in temporary folders. SkinServicesTest redirects four
 * service hosts to a local fake server, and that redirect has to be in place before a test body
 * runs and cleared after it. Error texts are compared word for word, so rewording one breaks these
 * tests.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "media/test_images.hpp"
#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "platform/url_rewrite.hpp"
#include "skins/skins.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"
#include "upstream.hpp"

namespace qv {
namespace {

namespace stdfs = std::filesystem;
using testing::pngOf;

// A size passes when it is square or twice as wide as high. A wrong size is answered with the size
// found, while bytes that are no PNG, empty input included, get the format message instead.
TEST(ValidateSkin, SizesAndFormats) {
  EXPECT_TRUE(ValidateSkin(pngOf(64, 64)));
  EXPECT_TRUE(ValidateSkin(pngOf(64, 32)));
  EXPECT_TRUE(ValidateSkin(pngOf(128, 128)));
  EXPECT_EQ(ValidateSkin(pngOf(64, 48)).error().text(),
            "皮肤尺寸应为 64×64 或 64×32（当前 64×48）");
  // Square like the accepted sizes, so only an upper limit can refuse it; the cases here place
  // that limit somewhere from 128 up to below 2048.
  EXPECT_FALSE(ValidateSkin(pngOf(2048, 2048)));
  EXPECT_EQ(ValidateSkin(testing::jpegOf(64, 64)).error().text(), "请选择 PNG 格式的皮肤文件");
  EXPECT_EQ(ValidateSkin("").error().text(), "请选择 PNG 格式的皮肤文件");
  // The right size in a header no PNG reader decodes.
  std::string badColour = pngOf(64, 64);
  // Byte 25 is the colour type: 8 bytes of signature, 8 of chunk length and type, then width at
  // 16, height at 20, bit depth at 24. The size fields stay intact, so a check of the size alone
  // would let this through.
  badColour[25] = 0x4e;
  EXPECT_EQ(ValidateSkin(badColour).error().text(), "请选择 PNG 格式的皮肤文件");
  // A height whose double wraps around to the width in 32 bits.
  std::string wrapped = pngOf(64, 32);
  // The height becomes 0x80000020. Doubled it is 0x100000040, which cut to 32 bits is 0x40, the
  // width of 64. The explicit length 4 keeps the zero bytes, at which a plain C string would end.
  wrapped.replace(20, 4, std::string("\x80\x00\x00\x20", 4));
  EXPECT_FALSE(ValidateSkin(wrapped));
}

// A chunk of `type` with `data` and a right checksum.
std::string pngChunk(std::string_view type, std::string_view data) {
  // The checksum covers type and data but not the length field, so these two are joined first and
  // the length is put in front at the end.
  std::string body = std::string(type) + std::string(data);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
  // PNG stores its integers with the highest byte first, whatever the byte order of the machine.
  auto be = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  // The length counts the data alone: 10 bytes of text give 10, not 14 with the type.
  return be(uint32_t(data.size())) + body + be(uint32_t(crc));
}

// The header says 64×64 but what follows is damaged: refused as not a PNG.
TEST(ValidateSkin, DamagedChunksAfterTheHeader) {
  const std::string good = pngOf(64, 64);
  ASSERT_TRUE(ValidateSkin(good));
  // The search finds the type name, and the chunk starts 4 bytes earlier with its length. Cutting
  // at these offsets therefore removes or inserts whole chunks.
  const size_t idat = good.find("IDAT") - 4, iend = good.find("IEND") - 4;
  std::string flipped = good;  // one bit of the pixel data, checksum left as it was
  // Skips 8 bytes of length and type and the 2 byte zlib header, so the change lands in the
  // compressed data itself.
  flipped[idat + 8 + 2] ^= 0x01;
  // Deflate data that is not deflate data, under a right checksum.
  std::string garbage =
      good.substr(0, idat) + pngChunk("IDAT", std::string(40, '\xAB')) + good.substr(iend);
  // The length 10 is 7 letters, the zero that ends the keyword, and "hi"; without it the text
  // would stop at the zero.
  std::string badText =
      good.substr(0, iend) + pngChunk("tEXt", std::string("Comment\0hi", 10)) + good.substr(iend);
  // The new chunk begins at iend. Its data starts 8 bytes on, and the keyword with its zero takes
  // 8 more, which leads to the "h".
  badText[iend + 8 + 8] ^= 0x20;  // "hi" becomes "Hi"; the checksum no longer matches
  struct Case {
    const char* what;
    std::string png;
  } cases[] = {
      {"pixel data changed", flipped},
      {"pixel data undecodable", garbage},
      {"cut inside the pixel data", good.substr(0, (idat + iend) / 2)},
      {"no end chunk", good.substr(0, iend)},
      {"damaged text chunk after the pixels", badText},
  };
  for (const auto& c : cases) {
    // The header is the same valid 64×64 in every case, so a refusal here has to come from reading
    // the chunks behind it.
    auto s = ValidateSkin(c.png);
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(s.error().text(), "请选择 PNG 格式的皮肤文件") << c.what;
  }
  // A well-formed chunk added after the pixels changes nothing.
  EXPECT_TRUE(ValidateSkin(good.substr(0, iend) + pngChunk("tEXt", std::string("Comment\0hi", 10)) +
                           good.substr(iend)));
  // The launcher's own default skin (RGBA, written by another encoder) passes.
  auto bundled = fs::readFile(std::string(QV_SOURCE_DIR) + "/web/skin_default.png");
  ASSERT_TRUE(bundled);
  EXPECT_TRUE(ValidateSkin(*bundled));
}

// The profile answer comes from outside: members of an unexpected type read
// as missing instead of throwing out of the reader.
TEST(SkinTexture, ProfileAnswersOfAnyShape) {
  // Wraps the inner object as a profile carries it: JSON text in base64, as the value of a
  // property named "textures".
  auto textures = [](const nlohmann::json& inner) {
    return nlohmann::json{
        {"properties", {{{"name", "textures"}, {"value", crypto::base64Encode(inner.dump())}}}}};
  };
  struct Case {
    nlohmann::json profile;
    std::string url, model;  // empty url: an error is expected
  } cases[] = {
      {textures({{"textures",
                  {{"SKIN", {{"url", "http://t.example/a"}, {"metadata", {{"model", "slim"}}}}}}}}),
       "https://t.example/a", "slim"},
      {textures({{"textures",
                  {{"SKIN", {{"url", "https://t.example/b"}, {"metadata", {{"model", 3}}}}}}}}),
       "https://t.example/b", "classic"},
      {textures({{"textures", {{"SKIN", {{"url", 7}}}}}}), "", ""},
      {textures({{"textures", {{"SKIN", {{"url", "file:///etc/passwd"}}}}}}), "", ""},
      {textures({{"textures", {}}}), "", ""},
      {nlohmann::json{{"properties", {{{"name", 5}}, {{"name", "textures"}, {"value", 1}}}}}, "",
       ""},
      {nlohmann::json::array(), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile.dump());
    // A plain http address comes back as https and a file address is refused. A model that is not
    // text, such as 3, falls back to "classic", but an address that is not text is an error, since
    // nothing could be fetched.
    auto tex = skinTexture(c.profile);
    if (c.url.empty()) {
      EXPECT_FALSE(tex);
      continue;
    }
    ASSERT_TRUE(tex) << tex.error().text();
    EXPECT_EQ(tex->url, c.url);
    EXPECT_EQ(tex->model, c.model);
  }
}

TEST(CustomSkins, SaveModelResetAndUnsafeIds) {
  testing::TempDir data;
  ASSERT_TRUE(SaveCustomSkin(data.path(), "acc1", pngOf(64, 64), "SLIM", "Notch"));
  SkinMeta m = readSkinMeta(data.path(), "acc1");
  // The model name is matched with its case, so "SLIM" is not taken as "slim" and is stored as
  // "classic".
  EXPECT_EQ(m.Model, "classic");
  EXPECT_EQ(m.Source, "custom");
  EXPECT_EQ(m.From, "Notch");
  ASSERT_TRUE(SetSkinModel(data.path(), "acc1", "slim"));
  EXPECT_EQ(readSkinMeta(data.path(), "acc1").Model, "slim");
  // The ordered type keeps members in the order they were added, which lets the text be compared
  // as a whole. It also shows that changing the model left source and origin alone.
  nlohmann::ordered_json j = readSkinMeta(data.path(), "acc1");
  EXPECT_EQ(j.dump(), R"({"model":"slim","source":"custom","from":"Notch"})");
  ResetSkin(data.path(), "acc1");
  EXPECT_FALSE(fs::exists(CustomSkinPath(data.path(), "acc1")));
  EXPECT_EQ(readSkinMeta(data.path(), "acc1").Model, "");
  // Ids become file names: anything but a plain id is refused.
  EXPECT_EQ(SaveCustomSkin(data.path(), "../escape", pngOf(64, 64), "", "").error().text(),
            "非法文件名");
  EXPECT_EQ(SetSkinModel(data.path(), "a/b", "slim").error().text(), "非法文件名");
  // Where "../escape" would have landed, one level above the skins folder.
  EXPECT_FALSE(fs::exists(data.path() + "/escape.png"));
}

// Links planted in the data folder lead nowhere: a skins folder linked out
// is not written into, a skin linked to a file outside is not shown, and
// resetting removes the link, not its target.
TEST(CustomSkins, PlantedLinksAreNotFollowed) {
  testing::TempDir data, outside;
  // A valid skin, so that when it is not shown below, the link is the reason and not the content.
  outside.write("secret.png", pngOf(64, 64));
  QV_REQUIRE_SYMLINKS();
  ASSERT_TRUE(qv::testing::makeSymlink(outside.path(), data.file("skins")));
  EXPECT_FALSE(SaveCustomSkin(data.path(), "acc1", pngOf(64, 64), "slim", ""));
  EXPECT_FALSE(SetSkinModel(data.path(), "acc1", "slim"));
  EXPECT_FALSE(fs::exists(outside.file("acc1.png")));
  EXPECT_FALSE(fs::exists(outside.file("acc1.json")));

  // Removes the link and not the folder behind it. A real skins folder then takes its place, so
  // that the second half tests a linked file alone.
  std::filesystem::remove(data.file("skins"));
  data.mkdir("skins");
  ASSERT_TRUE(qv::testing::makeSymlink(outside.file("secret.png"), data.file("skins/acc2.png")));
  // An offline account has no official skin to fall back on, so a picture in the answer could only
  // have come through the link.
  Account offline{.ID = "acc2", .Name = "Steve", .Type = "offline"};
  EXPECT_FALSE(AccountSkin(Context::background(), data.path(), offline).png);
  ResetSkin(data.path(), "acc2");
  EXPECT_FALSE(qv::testing::isSymlink(data.file("skins/acc2.png")));
  EXPECT_TRUE(fs::isFile(outside.file("secret.png")));
}

std::string texturesValue(const std::string& url, bool slim) {
  nlohmann::json skin{{"url", url}};
  // The metadata is left out entirely for the classic model instead of naming it.
  if (slim) skin["metadata"] = {{"model", "slim"}};
  return crypto::base64Encode(nlohmann::json{{"textures", {{"SKIN", skin}}}}.dump());
}

class SkinServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.start());
    nlohmann::json rw{{"https://sessionserver.mojang.com/", fake.url("/session-host/")},
                      {"https://api.mojang.com/", fake.url("/mojang-api/")},
                      {"https://api.minecraftservices.com/", fake.url("/services/")},
                      {"https://textures.minecraft.net/", fake.url("/textures/")}};
    auto parsed = http::UrlRewrite::parse(rw.dump());
    ASSERT_TRUE(parsed);
    // Only the https forms of the hosts are listed, so a request that kept the plain http address
    // of the profile would not be redirected to the fake.
    http::setEndpointRewrite(*parsed);
    fake.put("/textures/texture/abc", skin);
    // The profile names its texture over plain HTTP.
    fake.put("/session-host/session/minecraft/profile/0123456789abcdef0123456789abcdef",
             nlohmann::json{
                 {"id", "0123456789abcdef0123456789abcdef"},
                 {"properties",
                  {{{"name", "textures"},
                    {"value", texturesValue("http://textures.minecraft.net/texture/abc", true)}}}}}
                 .dump());
    fake.put("/session-host/session/minecraft/profile/00000000000000000000000000000000",
             nlohmann::json{
                 {"id", "0"},
                 {"properties",
                  {{{"name", "textures"}, {"value", crypto::base64Encode(R"({"textures":{}})")}}}}}
                 .dump());
    fake.put("/mojang-api/users/profiles/minecraft/Steve_2",
             R"({"id":"0123456789abcdef0123456789abcdef","name":"Steve_2"})");
  }
  // The redirect is not part of the fixture object and would outlive it, sending later tests to a
  // server that is gone.
  void TearDown() override { http::setEndpointRewrite({}); }

  fake::Upstream fake;
  std::string skin = pngOf(64, 64);
  testing::TempDir data;
};

TEST_F(SkinServicesTest, LookupAndProfileSkin) {
  // Two characters are below the minimum of 3. The name is checked before anything is sent, which
  // the hit count of zero confirms.
  EXPECT_EQ(LookupPlayer(Context::background(), "ab").error().text(),
            "玩家名需为 3–16 位字母、数字或下划线");
  EXPECT_EQ(fake.totalHits(), 0);
  // The services lookup has no such player; the account API does.
  auto id = LookupPlayer(Context::background(), "Steve_2");
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(*id, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(fake.hits("/services/minecraft/profile/lookup/name/Steve_2"), 1);
  // The name is well formed, so this error comes after the lookups found nothing.
  EXPECT_EQ(LookupPlayer(Context::background(), "Nobody").error().text(),
            "找不到正版玩家「Nobody」");

  auto got = ProfileSkin(Context::background(), *id);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->png, skin);  // fetched over HTTPS (only that form reaches the fake)
  EXPECT_EQ(got->model, "slim");
  EXPECT_EQ(ProfileSkin(Context::background(), "00000000000000000000000000000000").error().text(),
            "这个玩家使用的是默认皮肤");
}

TEST_F(SkinServicesTest, AccountSkinCachesAndFallsBack) {
  Account msa{"0123456789abcdef0123456789abcdef", "Steve", "msa", "token"};
  auto first = AccountSkin(Context::background(), data.path(), msa);
  auto second = AccountSkin(Context::background(), data.path(), msa);
  ASSERT_TRUE(first.png && second.png);
  EXPECT_EQ(second.meta.Source, "official");
  EXPECT_EQ(second.meta.Model, "slim");
  // Two calls but one hit: the second answer came from the cache the first one filled.
  EXPECT_EQ(fake.hits("/session-host/session/minecraft/profile/0123456789abcdef0123456789abcdef"),
            1);

  // A stale cache with the service down is still shown.
  stdfs::last_write_time(officialCache(data.path(), msa.ID),
                         stdfs::file_time_type::clock::now() - std::chrono::hours(2));
  // The cache file was just dated two hours back, so the next call asks the service again. The
  // count of 2 below proves it tried before falling back to the old copy.
  fake.fault("/session-host/", fake::Fault{.status = 503});
  auto stale = AccountSkin(Context::background(), data.path(), msa);
  ASSERT_TRUE(stale.png);
  EXPECT_EQ(stale.meta.Source, "official");
  EXPECT_EQ(fake.hits("/session-host/session/minecraft/profile/0123456789abcdef0123456789abcdef"),
            2);

  // A custom skin wins; an offline account without one shows the default.
  ASSERT_TRUE(SaveCustomSkin(data.path(), msa.ID, pngOf(64, 32), "classic", ""));
  // The 503 fault is still set here, and the custom skin is returned regardless.
  EXPECT_EQ(AccountSkin(Context::background(), data.path(), msa).meta.Source, "custom");
  Account offline{"offline1", "Alex", "offline"};
  auto none = AccountSkin(Context::background(), data.path(), offline);
  EXPECT_FALSE(none.png);
  EXPECT_EQ(none.meta.Source, "default");
  EXPECT_EQ(none.meta.Model, "classic");
}

TEST_F(SkinServicesTest, UploadSendsTheFormWithTheToken) {
  fake::Request seen;
  int status = 200;
  // The handler holds references to both locals: it copies the request out for the checks below,
  // and a later change of status alters the next reply without a new handler.
  fake.handle("/services/minecraft/profile/skins", [&](const fake::Request& r) {
    seen = r;
    return fake::Reply{status, {}, status == 200 ? "{}" : std::string(500, 'e')};
  });
  Account offline{"o", "Alex", "offline"};
  EXPECT_EQ(UploadOfficialSkin(Context::background(), skin, "slim", offline).error().text(),
            "只有微软正版账户可以上传皮肤");
  Account msa{"0123456789abcdef0123456789abcdef", "Steve", "msa", "tok-1"};
  ASSERT_TRUE(UploadOfficialSkin(Context::background(), skin, "slim", msa));
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.header("authorization"), "Bearer tok-1");
  std::string type = seen.header("content-type");
  // Must hold before the boundary is cut out: without an "=", find gives npos, npos + 1 is 0, and
  // the whole header would pass as the boundary.
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary="));
  std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_NE(seen.body.find("--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"variant\"\r\n\r\nslim\r\n"),
            std::string::npos);
  EXPECT_NE(seen.body.find("name=\"file\"; filename=\"skin.png\""), std::string::npos);
  // The picture has to arrive as raw bytes, neither encoded nor cut at a zero byte.
  EXPECT_NE(seen.body.find(skin), std::string::npos);

  status = 400;
  auto refused = UploadOfficialSkin(Context::background(), skin, "classic", msa);
  // The fake answers with 500 letters, and the message keeps the first 300.
  EXPECT_EQ(refused.error().text(), "上传失败（HTTP 400）" + std::string(300, 'e'));
}

}  // namespace
}  // namespace qv
