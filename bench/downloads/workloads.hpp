#pragma once
// The size mixes of the download benchmark. Sizes come from real documents
// where the shared fixtures hold them (the 1.7.10 asset index, the 1.21.1 and
// 1.7.10 version documents); without the fixtures a generated mix of the same
// shape stands in, and the benchmark says so.

#include <cstdint>
#include <string>
#include <vector>

namespace qv::bench {

struct Item {
  std::string rel;  // path below the served folder and below the destination
  int64_t size = 0;
  uint64_t seed = 0;  // content is generatedContent(size, seed)
};

enum class Mix {
  Modern,  // a current version: ~3,900 asset objects, ~60 libraries, a 25 MiB jar, ~370 MiB
  Legacy,  // a 1.7.10 install: its 686 asset objects, 29 libraries, a 5 MiB jar, ~125 MiB
  Tiny,    // 4,000 files of 100 B to 4 KiB
  Single,  // one file of 200 MiB
};

const char* mixName(Mix m);

// The files of a mix, the same on every run. `fromFixtures` tells whether
// real sizes were used.
std::vector<Item> makeMix(Mix m, bool& fromFixtures);

// Every k-th item (k = round(1 / fraction)), keeping the mix's shape for the
// slow-link cells; the largest file always stays.
std::vector<Item> scaled(const std::vector<Item>& items, double fraction);

}  // namespace qv::bench
