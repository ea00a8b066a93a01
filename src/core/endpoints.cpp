/*
 * Gives every Endpoint its scheme and host from a compile-time array indexed by the enum value,
 * and builds URLs by appending a path to that base. Mirror rules are kept as pairs of endpoint and
 * path prefix, and the first mirrorTable call turns them into full URL prefixes through the same
 * lookup. A host changed in kHosts therefore reaches the mirror rows as well.
 */
#include "core/endpoints.hpp"

#include <array>
#include <vector>

namespace qv::dl {

namespace {

struct HostRow {
  Endpoint id;
  std::string_view base;
};

// The array's size comes from Endpoint::Count, so a surplus row does not compile. A forgotten row
// leaves a zero-filled entry at the end, whose id 0 does not match its index, and the assertion
// below stops the build.
constexpr std::array<HostRow, static_cast<size_t>(Endpoint::Count)> kHosts{{
    {Endpoint::MojangLauncherMeta, "https://launchermeta.mojang.com"},
    {Endpoint::MojangLauncher, "https://launcher.mojang.com"},
    {Endpoint::PistonMeta, "https://piston-meta.mojang.com"},
    {Endpoint::PistonData, "https://piston-data.mojang.com"},
    {Endpoint::Assets, "https://resources.download.minecraft.net"},
    {Endpoint::Libraries, "https://libraries.minecraft.net"},
    {Endpoint::FabricMaven, "https://maven.fabricmc.net"},
    {Endpoint::FabricMeta, "https://meta.fabricmc.net"},
    {Endpoint::QuiltMaven, "https://maven.quiltmc.org"},
    {Endpoint::QuiltMeta, "https://meta.quiltmc.org"},
    {Endpoint::ForgeMaven, "https://maven.minecraftforge.net"},
    {Endpoint::ForgeFiles, "https://files.minecraftforge.net"},
    {Endpoint::NeoForgeMaven, "https://maven.neoforged.net"},
    {Endpoint::MavenCentral, "https://repo1.maven.org"},
    {Endpoint::ModrinthAPI, "https://api.modrinth.com"},
    {Endpoint::ModrinthCDN, "https://cdn.modrinth.com"},
    {Endpoint::ModrinthSite, "https://modrinth.com"},
    {Endpoint::BMCLAPI, "https://bmclapi2.bangbang93.com"},
    {Endpoint::ModrinthMirror, "https://mod.mcimirror.top"},
    {Endpoint::MSIdentity, "https://login.microsoftonline.com"},
    {Endpoint::XboxUserAuth, "https://user.auth.xboxlive.com"},
    {Endpoint::XboxXSTS, "https://xsts.auth.xboxlive.com"},
    {Endpoint::MinecraftServices, "https://api.minecraftservices.com"},
    {Endpoint::MinecraftWikiZh, "https://zh.minecraft.wiki"},
    {Endpoint::MinecraftWiki, "https://minecraft.wiki"},
    {Endpoint::MojangSession, "https://sessionserver.mojang.com"},
    {Endpoint::MojangAPI, "https://api.mojang.com"},
    {Endpoint::MinecraftTextures, "https://textures.minecraft.net"},
}};

constexpr std::string_view kMavenCentralAliases[] = {"repo1.maven.org", "repo.maven.apache.org"};

// The values fill XboxNames by position, so their order must follow the struct's fields.
constexpr XboxNames kXboxNames{
    "user.auth.xboxlive.com",
    "http://auth.xboxlive.com",
    "rp://api.minecraftservices.com/",
    "xbox.com",
};

// Rows stay in the table's order so that a lookup can check the ids line up.
constexpr bool rowsInOrder() {
  for (size_t i = 0; i < kHosts.size(); ++i) {
    if (static_cast<size_t>(kHosts[i].id) != i) return false;
  }
  return true;
}
static_assert(rowsInOrder(), "kHosts must list every Endpoint in enum order");

struct MirrorSpec {
  Endpoint official;
  std::string_view officialPath;
  Endpoint mirror;
  std::string_view mirrorPath;
};

constexpr MirrorSpec kMirrorRows[] = {
    {Endpoint::MojangLauncherMeta, "/", Endpoint::BMCLAPI, "/"},
    {Endpoint::MojangLauncher, "/", Endpoint::BMCLAPI, "/"},
    {Endpoint::PistonMeta, "/", Endpoint::BMCLAPI, "/"},
    {Endpoint::PistonData, "/", Endpoint::BMCLAPI, "/"},
    {Endpoint::Assets, "/", Endpoint::BMCLAPI, "/assets/"},
    {Endpoint::Libraries, "/", Endpoint::BMCLAPI, "/maven/"},
    {Endpoint::FabricMaven, "/", Endpoint::BMCLAPI, "/maven/"},
    {Endpoint::FabricMeta, "/", Endpoint::BMCLAPI, "/fabric-meta/"},
    {Endpoint::QuiltMaven, "/repository/release/", Endpoint::BMCLAPI, "/maven/"},
    {Endpoint::QuiltMeta, "/", Endpoint::BMCLAPI, "/quilt-meta/"},
    {Endpoint::ForgeMaven, "/", Endpoint::BMCLAPI, "/maven/"},
    {Endpoint::ForgeFiles, "/maven/", Endpoint::BMCLAPI, "/maven/"},
    {Endpoint::NeoForgeMaven, "/releases/", Endpoint::BMCLAPI, "/maven/"},
    {Endpoint::MavenCentral, "/maven2/", Endpoint::BMCLAPI, "/maven/"},
    {Endpoint::ModrinthAPI, "/", Endpoint::ModrinthMirror, "/modrinth/"},
    {Endpoint::ModrinthCDN, "/", Endpoint::ModrinthMirror, "/"},
};

}  // namespace

// Endpoint::Count or a value cast from outside the enum makes at() throw std::out_of_range. The
// returned view points at a string literal, so it stays valid for the whole run.
std::string_view base(Endpoint e) { return kHosts.at(static_cast<size_t>(e)).base; }

// The path is joined unchanged: no slash is added and nothing is escaped.
std::string url(Endpoint e, std::string_view path) {
  std::string out(base(e));
  out += path;
  return out;
}

const XboxNames& xboxNames() { return kXboxNames; }

std::span<const std::string_view> mavenCentralAliases() { return kMavenCentralAliases; }

std::span<const MirrorRow> mirrorTable() {
  // Built once, on the first call, and C++ makes that initialisation thread-safe. The vector is
  // not changed afterwards, so spans handed out earlier keep pointing at valid rows.
  static const std::vector<MirrorRow> rows = [] {
    std::vector<MirrorRow> v;
    for (const auto& r : kMirrorRows) {
      v.push_back(MirrorRow{url(r.official, r.officialPath), url(r.mirror, r.mirrorPath)});
    }
    return v;
  }();
  return rows;
}

}  // namespace qv::dl
