#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "core/context.hpp"
#include "files/nbt.hpp"
#include "support/temp_dir.hpp"
#include "worlds/region.hpp"
#include "worlds/region_bytes.hpp"

namespace qv {
namespace {

using testing::regionFile;
using testing::zlibbed;

nbt::Compound paletteEntry(const std::string& name) {
  return nbt::Compound{{"Name", std::string("minecraft:" + name)}};
}

// Stone up to y 3 (absolute), grass at y 4, air above, in section 0, with a
// height map saying the top block is y 4 everywhere.
struct ChunkSpec {
  int dataVersion;
  bool modern;  // 1.18 layout
  int sectionY = 0;
};

nbt::Compound buildChunk(const ChunkSpec& s) {
  // Palette: 0 air, 1 stone, 2 grass_block; 4 bits per index.
  nbt::List pal{paletteEntry("air"), paletteEntry("stone"), paletteEntry("grass_block")};
  std::vector<int64_t> data(256, 0);  // 4096 × 4 bits: 16 per long in either packing
  for (int i = 0; i < 4096; ++i) {
    int y = i / 256;
    int v = y < 4 ? 1 : y == 4 ? 2 : 0;
    data[i / 16] |= int64_t{v} << (4 * (i % 16));
  }
  int top = s.sectionY * 16 + 4;
  int minY = s.modern ? -64 : 0;
  int hv = top - minY + 1;
  // 9-bit height values: aligned 7 per long (37 longs), spanning 36 longs.
  std::vector<int64_t> height(s.dataVersion <= 2555 ? 36 : 37, 0);
  for (int n = 0; n < 256; ++n) {
    if (s.dataVersion <= 2555) {
      uint64_t p = 9ull * n;
      height[p / 64] |= static_cast<int64_t>(uint64_t(hv) << (p % 64));
      if (p % 64 + 9 > 64)
        height[p / 64 + 1] |= static_cast<int64_t>(uint64_t(hv) >> (64 - p % 64));
    } else {
      height[n / 7] |= int64_t{hv} << (9 * (n % 7));
    }
  }
  nbt::Compound section{{"Y", int8_t(s.sectionY)}};
  if (s.modern) {
    section["block_states"] = nbt::Compound{{"palette", pal}, {"data", data}};
  } else {
    section["Palette"] = pal;
    section["BlockStates"] = data;
  }
  nbt::Compound content{{s.modern ? "sections" : "Sections", nbt::List{section}},
                        {"Heightmaps", nbt::Compound{{"MOTION_BLOCKING", height}}},
                        {"Status", std::string(s.modern ? "minecraft:full" : "full")}};
  if (s.modern) {
    content["yPos"] = int32_t{-4};
    content["DataVersion"] = int32_t{s.dataVersion};
    return content;
  }
  return nbt::Compound{{"DataVersion", int32_t{s.dataVersion}}, {"Level", content}};
}

TEST(Unpack, BothPackings) {
  // 5 bits, spanning: index 12 takes bits 60-63 of the first long and bit 0 of the second.
  std::vector<int64_t> span{static_cast<int64_t>(0xFull << 60), 1};
  EXPECT_EQ(unpack(span, 5, 12, true), 31);
  EXPECT_EQ(unpack(span, 5, 13, true), 0);
  // 5 bits, aligned: 12 per long, the top 4 bits unused; index 12 is bits 0-4 of the second.
  std::vector<int64_t> aligned{static_cast<int64_t>(0xFull << 60), 0b10101};
  EXPECT_EQ(unpack(aligned, 5, 11, false), 0);
  EXPECT_EQ(unpack(aligned, 5, 12, false), 21);
  EXPECT_EQ(unpack(aligned, 5, 24, false), -1);
  EXPECT_EQ(unpack(span, 5, 26, true), -1);
  EXPECT_EQ(unpack(span, 0, 3, true), 0);
}

TEST(ParseChunk, LayoutsAgree) {
  auto old = parseChunk(buildChunk({2730, false}));
  auto modern = parseChunk(buildChunk({2975, true}));
  auto packed = parseChunk(buildChunk({2230, false}));
  ASSERT_TRUE(old && modern && packed);
  EXPECT_EQ(modern->minY, -64);
  EXPECT_EQ(old->minY, 0);
  for (const Chunk* c : {&*old, &*modern, &*packed}) {
    EXPECT_EQ(c->block(3, 0, 5), "stone");
    EXPECT_EQ(c->block(3, 4, 5), "grass_block");
    EXPECT_EQ(c->block(3, 5, 5), "air");
    EXPECT_EQ(c->block(3, -1, 5), "air");
    EXPECT_EQ(c->hbits, 9);
    EXPECT_EQ(c->top(15, 15), 4);
  }
}

TEST(ParseChunk, StatusSectionsAndHeights) {
  // Stages before light is done are still being generated; the later ones,
  // by their 1.13 names too, hold final blocks.
  const std::pair<const char*, bool> statuses[] = {
      {"minecraft:features", false}, {"minecraft:light", false}, {"lighted", false},
      {"decorated", false},          {"carved", false},          {"minecraft:spawn", true},
      {"heightmaps", true},          {"minecraft:full", true},   {"mobs_spawned", true},
      {"finalized", true},           {"fullchunk", true},        {"postprocessed", true},
  };
  for (auto [status, finished] : statuses) {
    nbt::Compound chunk = buildChunk({2975, true});
    chunk["Status"] = std::string(status);
    EXPECT_EQ(parseChunk(chunk).has_value(), finished) << status;
  }

  // One palette entry and no data: that block everywhere.
  nbt::Compound single{
      {"DataVersion", int32_t{2975}},
      {"sections",
       nbt::List{nbt::Compound{
           {"Y", int8_t{-5}},
           {"block_states", nbt::Compound{{"palette", nbt::List{paletteEntry("deepslate")}}}}}}}};
  auto c = parseChunk(single);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->minY, -64);  // lowest section -5 without yPos
  EXPECT_EQ(c->block(0, -80, 0), "deepslate");
  EXPECT_EQ(c->block(15, -65, 15), "deepslate");
  EXPECT_FALSE(c->top(0, 0));

