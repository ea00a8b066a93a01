#include "worlds/region.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "core/path.hpp"
#include "platform/rooted_dir.hpp"

namespace qv {

namespace {

constexpr size_t kSector = 4096;
constexpr size_t kHeader = 8192;

uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

std::string_view stripNamespace(std::string_view name) {
  constexpr std::string_view kNs = "minecraft:";
  if (name.starts_with(kNs)) name.remove_prefix(kNs.size());
  return name;
}

// Chunks whose blocks are final: the last stages of generation, from the
// point where light is done. 1.13 named its stages after light "mobs_spawned"
// and "finalized" (later "spawn" and "heightmaps"); the game's own upgrade of
// older worlds marks every populated, lit chunk "mobs_spawned", so without
// them a world begun before 1.13 would draw as holes.
bool finishedStatus(std::string_view s) {
  s = stripNamespace(s);
  return s == "full" || s == "postprocessed" || s == "fullchunk" || s == "spawn" ||
         s == "heightmaps" || s == "mobs_spawned" || s == "finalized";
}

nbt::LongArray* findLongs(nbt::Compound& c, std::string_view name) {
  auto it = c.find(name);
  return it == c.end() ? nullptr : std::get_if<nbt::LongArray>(&it->second.data);
}

nbt::Compound* findCompound(nbt::Compound& c, std::string_view name) {
  auto it = c.find(name);
  return it == c.end() ? nullptr : std::get_if<nbt::Compound>(&it->second.data);
}

const nbt::IntArray* findInts(const nbt::Compound& c, std::string_view name) {
  auto it = c.find(name);
  return it == c.end() ? nullptr : std::get_if<nbt::IntArray>(&it->second.data);
}

nbt::List* findList(nbt::Compound& c, std::string_view name) {
  auto it = c.find(name);
  return it == c.end() ? nullptr : std::get_if<nbt::List>(&it->second.data);
}

// The members parseChunk reads, at any level of the chunk.
bool modelMember(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "DataVersion",  "Level",           "Status",        "sections", "Sections",    "Y",
      "block_states", "palette",         "data",          "Palette",  "BlockStates", "Name",
      "Heightmaps",   "MOTION_BLOCKING", "WORLD_SURFACE", "yPos",     "HeightMap",
  };
  for (auto n : kNames) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace

int64_t unpack(const std::vector<int64_t>& data, int bits, int n, bool spanning) {
  if (bits < 1) return 0;
  uint64_t mask = bits >= 64 ? ~0ull : (1ull << bits) - 1;
  if (spanning) {
    uint64_t p = static_cast<uint64_t>(bits) * static_cast<uint64_t>(n);
    size_t w = p / 64;
    unsigned off = p % 64;
    if (w >= data.size()) return -1;
    uint64_t v = static_cast<uint64_t>(data[w]) >> off;
    if (off + bits > 64 && w + 1 < data.size())
      v |= static_cast<uint64_t>(data[w + 1]) << (64 - off);
    return static_cast<int64_t>(v & mask);
  }
  int k = 64 / bits;
  size_t w = static_cast<size_t>(n / k);
  if (w >= data.size()) return -1;
  return static_cast<int64_t>((static_cast<uint64_t>(data[w]) >> (bits * (n % k))) & mask);
}

int Section::index(int i) const {
  if (pal.empty()) return -1;
  if (pal.size() == 1 || data.empty()) return 0;
  int64_t v = unpack(data, bits, i, spanning);
  if (v < 0 || v >= static_cast<int64_t>(pal.size())) return -1;
  return static_cast<int>(v);
}

std::string_view Section::at(int i) const {
  int idx = index(i);
  return idx < 0 ? std::string_view("air") : std::string_view(pal[static_cast<size_t>(idx)]);
}

const Section* Chunk::section(int sy) const {
  int k = sy - lowSection;
  if (k < 0 || k >= static_cast<int>(sections.size())) return nullptr;
  const Section& s = sections[static_cast<size_t>(k)];
  return s.pal.empty() ? nullptr : &s;
}

std::string_view Chunk::block(int x, int y, int z) const {
  const Section* s = section(y >> 4);
  if (!s) return "air";
  return s->at(x + 16 * z + 256 * (y & 15));
}

std::optional<int> Chunk::top(int x, int z) const {
  if (height.empty()) return std::nullopt;
  int64_t v = unpack(height, hbits, x + 16 * z, hspan);
  if (v <= 0) return std::nullopt;
  // Up to 32 bits from the file: a height no world can have is no answer.
  int64_t y = v + minY - 1;
  if (y < std::numeric_limits<int>::min() || y > std::numeric_limits<int>::max())
    return std::nullopt;
  return static_cast<int>(y);
}

Status readRegion(const Context& ctx, const std::string& path, const ChunkVisitor& visit,
                  ChunkMembers members) {
  fs::RootedDir folder = QV_TRY(fs::RootedDir::open(path::parentOf(path)));
  std::string file = QV_TRY(folder.readFile(path::baseName(path), kMaxRegionFileBytes));
  return readRegionBytes(ctx, file, visit, members);
}

Status readRegionBytes(const Context& ctx, std::string_view file, const ChunkVisitor& visit,
                       ChunkMembers members) {
  nbt::MemberFilter filter = members == ChunkMembers::Model ? modelMember : nullptr;
  std::string plain;  // reused for every chunk
  if (file.size() < kHeader) return fail("region too small");
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  // Chunks never share sectors. A header that points many chunks at the same
  // sectors would have one small compressed stream inflated up to 1,024
  // times, so only the first chunk to claim a sector is read.
  std::vector<bool> claimed((file.size() + kSector - 1) / kSector);
  auto claim = [&](size_t first, size_t count) {
    count = std::min(count, claimed.size() - first);
    for (size_t k = first; k < first + count; ++k) {
      if (claimed[k]) return false;
    }
    std::fill_n(claimed.begin() + static_cast<std::ptrdiff_t>(first), count, true);
    return true;
  };
  for (int i = 0; i < 1024; ++i) {
    // One chunk can take a while (up to 32 MiB inflated and decoded), so
    // the check comes before each.
    QV_TRY_STATUS(ctx.check());
    uint32_t loc = be32(bytes + 4 * i);
    size_t offset = (loc >> 8) * kSector;
    size_t sectors = loc & 0xFF;
    if (offset == 0 || sectors == 0 || offset + 5 > file.size()) continue;
    uint32_t len = be32(bytes + offset);
    if (len <= 1 || offset + 4 + len > file.size()) continue;
    if (!claim(offset / kSector, sectors)) continue;
    uint8_t type = bytes[offset + 4];
    size_t start = offset + 5;
    std::string_view data = file.substr(start, len - 1);
    // Some writers leave the compression byte out of the length, so the
    // stream runs a byte past it. Compressed streams end by themselves, so
    // they are handed everything up to the end of their sectors.
    size_t room = std::min(sectors * kSector - 5, file.size() - start);
    std::string_view compressed = file.substr(start, std::max<size_t>(room, len - 1));
    std::string_view nbtBytes;
    switch (type) {
      case 1:
      case 2:
        if (!nbt::inflateInto(compressed, type == 1 ? nbt::Wrapping::Gzip : nbt::Wrapping::Zlib,
                              nbt::kMaxInflated, plain)) {
          continue;
        }
        nbtBytes = plain;
        break;
      case 3:
        nbtBytes = data;
        break;
      default:
        continue;  // externally stored (.mcc) and unknown kinds are not read
    }
    auto root = nbt::decode(nbtBytes, nbt::Arrays::Keep, filter);
    if (!root) continue;
    visit(i % 32, i / 32, *root);
  }
  return {};
}

std::optional<Chunk> parseChunk(const nbt::Compound& root) {
  nbt::Compound copy = root;
  return parseChunk(std::move(copy));
}

std::optional<Chunk> parseChunk(nbt::Compound&& root) {
  int64_t dv = nbt::findInt(root, "DataVersion");
  bool spanning = dv >= 1 && dv <= 2555;
  nbt::Compound* level = findCompound(root, "Level");
  nbt::Compound& c = level ? *level : root;
  if (const std::string* status = nbt::findString(c, "Status"); status && !finishedStatus(*status))
    return std::nullopt;

  Chunk chunk;
  nbt::List* list = findList(c, "sections");
  if (!list) list = findList(c, "Sections");
  std::vector<std::pair<int, Section>> found;
  if (list) {
    for (nbt::Value& v : *list) {
      nbt::Compound* s = std::get_if<nbt::Compound>(&v.data);
      if (!s) continue;
      int y = static_cast<int8_t>(nbt::findInt(*s, "Y"));
      const nbt::List* palette = nullptr;
      nbt::LongArray* data = nullptr;
      if (nbt::Compound* states = findCompound(*s, "block_states")) {
        palette = findList(*states, "palette");
        data = findLongs(*states, "data");
      } else {
        palette = findList(*s, "Palette");
        data = findLongs(*s, "BlockStates");
      }
      if (!palette || palette->empty()) continue;
      Section sec;
      sec.pal.reserve(palette->size());
      for (const nbt::Value& p : *palette) {
        const nbt::Compound* entry = p.as<nbt::Compound>();
        const std::string* name = entry ? nbt::findString(*entry, "Name") : nullptr;
        sec.pal.emplace_back(name ? stripNamespace(*name) : std::string_view());
      }
      if (data) sec.data = std::move(*data);
      sec.bits = sec.pal.size() == 1
                     ? 4
                     : std::max(4, static_cast<int>(std::bit_width(sec.pal.size() - 1)));
      sec.spanning = spanning;
      found.emplace_back(y, std::move(sec));
    }
  }
  if (!found.empty()) {
    auto [lo, hi] = std::minmax_element(found.begin(), found.end(),
                                        [](auto& a, auto& b) { return a.first < b.first; });
    chunk.lowSection = lo->first;
    chunk.sections.resize(static_cast<size_t>(hi->first - lo->first + 1));
    for (auto& [y, sec] : found)
      chunk.sections[static_cast<size_t>(y - chunk.lowSection)] = std::move(sec);
  }

  if (nbt::Compound* maps = findCompound(c, "Heightmaps")) {
    nbt::LongArray* h = findLongs(*maps, "MOTION_BLOCKING");
    if (!h) h = findLongs(*maps, "WORLD_SURFACE");
    if (h) chunk.height = std::move(*h);
  }
  // Chunks the game upgraded from before 1.13 and has not touched since keep
  // only the old height map: one int per column, the same "one above the top
  // block". Packed two to a long, it reads like the 32-bit maps below.
  if (const nbt::IntArray* old = findInts(c, "HeightMap");
      chunk.height.empty() && !found.empty() && old && old->size() == 256) {
    chunk.height.assign(128, 0);
    for (size_t i = 0; i < 256; ++i) {
      chunk.height[i / 2] = static_cast<int64_t>(
          static_cast<uint64_t>(chunk.height[i / 2]) |
          (static_cast<uint64_t>(static_cast<uint32_t>((*old)[i])) << (32 * (i % 2))));
    }
  }

  if (dv > 2843) {
    if (nbt::find(c, "yPos")) {
      // Section indices are bytes (as "Y" is); a wilder value is cut to that
      // range instead of overflowing.
      chunk.minY = static_cast<int>(std::clamp<int64_t>(nbt::findInt(c, "yPos"), -128, 127)) * 16;
    } else if (!found.empty()) {
      chunk.minY = chunk.lowSection * 16;
      if (chunk.minY < -79) chunk.minY = -64;
    }
  }

  if (!chunk.height.empty()) {
    size_t len = chunk.height.size();
    size_t hbits = spanning ? len * 64 / 256 : 64 / ((len + 255) / len);
    chunk.hbits = hbits >= 1 && hbits <= 32 ? static_cast<int>(hbits) : 9;
    chunk.hspan = spanning;
  }
  return chunk;
}

}  // namespace qv
