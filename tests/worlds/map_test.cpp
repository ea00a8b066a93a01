#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/context.hpp"
#include "files/nbt.hpp"
#include "platform/fs.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"
#include "worlds/block_colors.hpp"
#include "worlds/map_render.hpp"
#include "worlds/map_tiles.hpp"
#include "worlds/region_bytes.hpp"
#include "worlds/saves.hpp"

namespace qv {
namespace {

namespace stdfs = std::filesystem;

// The casts are required because braces do not allow an int variable to narrow to uint8_t. Alpha
// is fixed at 255, so the empty Rgba{} stays the one way these tests spell "nothing drawn".
Rgba rgb(int r, int g, int b) { return Rgba{uint8_t(r), uint8_t(g), uint8_t(b), 255}; }

TEST(BlockColors, TableDyesShapesAndGuesses) {
  struct Case {
    const char* name;
    Rgba want;
  };
  // The names run from exact entries to derived ones and end in the grey fallback. Rule order
  // matters: red_sandstone_stairs gets the colour of red_wool because its dye prefix wins before
  // the stairs shape is considered.
  const Case cases[] = {
      {"grass_block", rgb(0x79, 0xA8, 0x4A)},
      {"white_terracotta", rgb(189, 176, 171)},
      {"red_wool", rgb(0xA1, 0x27, 0x22)},
      {"oak_stairs", rgb(0xA2, 0x82, 0x4E)},  // base + "_planks"
      {"stone_brick_wall", rgb(118, 118, 118)},
      {"iron_ore", rgb(0x7D, 0x7D, 0x7D)},
      {"deepslate_iron_ore", rgb(0x50, 0x50, 0x52)},
      {"red_sandstone_stairs", rgb(0xA1, 0x27, 0x22)},  // the dye rule comes first
      {"cobblestone_slab", rgb(0x7A, 0x7A, 0x7A)},
      {"brick_stairs", rgb(0x96, 0x61, 0x53)},  // base + "s"
      {"modded_leaves", rgb(62, 112, 36)},
      {"warped_stem", rgb(102, 80, 48)},
      {"brain_coral", rgb(200, 90, 130)},
      {"something_else", rgb(128, 128, 128)},
      {"air", Rgba{}},
      {"cave_air", Rgba{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(guessColor(c.name), c.want) << c.name;
    // Ties the two functions together: a block is visible exactly when its guessed colour has a
    // non-zero alpha, which leaves out both kinds of air.
    EXPECT_EQ(blockColor(c.name).visible, c.want.a != 0) << c.name;
  }
}

// A level.dat made of the given Data members, gzip not needed.
void writeLevel(const std::string& file, nbt::Compound data) {
  // The parent directory has to exist before the write. A failed ASSERT leaves only this helper,
  // so the calling test would carry on with the old level.dat or none.
  ASSERT_TRUE(fs::makeDirs(stdfs::path(file).parent_path().string()));
  ASSERT_TRUE(fs::writeFileAtomic(file, nbt::encode(nbt::Compound{{"Data", std::move(data)}})));
}

TEST(WorldMapInfo, RegionsLegacyAndPlayer) {
  testing::TempDir dir;
  std::string save = dir.mkdir("w");
  // The header of a region takes two sectors of 4096 bytes. One byte more, 8193, is enough to be
  // listed, while the next file with exactly 8192 holds no chunks and is left out.
  dir.write("w/region/r.0.0.mca", std::string(8193, '\0'));
  dir.write("w/region/r.-1.0.mca", std::string(8192, '\0'));  // header only
  dir.write("w/region/r.0.-3.mca", std::string(9000, '\0'));
  dir.write("w/region/r.-1.5.mca", std::string(9000, '\0'));
  dir.write("w/region/r.0.2.mca", std::string(9000, '\0'));
  // Large enough to pass the size check, so only its name can keep it out of the list.
  dir.write("w/region/notes.txt", std::string(9000, '\0'));
  dir.write("w/DIM-1/region/r.3.4.mca", std::string(9000, '\0'));
  // SpawnX and SpawnZ use different integer widths on purpose: both must come out as plain
  // numbers, 12.0 and -7.0.
  writeLevel(
      save + "/level.dat",
      nbt::Compound{{"SpawnX", int32_t{12}},
                    {"SpawnZ", int16_t{-7}},
                    {"DataVersion", int32_t{1519}},
                    {"Player", nbt::Compound{{"Pos", nbt::List{1.5, 64.0, -2.5}},
                                             {"Dimension", std::string("minecraft:the_nether")}}}});
  // An ordered_json keeps members in insertion order, so the dump can be compared as text. That
  // also pins the order of the regions, by x and then z as numbers: -1,5 then 0,-3 then 0,0 then
  // 0,2.
  nlohmann::ordered_json j = WorldMapInfo(save);
  EXPECT_EQ(
      j.dump(),
      R"({"dims":{"overworld":[[-1,5],[0,-3],[0,0],[0,2]],"nether":[[3,4]]},)"
      R"("player":{"x":1.5,"z":-2.5,"dim":"nether"},"spawn":{"x":12.0,"z":-7.0,"dim":"overworld"},)"
      R"("version":"","legacy":false})");

  struct Case {
    nbt::Compound data;
    bool legacy;
    const char* dim;
  };
  std::vector<Case> cases;
  // Version 1343 counts as legacy, and 1519 above does not. With no DataVersion the answer depends
  // on the Version compound: absent means legacy, present means not.
  cases.push_back({nbt::Compound{{"DataVersion", int32_t{1343}}}, true, nullptr});
  cases.push_back({nbt::Compound{}, true, nullptr});
  cases.push_back(
      {nbt::Compound{{"Version", nbt::Compound{{"Name", std::string("1.12")}}}}, false, nullptr});
  // The dimension may also be a number; 1 has to give the same kind of short name as the text form
  // does.
  cases.push_back({nbt::Compound{{"DataVersion", int32_t{2000}},
                                 {"Player", nbt::Compound{{"Pos", nbt::List{1.0, 2.0, 3.0}},
                                                          {"Dimension", int32_t{1}}}}},
                   false, "end"});
  for (auto& c : cases) {
    writeLevel(save + "/level.dat", c.data);
    MapInfo m = WorldMapInfo(save);
    EXPECT_EQ(m.Legacy, c.legacy);
    // A null dim marks the cases without a Player, where there is nothing to dereference.
    if (c.dim) {
      EXPECT_EQ(m.Player->Dim, c.dim);
    }
  }
}

TEST(RenderRegion, WaterDepthAndNetherRoof) {
  auto render = [](std::vector<std::string> column, std::string_view dim) {
    std::string file =
        testing::regionFile({{0, 2, testing::zlibbed(nbt::encode(testing::columnChunk(column)))}});
    auto img = renderRegionBytes(Context::background(), file, dim);
    EXPECT_TRUE(img);
    const uint8_t* p = img->pixel(7, 7);
    return Rgba{p[0], p[1], p[2], p[3]};
  };
  // Water 3 deep over sand: 1.08 - 3 × 0.035 = 0.975 of the water colour.
  EXPECT_EQ(render({"stone", "sand", "water", "water", "water"}, "overworld"), rgb(61, 115, 222));
  // 20 deep: the factor bottoms out at 0.58.
  std::vector<std::string> deep{"sand"};
  deep.insert(deep.end(), 20, "water");
  EXPECT_EQ(render(deep, "overworld"), rgb(36, 68, 132));
  EXPECT_EQ(
      renderRegionBytes(Context::background(), testing::regionFile({}), "moon").error().text(),
      "未知维度 moon");

  // The nether's roof is skipped: netherrack, air, fire, then the netherrack drawn.
  std::vector<std::string> nether(119, "netherrack");
  nether[117] = "air";
  nether[116] = "fire";
  auto chunk = parseChunk(testing::columnChunk(nether));
  ASSERT_TRUE(chunk);
  auto top = netherTop(*chunk, 3, 3);
  ASSERT_TRUE(top);
  EXPECT_EQ(top->first, 115);
  EXPECT_EQ(top->second, "netherrack");
  EXPECT_EQ(render(nether, "nether"), rgb(0x61, 0x26, 0x26));
}

TEST(MapTiles, RealSaveRendersLandWaterAndRelief) {
  QV_REQUIRE_FIXTURES();
  std::string save = testing::fixturesDir() + "/worlds/worlds/1.18.1_go-mc";
  MapInfo info = WorldMapInfo(save);
  ASSERT_EQ(info.Dims.size(), 1u);
  EXPECT_EQ(info.Dims[0].second.size(), 4u);
  EXPECT_EQ(info.Version, "1.18.1");
  EXPECT_FALSE(info.Legacy);

  testing::TempDir cache;
  auto png = RegionTile(Context::background(), cache.path(), save, "overworld", 0, 0);
  ASSERT_TRUE(png) << png.error().text();
  std::string out = std::string(QV_BINARY_DIR) + "/tests/worlds/tile_1.18.1_r.0.0.png";
  ASSERT_TRUE(fs::writeFileAtomic(out, *png));
  auto img = RenderRegion(Context::background(), save, "overworld", 0, 0);
  ASSERT_TRUE(img);
  auto at = [&](int x, int y) {
    const uint8_t* p = img->pixel(x, y);
    return Rgba{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(at(100, 100), guessColor("oak_leaves"));  // forest
  EXPECT_EQ(at(191, 191), guessColor("grass_block"));
  EXPECT_EQ(at(21, 20), rgb(66, 131, 36));  // leaves higher than their northern neighbour: × 1.12
  EXPECT_EQ(at(20, 20), rgb(49, 98, 27));   // lower: × 0.84
  EXPECT_EQ(at(150, 178), rgb(52, 98, 190));  // water 7 deep: × 0.835
  EXPECT_EQ(at(300, 300), Rgba{});            // no chunk there
}

// Chunks the game upgraded from 1.12 (status "mobs_spawned", only the old
// height map) are drawn like any other.
TEST(MapTiles, UpgradedChunksAreDrawn) {
  QV_REQUIRE_FIXTURES();
  auto file = fs::readFile(testing::fixturesDir() +
                           "/worlds/region/1.13-1.15/1.13.1_querz-nbt_length-off-by-one/r.2.2.mca");
  ASSERT_TRUE(file);
  auto img = renderRegionBytes(Context::background(), *file, "overworld");
  ASSERT_TRUE(img) << img.error().text();
  // The chunks at (0, 0), (0, 16) and (31, 31), nothing elsewhere.
  for (auto [x, y] : {std::pair{0, 0}, {0, 16}, {31, 31}}) {
    int drawn = 0;
    for (int dz = 0; dz < 16; ++dz) {
      for (int dx = 0; dx < 16; ++dx) drawn += img->pixel(x * 16 + dx, y * 16 + dz)[3] == 255;
    }
    EXPECT_EQ(drawn, 256) << x << "," << y;
  }
  EXPECT_EQ(img->pixel(100, 100)[3], 0);
}

TEST(MapTiles, CachedUntilTheRegionChanges) {
  testing::TempDir dir;
  std::string save = dir.mkdir("save");
  std::string region =
      dir.write("save/region/r.0.0.mca",
                testing::regionFile(
                    {{0, 2, testing::zlibbed(nbt::encode(testing::columnChunk({"stone"})))}}));
  std::string cache = dir.path() + "/cache";
  auto first = std::async(std::launch::async, [&] {
    return RegionTile(Context::background(), cache, save, "overworld", 0, 0);
  });
  auto second = std::async(std::launch::async, [&] {
    return RegionTile(Context::background(), cache, save, "overworld", 0, 0);
  });
  auto a = first.get(), b = second.get();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  std::string tile = cache + "/overworld/r.0.0.png";
  auto before = fs::stat(tile);
  ASSERT_TRUE(before);
  ASSERT_TRUE(RegionTile(Context::background(), cache, save, "overworld", 0, 0));
  EXPECT_EQ(fs::stat(tile)->mtimeNs, before->mtimeNs);  // served from the cache

  stdfs::last_write_time(region, stdfs::file_time_type::clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(RegionTile(Context::background(), cache, save, "overworld", 0, 0));
  EXPECT_GT(fs::stat(tile)->mtimeNs, before->mtimeNs);  // the newer region made a new tile

  EXPECT_EQ(RegionTile(Context::background(), cache, save, "moon", 0, 0).error().text(), "bad dim");
  EXPECT_FALSE(RegionTile(Context::background(), cache, save, "overworld", 5, 5));
  // A cache that cannot be written still yields the picture.
  std::string blocked = dir.write("blocked", "x");
  EXPECT_TRUE(RegionTile(Context::background(), blocked, save, "overworld", 0, 0));
}

// A render whose client has gone (its context cancelled) stops and stores no
// tile; the next request renders it.
TEST(MapTiles, ACancelledRenderStopsAndStoresNothing) {
  testing::TempDir dir;
  std::string save = dir.mkdir("save");
  dir.write("save/region/r.0.0.mca",
            testing::regionFile(
                {{0, 2, testing::zlibbed(nbt::encode(testing::columnChunk({"stone"})))}}));
  std::string cache = dir.path() + "/cache";
  auto [gone, cancel] = Context::background().withCancel();
  cancel();
  auto r = RegionTile(gone, cache, save, "overworld", 0, 0);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().isCancelled());
  EXPECT_TRUE(r.error().text().starts_with("地图渲染已停止：")) << r.error().text();
  EXPECT_FALSE(fs::exists(cache + "/overworld/r.0.0.png"));
  auto img = RenderRegion(gone, save, "overworld", 0, 0);
  ASSERT_FALSE(img);
  EXPECT_TRUE(img.error().isCancelled());
  EXPECT_TRUE(RegionTile(Context::background(), cache, save, "overworld", 0, 0));
}

// A region folder linked out of the save is neither listed nor read.
TEST(MapTiles, RegionFolderLinkedOutIsNotRead) {
  testing::TempDir save, outside, cache;
  outside.write("r.0.0.mca", std::string(10000, '\0'));
  QV_REQUIRE_SYMLINKS();
  QV_REQUIRE_SYMLINKS();
  ASSERT_TRUE(qv::testing::makeSymlink(outside.path(), save.file("region")));
  EXPECT_TRUE(WorldMapInfo(save.path()).Dims.empty());
  auto tile = RegionTile(Context::background(), cache.path(), save.path(), "overworld", 0, 0);
  ASSERT_FALSE(tile);
  EXPECT_NE(tile.error().text().find("已拒绝"), std::string::npos) << tile.error().text();
  EXPECT_FALSE(RenderRegion(Context::background(), save.path(), "overworld", 0, 0));
}

// A save swapped for a link leading out after it was opened: the overview
// and the tile still come from the folder the open found, never from the
// one the link points at.
TEST(MapTiles, SaveSwappedForALinkAfterTheOpenIsNotFollowed) {
  testing::TempDir dir;
  auto stoneRegion =
      testing::regionFile({{0, 2, testing::zlibbed(nbt::encode(testing::columnChunk({"stone"})))}});
  auto waterRegion = testing::regionFile(
      {{0, 2, testing::zlibbed(nbt::encode(testing::columnChunk({"red_wool"})))}});
  dir.write("run/saves/W/region/r.0.0.mca", stoneRegion);
  dir.write("outside/region/r.0.0.mca", waterRegion);
  dir.write("outside/region/r.7.7.mca", waterRegion);
  auto save = openWorld(dir.file("run"), "W");
  ASSERT_TRUE(save) << save.error().text();
  stdfs::rename(dir.file("run/saves/W"), dir.file("run/saves/W-moved"));
  QV_REQUIRE_SYMLINKS();
  ASSERT_TRUE(qv::testing::makeSymlink(dir.file("outside"), dir.file("run/saves/W")));

  MapInfo info = WorldMapInfo(*save);
  ASSERT_EQ(info.Dims.size(), 1u);
  EXPECT_EQ(info.Dims[0].second, (std::vector<std::pair<int, int>>{{0, 0}}));
  auto tile = RegionTile(Context::background(), dir.file("cache"), *save, "overworld", 0, 0);
  ASSERT_TRUE(tile) << tile.error().text();
  auto ownTile = RegionTile(Context::background(), dir.file("cache2"),
                            dir.file("run/saves/W-moved"), "overworld", 0, 0);
  ASSERT_TRUE(ownTile);
  EXPECT_EQ(*tile, *ownTile);
  auto outsideTile =
      RegionTile(Context::background(), dir.file("cache3"), dir.file("outside"), "overworld", 0, 0);
  ASSERT_TRUE(outsideTile);
  EXPECT_NE(*tile, *outsideTile);
  // Opened now, the link is refused.
  EXPECT_FALSE(openWorld(dir.file("run"), "W"));
}

}  // namespace
}  // namespace qv
