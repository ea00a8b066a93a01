/*
 * Gives a colour for any block name. blockColor looks in a cache shared by all threads, and on a
 * miss guessColor tries the exact table, the clear names, dye prefixes, shape suffixes and then
 * words within the name, ending in mid grey. The first match wins, so the order of these tests is
 * part of the result. The flag returned beside the colour is true when alpha is not 0.
 */
#include "worlds/block_colors.hpp"

#include <array>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace qv {

namespace {

// Takes 0xRRGGBB; the casts drop the higher bits, so 0xF07613 becomes 240, 118, 19 with full
// alpha.
constexpr Rgba hex(uint32_t v) {
  return Rgba{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), 255};
}
constexpr Rgba rgb(int r, int g, int b) {
  return Rgba{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), 255};
}

struct Named {
  std::string_view name;
  Rgba color;
};

// No name here plus an underscore begins another name, so the order of the entries does not affect
// the prefix search.
constexpr Named kDyes[] = {
    {"white", hex(0xE9ECEC)},   {"orange", hex(0xF07613)}, {"magenta", hex(0xBD44B3)},    {"light_blue", hex(0x3AAFD9)},
    {"yellow", hex(0xF8C527)},  {"lime", hex(0x70B919)},   {"pink", hex(0xED8DAC)},       {"gray", hex(0x3E4447)},
    {"light_gray", hex(0x8E8E86)}, {"cyan", hex(0x158991)}, {"purple", hex(0x792AAC)},    {"blue", hex(0x35399D)},
    {"brown", hex(0x724728)},   {"green", hex(0x546D1B)},  {"red", hex(0xA12722)},        {"black", hex(0x141519)},
};