  // A 17-entry palette takes 5 bits.
  nbt::List pal;
  for (int i = 0; i < 17; ++i) pal.push_back(paletteEntry("b" + std::to_string(i)));
  nbt::Compound wide{
      {"DataVersion", int32_t{2230}},
      {"Level", nbt::Compound{{"Sections", nbt::List{nbt::Compound{
                                               {"Y", int8_t{0}},
                                               {"Palette", pal},
                                               {"BlockStates", std::vector<int64_t>(320, 0)}}}}}}};
  auto w = parseChunk(wide);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->sections[0].bits, 5);
  EXPECT_TRUE(w->sections[0].spanning);
}

TEST(ReadRegion, SkipsBadChunksKeepsGoodOnes) {
  testing::TempDir dir;
  std::string chunk = nbt::encode(buildChunk({2975, true}));
  auto count = [&](const std::string& bytes) {
    std::vector<int> seen;
    auto st =
        readRegionBytes(Context::background(), bytes,
                        [&](int x, int z, const nbt::Compound&) { seen.push_back(x + 32 * z); });
    EXPECT_TRUE(st);
    return seen;
  };
  EXPECT_EQ(readRegionBytes(Context::background(), std::string(4096, '\0'),
                            [](int, int, const nbt::Compound&) {})
                .error()
                .text(),
            "region too small");
  EXPECT_TRUE(count(std::string(8192, '\0')).empty());

  std::string file = regionFile({
      {0, 2, zlibbed(chunk)},
      {1, 3, chunk},                    // uncompressed
      {2, 4, chunk},                    // unknown kind
      {3, 2 | 128, ""},                 // stored outside the region
      {4, 2, zlibbed(chunk), 1 << 30},  // claims more than the file holds
      {5, 2, zlibbed(chunk), static_cast<int64_t>(zlibbed(chunk).size())},  // length one short
      {6, 2, "garbage"},
      {33, 2, zlibbed(std::string("\x0a\x00\x00\x01", 4))},  // truncated NBT
  });
  EXPECT_EQ(count(file), (std::vector<int>{0, 1, 5}));

  // A zlib bomb stops at the inflate limit and only drops its chunk.
  std::string bomb = nbt::encode(nbt::Compound{{"pad", std::string(100, 'x')}});
  std::string huge(40u << 20, '\0');
  std::string bombFile = regionFile({{7, 2, zlibbed(huge)}, {8, 2, zlibbed(chunk)}});
  EXPECT_EQ(count(bombFile), (std::vector<int>{8}));

  // Every entry of the header pointing at the same sectors: the chunk there
  // is read once, for the first entry.
  std::string shared = regionFile({{5, 2, zlibbed(chunk)}});
  const std::string loc = shared.substr(4 * 5, 4);
  for (int i = 0; i < 1024; ++i) std::copy(loc.begin(), loc.end(), shared.begin() + 4 * i);
  EXPECT_EQ(count(shared), (std::vector<int>{0}));
}

