#pragma once
// The game's binary tree format (NBT): the decoded value model, a reader with
// limits that keep hostile files from forcing large allocations, and a writer.
//
// Strings are stored by the game in its modified UTF-8 (NUL as two bytes,
// characters beyond the basic plane as surrogate pairs); values hold ordinary
// UTF-8 and the codec converts both ways, so names with emoji survive a round
// trip through the launcher.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "platform/rooted_dir.hpp"

namespace qv::nbt {

struct Value;

// Bytewise order of names (the order the writer uses), compared inline:
// names are short and building a tree compares them a lot.
struct NameOrder {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
  }
};

using List = std::vector<Value>;
using Compound = std::map<std::string, Value, NameOrder>;
using IntArray = std::vector<int32_t>;
using LongArray = std::vector<int64_t>;

// Absent (std::monostate) stands for skipped arrays and failed reads.
using ValueData = std::variant<std::monostate, int8_t, int16_t, int32_t, int64_t, float, double,
                               std::string, List, Compound, IntArray, LongArray>;

struct Value {
  ValueData data;

  Value() = default;
  template <typename T>
  requires std::is_constructible_v<ValueData, T&&> Value(T&& v) : data(std::forward<T>(v)) {}

  bool absent() const { return std::holds_alternative<std::monostate>(data); }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&data);
  }
  // Byte, Short, Int or Long as a 64-bit integer; other kinds give nothing.
  std::optional<int64_t> integer() const;
  // The tag id this value is written with, 0 when it has none.
  uint8_t tag() const;
};

// Member lookups that answer nullptr for a missing name or another kind.
const Value* find(const Compound& c, std::string_view name);
const Compound* findCompound(const Compound& c, std::string_view name);
const std::string* findString(const Compound& c, std::string_view name);
// Byte, Short, Int or Long; missing or of another kind counts as 0.
int64_t findInt(const Compound& c, std::string_view name);

// Whether Int_Array and Long_Array payloads are decoded (up to 65,536
// elements) or skipped. Byte arrays are always skipped.
enum class Arrays { Skip, Keep };

// Chooses compound members by name; the others are skipped without being
// built (their bytes are still checked for the same limits).
using MemberFilter = bool (*)(std::string_view name);

// Decodes one root (tag 10, a name, a compound payload) from uncompressed bytes
// of at most kMaxInflated ("NBT 数据过大"). The tree has a budget of values and
// of bytes it may allocate; a file that would pass it fails with
// "NBT 数据超出处理上限" before the part beyond is built.
Result<Compound> decode(std::string_view bytes, Arrays arrays, MemberFilter keep = nullptr);

// Larger files are no NBT file the game writes and are not read at all.
constexpr int64_t kMaxFileBytes = int64_t{32} << 20;

// Reads a whole NBT file, gzip-compressed or not: a regular file of at most
// kMaxFileBytes (a FIFO or a device is refused at once). A missing file keeps
// the open error's NotFound kind.
Result<Compound> ReadNBT(const std::string& path);
// The same for a file below a root it may not leave.
Result<Compound> ReadNBT(const fs::RootedDir& root, std::string_view rel);
// A whole file's bytes, gzip-compressed or not.
Result<Compound> decodeFile(std::string_view raw);

// The whole file: byte 10, an empty name and the compound's payload.
std::string encode(const Compound& root);

// Modified UTF-8 <-> UTF-8. Bytes that are not part of a sequence either form
// knows pass through unchanged.
std::string fromModifiedUtf8(std::string_view in);
std::string toModifiedUtf8(std::string_view in);

// Reads gzip data, cut off with an error past `limit` bytes of output.
Result<std::string> gunzip(std::string_view in, size_t limit);
// Reads zlib-wrapped data, with the same limit.
Result<std::string> inflateZlib(std::string_view in, size_t limit);
// Both kinds into a buffer the caller reuses (its capacity is kept).
enum class Wrapping { Gzip, Zlib };
Status inflateInto(std::string_view in, Wrapping wrapping, size_t limit, std::string& out);

// Decompressed NBT is never allowed to grow beyond this: real chunks and
// level.dat files are far smaller, and a compressed bomb stops here.
inline constexpr size_t kMaxInflated = 32u << 20;

}  // namespace qv::nbt
