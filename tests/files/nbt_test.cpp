/*
 * Exercises the NBT decoder and encoder on byte strings assembled by hand, so that the wire format
 * itself is checked and not just agreement between the two. Small helpers build payload entries,
 * wrap them in a root compound and, for file tests, gzip them; the result goes straight to
 * nbt::decode or through a temporary file to nbt::ReadNBT. Refusals are compared by their exact
 * text, which tells apart the limits that a bad input could run into. The last test compares whole
 * trees with those prismarine-nbt produces under Node.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "files/nbt.hpp"
#include "files/nbt_bytes.hpp"
#include "files/nbt_canon.hpp"
#include "platform/fs.hpp"
#include "support/node_peer.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

using testing::NbtBytes;

// Expects entries that are already encoded. Tag 10 and an empty name open the root compound, and
// the final 0 is the End tag that closes it.
std::string rootWith(const std::string& payloadEntries) {
  return NbtBytes().u8(10).str("").raw(payloadEntries).u8(0).out;
}

// Compresses in a single call: the output is sized with deflateBound before deflate runs with
// Z_FINISH, then cut to total_out. Adding 16 to MAX_WBITS makes zlib write a gzip header and
// trailer instead of its own wrapper.
std::string gzipped(const std::string& plain) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, plain.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The root comes on top of `levels`: nested(64) opens 65 compounds and needs 65 End bytes, hence
// the `<=` in the second loop.
std::string nested(int levels) {
  NbtBytes b;
  b.u8(10).str("");
  for (int i = 0; i < levels; ++i) b.tag(10, "n");
  for (int i = 0; i <= levels; ++i) b.u8(0);
  return b.out;
}

// A compound holding `lists` lists of `each` empty compounds.
std::string listsOfEmptyCompounds(int lists, int each) {
  // An empty compound inside a list is a lone End byte, so `each` zero bytes encode `each`
  // elements. The number in the name keeps the lists separate entries of the root.
  NbtBytes b;
  for (int i = 0; i < lists; ++i) {
    b.tag(9, "l" + std::to_string(i)).u8(10).i32(each).raw(std::string(each, '\0'));
  }
  return rootWith(b.out);
}

// `count` Byte entries under one name: each costs a map node while decoding.
std::string manyEntries(int count) {
  // An entry takes five bytes: the tag, two for the name's length, the name and the value. 600,000
  // of them are about 3 MB, far below the 32 MiB size limit, so only the tree's budget can refuse
  // them.
  NbtBytes b;
  for (int i = 0; i < count; ++i) b.tag(1, "n").u8(1);
  return rootWith(b.out);
}

// `count` int array payloads of `each` elements.
std::string intArrays(int count, int each) {
  // List elements carry neither tag nor name, so these payloads can follow a list header directly.
  // 80 arrays of 65,536 elements take 80 * 65,536 * 4 bytes, or 20 MiB, plus their lengths.
  NbtBytes b;
  for (int i = 0; i < count; ++i) b.i32(each).raw(std::string(static_cast<size_t>(each) * 4, '\0'));
  return b.out;
}

TEST(NbtReader, RejectsAndLimits) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;  // nullptr: decodes
  };
  // Several rows pin a limit from both sides. A list of 1,048,576 passes the length check and
  // fails for lack of data, while 2,000,000 is refused for its length although its data is missing
  // too. Lists of 20,000 empty compounds pass 20 times over (400,000 elements) and fail 40 times
  // over (800,000).
  const Case cases[] = {
      {"empty input", "", "不是 NBT 文件"},
      {"root is a list", NbtBytes().u8(9).str("").u8(1).i32(0).out, "不是 NBT 文件"},
      {"64 levels", nested(64), nullptr},
      {"65 levels", nested(65), "NBT 嵌套过深"},
      {"list of 2,000,000", rootWith(NbtBytes().tag(9, "l").u8(1).i32(2000000).out),
       "NBT 列表过长"},
      {"negative list", rootWith(NbtBytes().tag(9, "l").u8(1).i32(-1).out), "NBT 列表过长"},
      {"list of 1,048,576, truncated",
       rootWith(NbtBytes().tag(9, "l").u8(1).i32(1048576).u8(7).out), "NBT 数据不完整"},
      {"2 GiB byte array in a small file", rootWith(NbtBytes().tag(7, "b").i32(0x7fffffff).out),
       "NBT 数据不完整"},
      {"End where a payload is expected", rootWith(NbtBytes().tag(9, "l").u8(0).i32(2).out),
       "未知 NBT 类型 0"},
      {"unknown tag", rootWith(NbtBytes().tag(13, "x").out), "未知 NBT 类型 13"},
      {"empty list of End", rootWith(NbtBytes().tag(9, "l").u8(0).i32(0).out), nullptr},
      // Values cost far more in memory than on the wire; the tree's budget
      // refuses a list at its header, before an element is built.
      {"a million empty compounds",
       rootWith(NbtBytes().tag(9, "l").u8(10).i32(1000000).raw(std::string(1000000, '\0')).out),
       "NBT 数据超出处理上限"},
      {"a million bytes in a list",
       rootWith(NbtBytes().tag(9, "l").u8(1).i32(1000000).raw(std::string(1000000, '\1')).out),
       "NBT 数据超出处理上限"},
      {"lists of lists of empty compounds", listsOfEmptyCompounds(40, 20000),
       "NBT 数据超出处理上限"},
      {"lists within budget", listsOfEmptyCompounds(20, 20000), nullptr},
      {"600,000 entries", manyEntries(600000), "NBT 数据超出处理上限"},
      {"20 MiB of int arrays kept",
       rootWith(NbtBytes().tag(9, "l").u8(11).i32(80).out + intArrays(80, 0x10000)), nullptr},
      {"uncompressed data past 32 MiB",
       rootWith(NbtBytes().tag(7, "b").i32(33 << 20).raw(std::string(33 << 20, 'x')).out),
       "NBT 数据过大"},
  };
  for (const auto& c : cases) {
    // With Skip the int array row would leave out the very arrays it is meant to build.
    auto r = nbt::decode(c.bytes, nbt::Arrays::Keep);
    if (c.error) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().text(), c.error) << c.what;
    } else {
      // gtest evaluates the streamed part only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(r) << c.what << ": " << r.error().text();
    }
  }
}

TEST(NbtReader, SkipsBulkyArraysUnlessKept) {
  std::string longs4096, longs70000;
  {
    NbtBytes b;
    b.tag(12, "a").i32(4096);
    // Multiples of 3 give every element its own value, so the last one, 4095 * 3 = 12285, also
    // shows that the order is kept.
    for (int i = 0; i < 4096; ++i) b.i64(i * 3);
    longs4096 = b.out;
  }
  {
    NbtBytes b;
    b.tag(12, "big").i32(70000);
    for (int i = 0; i < 70000; ++i) b.i64(1);
    longs70000 = b.out;
  }
  // Dropped arrays sit in front of values that are checked later. "after" follows the byte array
  // and "ints" follows 70,000 longs (560,000 bytes), so both decode correctly only if the reader
  // steps over a dropped array by its exact length.
  std::string bytes = rootWith(
      NbtBytes().tag(7, "bytes").i32(16).raw(std::string(16, 'x')).tag(3, "after").i32(42).out +
      longs4096 + longs70000 + NbtBytes().tag(11, "ints").i32(2).i32(-1).i32(7).out);

  auto kept = nbt::decode(bytes, nbt::Arrays::Keep);
  ASSERT_TRUE(kept) << kept.error().text();
  ASSERT_NE(nbt::find(*kept, "bytes"), nullptr);
  // Even with Keep, byte arrays and the 70,000 longs are dropped. Their entry stays in the tree
  // with an absent value, so find returns a pointer to it and not null.
  EXPECT_TRUE(nbt::find(*kept, "bytes")->absent());
  EXPECT_EQ(nbt::findInt(*kept, "after"), 42);
  const auto* a = nbt::find(*kept, "a")->as<nbt::LongArray>();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->size(), 4096u);
  EXPECT_EQ((*a)[4095], 4095 * 3);
  EXPECT_TRUE(nbt::find(*kept, "big")->absent());
  EXPECT_EQ(*nbt::find(*kept, "ints")->as<nbt::IntArray>(), (nbt::IntArray{-1, 7}));

  auto skipped = nbt::decode(bytes, nbt::Arrays::Skip);
  ASSERT_TRUE(skipped);
  EXPECT_TRUE(nbt::find(*skipped, "a")->absent());
  EXPECT_TRUE(nbt::find(*skipped, "ints")->absent());
  EXPECT_EQ(nbt::findInt(*skipped, "after"), 42);
}

TEST(NbtWriter, WritesSortedWithoutAbsentEntriesAndCutsLongText) {
  nbt::Compound c;
  // "b" goes in before "a", so the expected bytes show name order and not insertion order.
  c["b"] = int8_t{1};
  c["a"] = int16_t{2};
  c["gone"] = nbt::Value{};
  EXPECT_EQ(nbt::encode(c),
            NbtBytes().u8(10).str("").tag(2, "a").i16(2).tag(1, "b").u8(1).u8(0).out);

  nbt::Compound t;
  t["t"] = std::string(70000, 'q');
  // The length field has 16 bits, so 70,000 characters are cut to 65,535. i16(-1) writes the same
  // two bytes, FF FF, as that unsigned length.
  std::string out = nbt::encode(t);
  EXPECT_EQ(out,
            NbtBytes().u8(10).str("").tag(8, "t").i16(-1).raw(std::string(65535, 'q')).u8(0).out);
}

TEST(NbtWriter, ModifiedUtf8RoundTrip) {
  // NUL becomes C0 80; U+1D11E becomes the surrogate pair D834 DD1E in three bytes each.
  const std::string text = std::string("a\0b", 3) + "\xF0\x9D\x84\x9E" + "中";
  // The literal is split after \x80 because a hex escape takes every hex digit that follows, and
  // the "b" would become part of it. The last character lies outside ASCII but needs no
  // surrogates, so its bytes are the same in both forms.
  const std::string wire =
      "a\xC0\x80"
      "b\xED\xA0\xB4\xED\xB4\x9E"
      "中";
  EXPECT_EQ(nbt::toModifiedUtf8(text), wire);
  EXPECT_EQ(nbt::fromModifiedUtf8(wire), text);
  // Plain text is checked eight bytes at a time: a NUL or a non-ASCII byte
  // is noticed wherever it sits, in a whole word or in the tail.
  for (size_t len : {1u, 7u, 8u, 9u, 16u, 19u}) {
    // With length 9 the NUL falls in the first eight-byte word for positions 0 to 7 and in the
    // one-byte tail for position 8. It takes two bytes on the wire, so 9 bytes become 10.
    for (size_t at = 0; at < len; ++at) {
      std::string plain(len, 'k');
      std::string nul = plain;
      nul[at] = '\0';
      std::string nulWire = plain.substr(0, at) + "\xC0\x80" + plain.substr(at + 1);
      EXPECT_EQ(nbt::toModifiedUtf8(nul), nulWire) << len << " " << at;
      EXPECT_EQ(nbt::fromModifiedUtf8(nulWire), nul) << len << " " << at;
      EXPECT_EQ(nbt::toModifiedUtf8(plain), plain);
    }
  }

  nbt::Compound c;
  c["name"] = text;
  nbt::List list;
  list.push_back(int32_t{1});
  list.push_back(std::string("stray"));  // another kind cannot share the list's tag
  c["list"] = list;
  auto back = nbt::decode(nbt::encode(c), nbt::Arrays::Keep);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*nbt::findString(*back, "name"), text);
  // The int comes first and sets the list's tag; the string is left out on encoding, and the list
  // still decodes with its one element.
  EXPECT_EQ(nbt::find(*back, "list")->as<nbt::List>()->size(), 1u);
}

TEST(NbtFile, ReadsGzipAndPlainFiles) {
  testing::TempDir dir;
  std::string plain = rootWith(NbtBytes().tag(8, "LevelName").str("W").out);
  auto a = nbt::ReadNBT(dir.write("plain.dat", plain));
  auto b = nbt::ReadNBT(dir.write("gz.dat", gzipped(plain)));
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(*nbt::findString(*b, "LevelName"), "W");
  auto missing = nbt::ReadNBT(dir.file("none.dat"));
  ASSERT_FALSE(missing);
  // A missing file has to be recognisable as such, apart from one that exists but cannot be
  // decoded.
  EXPECT_TRUE(missing.error().isNotFound());
  // A gzip bomb stops at the limit instead of filling memory.
  std::string bomb = gzipped(NbtBytes().u8(10).str("").tag(7, "b").i32(0x7fffffff).out +
                             std::string(40u << 20, '\0'));
  // This text differs from the one decode gives for oversized plain data, which places the stop in
  // the decompression step.
  auto r = nbt::ReadNBT(dir.write("bomb.dat", bomb));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "解压后的数据过大");
  // Some 30 KiB of gzip that inflates within the limit to lists of empty
  // compounds: refused by the tree's budget instead of built.
  std::string lists = gzipped(listsOfEmptyCompounds(30, 1000000));
  // 30 lists of 1,000,000 one-byte elements inflate to about 28.6 MiB, under the size limit. This
  // check confirms that the compressed input really is small.
  EXPECT_LT(lists.size(), 64u << 10);
  auto amplified = nbt::ReadNBT(dir.write("level.dat", lists));
  ASSERT_FALSE(amplified);
  EXPECT_EQ(amplified.error().text(), "NBT 数据超出处理上限");
}

TEST(NbtFile, MalformedFixturesFailCleanly) {
  QV_REQUIRE_FIXTURES();
  std::string dir = testing::fixturesDir() + "/worlds/nbt/malformed/";
  for (const char* name :
       {"invalid_compression.dat", "invalid_data_tag.dat", "max_depth_reached.dat"}) {
    auto r = nbt::ReadNBT(dir + name);
    ASSERT_FALSE(r) << name;
    // All three get the general refusal, including the file named after nesting depth, which does
    // not reach the message for too many levels.
    EXPECT_EQ(r.error().text(), "不是 NBT 文件") << name;
  }
}

// Every NBT file of the fixtures decodes to the same tree in prismarine-nbt.
TEST(NbtPeer, FixturesMatchPrismarineNbt) {
  QV_REQUIRE_FIXTURES();
  QV_REQUIRE_NODE_PEERS();
  namespace stdfs = std::filesystem;
  std::string root = testing::fixturesDir() + "/worlds";
  std::vector<std::pair<std::string, bool>> files;  // path, keep arrays
  for (const char* sub : {"nbt/level", "nbt/servers"}) {
    for (const auto& e : stdfs::directory_iterator(root + "/" + sub))
      files.emplace_back(e.path().string(), false);
  }
  for (const auto& e : stdfs::directory_iterator(root + "/nbt/chunks"))
    files.emplace_back(e.path().string(), true);
  files.emplace_back(root + "/nbt/bigtest.nbt", false);
  files.emplace_back(root + "/nbt/bigtest_uncompressed.nbt", false);
  std::string save = root + "/worlds/1.18.1_go-mc";
  for (const auto& e : stdfs::recursive_directory_iterator(save)) {
    std::string p = e.path().string();
    if (p.ends_with(".dat") || p.ends_with(".dat_old")) files.emplace_back(p, false);
  }
  // Without a minimum, empty fixture folders would leave nothing to compare and the test would
  // still pass.
  ASSERT_GT(files.size(), 15u);
  std::vector<std::string> args;
  // One run of the script handles every file; the prefix tells it for each path whether arrays are
  // wanted.
  for (const auto& [file, keep] : files) args.push_back((keep ? "keep:" : "skip:") + file);
  auto theirs = testing::runNodeScript("nbt_dump.js", args);
  ASSERT_TRUE(theirs) << theirs.error().text();
  auto trees = nlohmann::json::parse(*theirs);
  // Trees are matched to files by position alone, so a differing count must end the test before
  // trees[i] is read.
  ASSERT_EQ(trees.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& [file, keep] = files[i];
    SCOPED_TRACE(file);
    Result<nbt::Compound> ours = nbt::ReadNBT(file);
    // ReadNBT is given no array mode, so files marked keep are read again as raw bytes and decoded
    // with Keep. A file that cannot be read becomes "", which decode refuses like any empty input.
    if (keep) ours = nbt::decode(fs::readFile(file).value_or(""), nbt::Arrays::Keep);
    ASSERT_TRUE(ours) << ours.error().text();
    EXPECT_EQ(testing::canon(nbt::Value(*ours)), trees[i]);
  }
}

}  // namespace
}  // namespace qv