constexpr Named kBlocks[] = {
    {"grass_block", hex(0x79A84A)}, {"dirt", hex(0x866043)}, {"coarse_dirt", hex(0x77553B)},
    {"rooted_dirt", hex(0x90674C)}, {"podzol", hex(0x5B3F18)}, {"mycelium", hex(0x6F6369)},
    {"farmland", hex(0x8F6646)}, {"dirt_path", hex(0x947941)}, {"mud", hex(0x3C393C)},
    {"sand", hex(0xDBCFA3)}, {"red_sand", hex(0xBE6621)}, {"sandstone", hex(0xD8CB9B)},
    {"red_sandstone", hex(0xBA631D)}, {"gravel", hex(0x887E7D)}, {"clay", hex(0xA0A6B3)},
    {"stone", hex(0x7D7D7D)}, {"cobblestone", hex(0x7A7A7A)}, {"mossy_cobblestone", hex(0x6E765E)},
    {"andesite", hex(0x888889)}, {"diorite", hex(0xBCBCBC)}, {"granite", hex(0x956755)},
    {"deepslate", hex(0x505052)}, {"tuff", hex(0x6C6D66)}, {"calcite", hex(0xDFE0DC)},
    {"dripstone_block", hex(0x866B5C)}, {"moss_block", hex(0x596D2D)}, {"bedrock", hex(0x555555)},
    {"snow", hex(0xF9FEFE)}, {"snow_block", hex(0xF9FEFE)}, {"powder_snow", hex(0xF8FDFD)},
    {"ice", hex(0x91B7FD)}, {"packed_ice", hex(0x8DB4FA)}, {"blue_ice", hex(0x74A7FD)},
    {"water", hex(0x3F76E4)}, {"bubble_column", hex(0x3F76E4)}, {"lava", hex(0xCF5C14)},
    {"seagrass", hex(0x3F76E4)}, {"tall_seagrass", hex(0x3F76E4)}, {"kelp", hex(0x3F76E4)},
    {"kelp_plant", hex(0x3F76E4)}, {"oak_leaves", hex(0x3B7521)}, {"birch_leaves", hex(0x688B3A)},
    {"spruce_leaves", hex(0x385C38)}, {"jungle_leaves", hex(0x30801A)}, {"acacia_leaves", hex(0x52781E)},
    {"dark_oak_leaves", hex(0x2C5C16)}, {"mangrove_leaves", hex(0x447622)}, {"cherry_leaves", hex(0xEEB1CA)},
    {"azalea_leaves", hex(0x5F782D)}, {"flowering_azalea_leaves", hex(0x7D7855)}, {"pale_oak_leaves", hex(0x828A78)},
    {"oak_log", hex(0x6D5532)}, {"spruce_log", hex(0x3A2510)}, {"birch_log", hex(0xD8D7D2)},
    {"jungle_log", hex(0x554319)}, {"acacia_log", hex(0x676056)}, {"dark_oak_log", hex(0x3C2E1A)},
    {"cherry_log", hex(0x36212C)}, {"mangrove_log", hex(0x544224)}, {"oak_planks", hex(0xA2824E)},
    {"spruce_planks", hex(0x725430)}, {"birch_planks", hex(0xC0AF79)}, {"jungle_planks", hex(0xA07350)},
    {"acacia_planks", hex(0xA85A32)}, {"dark_oak_planks", hex(0x422B14)}, {"cherry_planks", hex(0xE2B2AC)},
    {"mangrove_planks", hex(0x753630)}, {"bamboo_planks", hex(0xC1AD50)}, {"netherrack", hex(0x612626)},
    {"nether_wart_block", hex(0x720202)}, {"warped_wart_block", hex(0x167779)}, {"crimson_nylium", hex(0x821F1F)},
    {"warped_nylium", hex(0x2B7265)}, {"soul_sand", hex(0x513E32)}, {"soul_soil", hex(0x4B392E)},
    {"basalt", hex(0x49484D)}, {"blackstone", hex(0x2A2429)}, {"glowstone", hex(0xAB8354)},
    {"magma_block", hex(0x8E3F1F)}, {"shroomlight", hex(0xF09246)}, {"end_stone", hex(0xDBDE9E)},
    {"obsidian", hex(0x0F0A18)}, {"purpur_block", hex(0xA97DA9)}, {"chorus_plant", hex(0x5D395D)},
    {"chorus_flower", hex(0x977897)}, {"hay_block", hex(0xA68B0C)}, {"pumpkin", hex(0xC67618)},
    {"melon", hex(0x6F911E)}, {"bricks", hex(0x966153)}, {"glass", hex(0xAFD5DB)},
    {"quartz_block", hex(0xEBE5DE)}, {"bamboo", hex(0x5D9013)}, {"cactus", hex(0x557F2B)},
    {"sugar_cane", hex(0x94C065)}, {"lily_pad", hex(0x208030)}, {"terracotta", hex(0x985E43)},
    {"mangrove_roots", hex(0x4A3B26)}, {"muddy_mangrove_roots", hex(0x443A2E)}, {"sculk", hex(0x0C1E24)},
    {"amethyst_block", hex(0x8561BF)}, {"copper_block", hex(0xC06B4F)}, {"iron_block", hex(0xDCDCDC)},
    {"gold_block", hex(0xF6D03D)}, {"diamond_block", hex(0x62EDE4)}, {"emerald_block", hex(0x2ACB57)},
    {"pale_moss_block", hex(0x6A7068)},
};
// Adding or removing an entry means changing this number, so one lost by accident stops the build.
static_assert(std::size(kBlocks) == 106);

const std::unordered_map<std::string_view, Rgba>& blockTable() {
  // Built once, on first use, and never freed, so pointers from lookup stay valid even while the
  // program exits. The keys are views of string literals, and for a doubled name emplace keeps the
  // first colour.
  static const auto* table = [] {
    auto* m = new std::unordered_map<std::string_view, Rgba>();
    for (const auto& b : kBlocks) m->emplace(b.name, b.color);
    return m;
  }();
  return *table;
}

