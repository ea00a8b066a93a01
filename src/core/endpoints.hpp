#pragma once
// Every outside host the launcher talks to, in one table. Host names are
// configuration: code asks for an Endpoint and appends its exact path, so a
// host moves by changing one row here. Later subsystems add their own rows
// (sign-in, Modrinth API, loaders' metadata) to the same enum and table.
//
// At run time QUILLAVEN_ENDPOINTS can still point any of these prefixes at
// another address (see platform/url_rewrite.hpp); this table stays the truth
// for messages and host statistics.

#include <span>
#include <string>
#include <string_view>

namespace qv::dl {

enum class Endpoint {
  MojangLauncherMeta,  // Mojang's old launcher metadata host
  MojangLauncher,      // Mojang's launcher download host
  PistonMeta,          // Mojang's piston metadata host (version manifest)
  PistonData,          // Mojang's piston data host
  Assets,              // Minecraft's asset object host
  Libraries,           // Minecraft's library host
  FabricMaven,         // Fabric's Maven repository
  FabricMeta,          // Fabric's meta service
  QuiltMaven,          // Quilt's Maven repository
  QuiltMeta,           // Quilt's meta service
  ForgeMaven,          // Forge's Maven repository
  ForgeFiles,          // Forge's files host
  NeoForgeMaven,       // NeoForge's Maven repository
  MavenCentral,        // Maven Central (the repository lives under /maven2/)
  ModrinthAPI,         // Modrinth API
  ModrinthCDN,         // Modrinth CDN
  ModrinthSite,        // Modrinth's main domain; its subdomains serve pictures too
  BMCLAPI,             // the BMCLAPI download mirror
  ModrinthMirror,      // the Modrinth mirror
  MSIdentity,          // Microsoft identity platform (device code and tokens)
  XboxUserAuth,        // Xbox Live user authentication service
  XboxXSTS,            // Xbox Live XSTS authorization service
  MinecraftServices,   // Minecraft services API (login with Xbox, profile)
  MinecraftWikiZh,     // the Chinese Minecraft wiki, home of the wiki pane
  MinecraftWiki,       // the Minecraft wiki's main domain (all its language hosts)
  MojangSession,       // Mojang's session server (profiles with textures)
  MojangAPI,           // Mojang's account API (player name to id)
  MinecraftTextures,   // where profile skins are stored
  Count
};

// The base of an endpoint: scheme and host, without a trailing slash
// ("https://piston-meta.mojang.com").
std::string_view base(Endpoint e);
// base(e) + path; the path starts with "/".
std::string url(Endpoint e, std::string_view path);

// One row of the mirror table: URLs that start with `official` have a mirror
// form that starts with `mirror` instead.
struct MirrorRow {
  std::string official;
  std::string mirror;
};
// The mirror table, in the order rows are tried.
std::span<const MirrorRow> mirrorTable();

// Names the Xbox Live services expect inside sign-in requests. They name the
// real services whatever QUILLAVEN_ENDPOINTS points the requests at.
struct XboxNames {
  std::string_view siteName;               // the user authentication host
  std::string_view xboxRelyingParty;       // relying party of the user token
  std::string_view minecraftRelyingParty;  // relying party of the XSTS token
  std::string_view webSite;                // where a player creates an Xbox profile
};
const XboxNames& xboxNames();

// Host names by which old installer profiles name Maven Central; their
// libraries are fetched from the MavenCentral row instead.
std::span<const std::string_view> mavenCentralAliases();

}  // namespace qv::dl
