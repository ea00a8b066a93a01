// The Range header as the service reads it for files served whole.
#include "service/byte_ranges.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(ByteRanges, HeadersAgainstAHundredByteBody) {
  using R = std::vector<ByteRange>;
  struct Case {
    const char* header;
    std::optional<R> want;
  } cases[] = {
      {"bytes=0-9", R{{0, 9}}},
      {"bytes=90-", R{{90, 99}}},
      {"bytes=-10", R{{90, 99}}},
      {"bytes=-1000", R{{0, 99}}},
      {"bytes=50-1000", R{{50, 99}}},
      {"bytes= 0-9 , 20-29 ", R{{0, 9}, {20, 29}}},
      {"bytes=20-29,0-9", R{{0, 9}, {20, 29}}},  // sorted
      {"bytes=0-9,10-19", R{{0, 19}}},           // touching ones merge
      {"bytes=0-50,10-20,40-99", R{{0, 99}}},    // overlapping ones merge
      {"bytes=100-", R{}},                       // nothing satisfiable
      {"bytes=-0", R{}},                         //
      {"bytes=0-1,2-3,4-5,6-7,8-9,10-11,12-13,14-15", R{{0, 15}}},
      {"bytes=0-1,2-3,4-5,6-7,8-9,10-11,12-13,14-15,16-17", std::nullopt},  // too many
      {"bytes=9-0", std::nullopt},
      {"bytes=a-b", std::nullopt},
      {"bytes=0-9x", std::nullopt},
      {"bytes=", std::nullopt},
      {"bytes=5", std::nullopt},
      {"items=0-9", std::nullopt},
      {"bytes=18446744073709551615-", R{}},
      {"bytes=0-18446744073709551616", std::nullopt},  // does not fit 64 bits
  };
  for (const auto& c : cases) EXPECT_EQ(parseByteRanges(c.header, 100), c.want) << c.header;
  EXPECT_EQ(parseByteRanges("bytes=-5", 0), std::vector<ByteRange>{});
}

}  // namespace
}  // namespace qv
