/*
 * Builds the lists of files, each with a path, a size and a content seed, that the download
 * benchmark serves and fetches. Sizes come from version fixtures when these can be read, otherwise
 * from random draws with a fixed seed. makeMix() collects the sizes, turns them into named items
 * and numbers their seeds last, once the list is complete. scaled() then thins such a list for
 * slow links, and its copies keep their seeds, so they still match the files written from the full
 * list.
 */
#include "workloads.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

namespace qv::bench {

namespace {

// A file that cannot be opened and one that does not parse both give null: parsing runs with
// exceptions off and reports failure as a discarded value.
nlohmann::json readFixture(const std::string& rel) {
  std::ifstream in(std::string(QV_FIXTURES_DIR) + "/" + rel);
  if (!in) return nullptr;
  auto j = nlohmann::json::parse(in, nullptr, false);
  return j.is_discarded() ? nullptr : j;
}

// Sizes come back in ascending order with duplicates kept. When scaled() later takes every k-th
// item, its picks are therefore spread over the whole size range.
std::vector<int64_t> assetSizes(const nlohmann::json& index) {
  std::vector<int64_t> out;
  for (const auto& [name, o] : index["objects"].items()) out.push_back(o.value("size", int64_t{0}));
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<int64_t> librarySizes(const nlohmann::json& version) {
  std::vector<int64_t> out;
  for (const auto& lib : version["libraries"]) {
    // Entries without a main artifact are skipped, so the result can be shorter than the library
    // list.
    if (lib.contains("downloads") && lib["downloads"].contains("artifact")) {
      out.push_back(lib["downloads"]["artifact"].value("size", int64_t{0}));
    }
  }
  return out;
}

// Draws evenly on the logarithm, so small sizes dominate: between 100 and 4096 about half the
// draws fall below 640, the geometric mean. lo must be above zero.
int64_t logUniform(std::mt19937_64& rng, double lo, double hi) {
  std::uniform_real_distribution<double> d(std::log(lo), std::log(hi));
  return static_cast<int64_t>(std::exp(d(rng)));
}

void addAssets(std::vector<Item>& out, const std::vector<int64_t>& sizes) {
  char name[80];
  for (size_t i = 0; i < sizes.size(); ++i) {
    // The folder is the low byte of the index and the file name the whole index in hex: item 300
    // (0x12c) goes to folder 2c under a name ending in 12c. Names are thus unique and spread over
    // at most 256 folders.
    std::snprintf(name, sizeof name, "assets/objects/%02zx/%038zx", i % 256, i);
    out.push_back({name, sizes[i], 0});
  }
}

void addLibraries(std::vector<Item>& out, const std::vector<int64_t>& sizes) {
  for (size_t i = 0; i < sizes.size(); ++i) {
    out.push_back({"libraries/org/example/lib" + std::to_string(i) + "/1.0/lib" +
                       std::to_string(i) + "-1.0.jar",
                   sizes[i], 0});
  }
}

}  // namespace

const char* mixName(Mix m) {
  switch (m) {
    case Mix::Modern:
      return "modern";
    case Mix::Legacy:
      return "legacy";
    case Mix::Tiny:
      return "tiny";
    case Mix::Single:
      return "single";
  }
  return "?";
}

std::vector<Item> makeMix(Mix m, bool& fromFixtures) {
  std::mt19937_64 rng(42 + static_cast<int>(m));
  std::vector<Item> out;
  auto index = readFixture("versions/asset_index_1.7.10.json");
  auto modern = readFixture("versions/1.21.1.json");
  auto legacy = readFixture("versions/1.7.10.json");
  // One unreadable fixture is enough to switch to generated sizes, even if the chosen mix does not
  // need that one.
  fromFixtures = !index.is_null() && !modern.is_null() && !legacy.is_null();
  switch (m) {
    case Mix::Modern: {
      std::vector<int64_t> assets;
      if (fromFixtures) {
        // Small objects drawn from the real index's small ones; its 35 music
        // and sound tracks over 1 MiB twice, as newer versions carry more.
        std::vector<int64_t> real = assetSizes(index), small, big;
        // A size of exactly 1 MiB counts as small.
        for (int64_t s : real) (s <= (1 << 20) ? small : big).push_back(s);
        std::uniform_int_distribution<size_t> pick(0, small.size() - 1);
        for (int i = 0; i < 3850; ++i) assets.push_back(small[pick(rng)]);
        for (int r = 0; r < 2; ++r) assets.insert(assets.end(), big.begin(), big.end());
        std::vector<int64_t> libs = librarySizes(modern);
        // The min() only lets the list shrink; a plain resize to 60 would pad a shorter one with
        // files of size zero.
        libs.resize(std::min<size_t>(libs.size(), 60));
        addLibraries(out, libs);
        out.push_back({"versions/1.21.1/1.21.1.jar",
                       modern["downloads"]["client"].value("size", int64_t{0}), 0});
      } else {
        for (int i = 0; i < 3850; ++i) assets.push_back(logUniform(rng, 300, 200 * 1024));
        // 70 stands for the 35 large tracks taken twice in the fixture branch.
        for (int i = 0; i < 70; ++i) assets.push_back(logUniform(rng, 1 << 20, 10 << 20));
        std::vector<int64_t> libs;
        for (int i = 0; i < 60; ++i) libs.push_back(logUniform(rng, 20 * 1024, 4 << 20));
        addLibraries(out, libs);
        out.push_back({"versions/1.21.1/1.21.1.jar", 25 << 20, 0});
      }
      addAssets(out, assets);
      break;
    }
    case Mix::Legacy: {
      if (fromFixtures) {
        addAssets(out, assetSizes(index));
        addLibraries(out, librarySizes(legacy));
        out.push_back({"versions/1.7.10/1.7.10.jar",
                       legacy["downloads"]["client"].value("size", int64_t{0}), 0});
      } else {
        std::vector<int64_t> assets, libs;
        for (int i = 0; i < 650; ++i) assets.push_back(logUniform(rng, 100, 200 * 1024));
        for (int i = 0; i < 35; ++i) assets.push_back(logUniform(rng, 1 << 20, 10 << 20));
        for (int i = 0; i < 29; ++i) libs.push_back(logUniform(rng, 20 * 1024, 2 << 20));
        addAssets(out, assets);
        addLibraries(out, libs);
        out.push_back({"versions/1.7.10/1.7.10.jar", 5 << 20, 0});
      }
      break;
    }
    case Mix::Tiny: {
      std::vector<int64_t> assets;
      for (int i = 0; i < 4000; ++i) assets.push_back(logUniform(rng, 100, 4096));
      addAssets(out, assets);
      break;
    }
    case Mix::Single:
      out.push_back({"big/single.bin", 200 << 20, 0});
      break;
  }
  // Seeds are consecutive and so unique within a mix. Ranges of different mixes can overlap, since
  // a mix may hold more than 1000 files.
  uint64_t seed = 1000 * (static_cast<uint64_t>(m) + 1);
  for (auto& it : out) it.seed = seed++;
  return out;
}

std::vector<Item> scaled(const std::vector<Item>& items, double fraction) {
  if (fraction >= 1.0 || items.size() < 2) return items;
  // The fraction becomes a whole step: 0.25 keeps items 0, 4, 8 and so on, while 0.7 rounds to a
  // step of 1 and keeps everything. It must be above zero.
  size_t k = static_cast<size_t>(std::lround(1.0 / fraction));
  size_t largest = 0;
  for (size_t i = 1; i < items.size(); ++i) {
    if (items[i].size > items[largest].size) largest = i;
  }
  std::vector<Item> out;
  for (size_t i = 0; i < items.size(); ++i) {
    // The largest item stays even when the step would skip it, so the thinned list keeps its
    // longest single transfer.
    if (i % k == 0 || i == largest) out.push_back(items[i]);
  }
  return out;
}

}  // namespace qv::bench