const Rgba* lookup(std::string_view name) {
  const auto& t = blockTable();
  auto it = t.find(name);
  return it == t.end() ? nullptr : &it->second;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

Rgba guessColor(std::string_view name) {
  // The exact table must come before the dye prefixes: "blue_ice" and "red_sand" have colours of
  // their own and would otherwise turn into plain blue and red.
  if (const Rgba* c = lookup(name)) return *c;
  for (std::string_view clear : {"air", "cave_air", "void_air", "barrier", "light", "structure_void"}) {
    if (name == clear) return Rgba{};
  }
  for (const auto& dye : kDyes) {
    // The underscore ends the dye name, so "blackstone_stairs" is not taken for black and goes on
    // to the suffix stage. The size test keeps the index inside the name.
    if (name.size() > dye.name.size() && name.starts_with(dye.name) && name[dye.name.size()] == '_') {
      if (name.size() > 10 && name.ends_with("_terracotta")) {
        // Mutes the dye towards a warm clay tone: orange (240, 118, 19) becomes (194, 105, 41).
        // The largest possible channel is 255 * 6 / 10 + 50 = 203, so the cast to a byte loses
        // nothing.
        return rgb(dye.color.r * 6 / 10 + 50, dye.color.g * 6 / 10 + 35, dye.color.b * 6 / 10 + 30);
      }
      return dye.color;
    }
  }
  for (std::string_view suffix :
       {"_stairs", "_slab", "_wall", "_fence_gate", "_fence", "_pressure_plate", "_button", "_trapdoor", "_door"}) {
    if (!name.ends_with(suffix)) continue;
    std::string base(name.substr(0, name.size() - suffix.size()));
    // Tries the names the base material may have in the table: "oak_stairs" is found as
    // "oak_planks", "brick_wall" as "bricks" and "quartz_slab" as "quartz_block". If none is
    // there, the name goes on to the word tests below.
    for (const char* extra : {"", "s", "_planks", "_block"}) {
      if (const Rgba* c = lookup(base + extra)) return *c;
    }
  }
  if (contains(name, "leaves")) return rgb(62, 112, 36);
  // Standing before the mushroom test, this gives "mushroom_stem" the wood colour.
  if (name.ends_with("_log") || name.ends_with("_wood") || name.ends_with("_stem") || name.ends_with("_hyphae")) {
    return rgb(102, 80, 48);
  }
  if (contains(name, "planks")) return rgb(162, 130, 78);
  // Tested before "_ore", so "deepslate_iron_ore" takes the deepslate colour, while "copper_ore"
  // stops at the ore test and becomes stone. The names looked up here must stay in kBlocks,
  // because the pointers are dereferenced directly.
  if (contains(name, "deepslate")) return *lookup("deepslate");
  if (name.ends_with("_ore")) return *lookup("stone");
  if (contains(name, "copper")) return *lookup("copper_block");
  if (contains(name, "glass")) return *lookup("glass");
  if (contains(name, "sandstone")) return *lookup("sandstone");
  // Sandstone names also contain "stone", so their test has to come first.
  if (contains(name, "stone") || contains(name, "brick")) return rgb(118, 118, 118);
  if (contains(name, "coral")) return rgb(200, 90, 130);
  if (contains(name, "mushroom")) return rgb(150, 110, 90);
  return rgb(128, 128, 128);
}

BlockColor blockColor(std::string_view name) {
  static std::shared_mutex mu;
  // Keys are owned strings, since the caller's view may not outlive the call. Entries are never
  // removed, so the cache grows with each new name.
  static auto* cache = new std::unordered_map<std::string, Rgba>();
  {
    std::shared_lock lock(mu);
    auto it = cache->find(std::string(name));
    if (it != cache->end()) return {it->second, it->second.a != 0};
  }
  // The guess runs with no lock held, so readers are not blocked meanwhile. Two threads may both
  // miss the same name; they work out the same colour, and emplace ignores the second.
  Rgba c = guessColor(name);
  std::unique_lock lock(mu);
  cache->emplace(std::string(name), c);
  return {c, c.a != 0};
}

}  // namespace qv