// Chunks whose data inflates (within the limit) to lists of empty compounds
// are refused by the tree's budget; the good chunks still arrive.
TEST(ReadRegion, ChunksThatDecodeToTooMuchAreDropped) {
  std::string chunk = nbt::encode(buildChunk({2975, true}));
  std::string lists;
  for (int i = 0; i < 8; ++i) {
    lists += std::string("\x09\x00\x01", 3) + static_cast<char>('a' + i) + "\x0a" +
             std::string("\x00\x0f\x42\x40", 4) + std::string(1000000, '\0');
  }
  std::string amplified = zlibbed(std::string("\x0a\x00\x00", 3) + lists + std::string(1, '\0'));
  ASSERT_LT(amplified.size(), 64u << 10);
  std::vector<testing::RegionRecord> records;
  for (int i = 0; i < 8; ++i) records.push_back({i, 2, amplified});
  records.push_back({8, 2, zlibbed(chunk)});
  std::vector<int> seen;
  ASSERT_TRUE(
      readRegionBytes(Context::background(), regionFile(records),
                      [&](int x, int z, const nbt::Compound&) { seen.push_back(x + 32 * z); }));
  EXPECT_EQ(seen, std::vector<int>{8});
}

// Decoding stops before the next chunk once the context has ended: cancelled
// by its client, or past its deadline.
TEST(ReadRegion, AnEndedContextStopsBeforeTheNextChunk) {
  std::string chunk = zlibbed(nbt::encode(buildChunk({2975, true})));
  std::string file = regionFile({{0, 2, chunk}, {1, 2, chunk}, {2, 2, chunk}});
  auto [ctx, cancel] = Context::background().withCancel();
  int seen = 0;
  auto st = readRegionBytes(ctx, file, [&](int, int, const nbt::Compound&) {
    ++seen;
    cancel();
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().isCancelled());
  EXPECT_EQ(seen, 1);

  Context late =
      Context::background().withDeadline(Context::Clock::now() - std::chrono::seconds(1));
  seen = 0;
  auto timedOut = readRegionBytes(late, file, [&](int, int, const nbt::Compound&) { ++seen; });
  ASSERT_FALSE(timedOut);
  EXPECT_TRUE(timedOut.error().is(ErrorKind::DeadlineExceeded));
  EXPECT_EQ(seen, 0);
}

TEST(ReadRegion, FixturesOfEveryEra) {
  QV_REQUIRE_FIXTURES();
  namespace stdfs = std::filesystem;
  struct Expect {
    std::string rel;
    int chunks;         // -1: any
    bool withSections;  // some parsed chunk has sections
  };
  const Expect known[] = {
      // Its chunks decode despite the short lengths.
      {"region/1.13-1.15/1.13.1_querz-nbt_length-off-by-one/r.2.2.mca", 3, true},
      {"region/1.13-1.15/1.13.2_mcaselector/r.0.0.mca", 147, true},
      {"region/edge/gzip-compression-type1_pymclevel/r.0.0.mca", 256, false},
      {"region/pre1.13/1.12.2_prismarine/r.0.-1.mca", 105, false},
      {"region/1.16-1.17/1.16_prismarine/r.0.-1.mca", 253, true},
      {"region/1.18plus/1.18.2_prismarine/r.0.0.mca", 280, true},
      {"worlds/1.18.1_go-mc/region/r.-1.-1.mca", 161, true},
  };
  std::string root = testing::fixturesDir() + "/worlds/";
  for (const auto& k : known) {
    SCOPED_TRACE(k.rel);
    int n = 0;
    bool sections = false;
    ASSERT_TRUE(
        readRegion(Context::background(), root + k.rel, [&](int, int, const nbt::Compound& c) {
          ++n;
          if (auto chunk = parseChunk(c); chunk && !chunk->sections.empty()) sections = true;
        }));
    EXPECT_EQ(n, k.chunks);
    EXPECT_EQ(sections, k.withSections);
  }
  // Every region file of the fixtures reads without an error.
  for (const auto& e : stdfs::recursive_directory_iterator(root + "region")) {
    if (e.path().extension() != ".mca") continue;
    EXPECT_TRUE(readRegion(Context::background(), e.path().string(),
                           [](int, int, const nbt::Compound& c) { (void)parseChunk(c); }))
        << e.path();
  }
}

}  // namespace
}  // namespace qv
