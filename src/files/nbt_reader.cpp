#include <fmt/core.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <memory>

#include "core/path.hpp"
#include "files/nbt.hpp"

namespace qv::nbt {

namespace {

constexpr int kMaxDepth = 64;
constexpr int32_t kMaxList = 0x100000;
constexpr int32_t kMaxKeptArray = 0x10000;
constexpr size_t kListReserve = 64;
// What one decoded tree may cost in memory beyond its input. A value costs
// far more than the byte or two that encode it (an empty compound is one
// byte in a list, a whole value in memory), so 32 MiB of input could build
// gigabytes of tree without these. Real chunks and level.dat files hold tens
// of thousands of values at most.
constexpr size_t kMaxNodes = 1u << 19;
constexpr size_t kMaxTreeBytes = 64u << 20;
constexpr size_t kEntryBytes = sizeof(Compound::value_type) + 4 * sizeof(void*);  // a map node

template <typename T>
T loadBE(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little && sizeof(T) > 1) {
    using U = std::make_unsigned_t<T>;
    v = static_cast<T>(std::byteswap(static_cast<U>(v)));
  }
  return v;
}

// Reads payloads from bytes in memory. The first failure is kept and every
// later read yields absent, so callers check `failed()` once at the end.
class Reader {
 public:
  Reader(std::string_view bytes, Arrays arrays, MemberFilter filter)
      : p_(reinterpret_cast<const unsigned char*>(bytes.data())),
        end_(p_ + bytes.size()),
        keep_(arrays == Arrays::Keep),
        filter_(filter) {}

  bool failed() const { return failed_; }
  Error error() const { return Error::msg(message_); }

  bool readByte(uint8_t& out) {
    if (!need(1)) return false;
    out = *p_++;
    return true;
  }

  std::string str() {
    std::string_view raw = rawStr();
    if (raw.size() > 15 && !charge(0, raw.size())) return {};
    return fromModifiedUtf8(raw);
  }

  std::string_view rawStr() {
    if (!need(2)) return {};
    uint16_t len = loadBE<uint16_t>(p_);
    p_ += 2;
    if (len == 0 || !need(len)) return {};
    std::string_view raw(reinterpret_cast<const char*>(p_), len);
    p_ += len;
    return raw;
  }

  // Decodes one payload straight into `out` (whatever it held is replaced),
  // so values are built where they stay instead of being moved up the tree.
  void payload(uint8_t tag, int depth, Value& out) {
    if (failed_) return absent(out);
    if (depth > kMaxDepth) return failWith("NBT 嵌套过深", out);
    switch (tag) {
      case 1:
        out.data.emplace<int8_t>(fixed<int8_t>());
        return;
      case 2:
        out.data.emplace<int16_t>(fixed<int16_t>());
        return;
      case 3:
        out.data.emplace<int32_t>(fixed<int32_t>());
        return;
      case 4:
        out.data.emplace<int64_t>(fixed<int64_t>());
        return;
      case 5:
        out.data.emplace<float>(std::bit_cast<float>(fixed<uint32_t>()));
        return;
      case 6:
        out.data.emplace<double>(std::bit_cast<double>(fixed<uint64_t>()));
        return;
      case 7: {
        int32_t n = fixed<int32_t>();
        if (!failed_ && n > 0) skip(static_cast<size_t>(n));
        return absent(out);
      }
      case 8:
        out.data.emplace<std::string>(str());
        return;
      case 9:
        return list(depth, out);
      case 10:
        return compound(depth, out.data.emplace<Compound>());
      case 11:
        return array<int32_t>(out);
      case 12:
        return array<int64_t>(out);
      default:
        return failWith(fmt::format("未知 NBT 类型 {}", tag), out);
    }
  }

  void compound(int depth, Compound& out) {
    for (;;) {
      uint8_t tag = 0;
      if (!readByte(tag) || tag == 0) break;
      std::string_view raw = rawStr();
      if (filter_ && !filter_(raw)) {
        skipPayload(tag, depth + 1);
        continue;
      }
      // Names usually arrive in no particular order; the hint only pays off
      // when they come sorted, and costs one comparison when they do not. A
      // later duplicate name is decoded over the earlier value.
      if (!charge(1, kEntryBytes + raw.size())) break;
      auto it = out.try_emplace(out.end(), fromModifiedUtf8(raw));
      payload(tag, depth + 1, it->second);
      if (failed_) break;
    }
  }

 private:
  bool need(size_t n) {
    if (failed_) return false;
    if (static_cast<size_t>(end_ - p_) < n) {
      setError("NBT 数据不完整");
      p_ = end_;
      return false;
    }
    return true;
  }

  void setError(std::string text) {
    if (!failed_) {
      failed_ = true;
      message_ = std::move(text);
    }
  }

  static void absent(Value& out) { out.data.emplace<std::monostate>(); }

  // The fewest input bytes a payload of the tag takes.
  static size_t minPayloadSize(uint8_t tag) {
    static constexpr size_t kMin[] = {1, 1, 2, 4, 8, 4, 8, 4, 2, 5, 1, 4, 4};
    return tag < std::size(kMin) ? kMin[tag] : 1;
  }

  // Takes nodes and bytes from the tree's budget before they are built.
  bool charge(size_t nodes, size_t bytes) {
    if (failed_) return false;
    if (nodes > nodesLeft_ || bytes > bytesLeft_) {
      setError("NBT 数据超出处理上限");
      return false;
    }
    nodesLeft_ -= nodes;
    bytesLeft_ -= bytes;
    return true;
  }

  void failWith(std::string text, Value& out) {
    setError(std::move(text));
    absent(out);
  }

  template <typename T>
  T fixed() {
    if (!need(sizeof(T))) return T{};
    T v = loadBE<T>(p_);
    p_ += sizeof(T);
    return v;
  }

  void skip(size_t n) {
    if (need(n)) p_ += n;
  }

  void list(int depth, Value& out) {
    uint8_t elem = 0;
    int32_t n = 0;
    if (readByte(elem)) n = fixed<int32_t>();
    if (failed_) return absent(out);
    if (n < 0 || n > kMaxList) return failWith("NBT 列表过长", out);
    // The list is paid for at its header, so one that would not fit is
    // refused before any element is built. A count the rest of the input
    // cannot hold is a cut-off file: only what could still come is charged,
    // and the read error ends it.
    auto count =
        std::min(static_cast<size_t>(n), static_cast<size_t>(end_ - p_) / minPayloadSize(elem));
    if (!charge(count, count * sizeof(Value))) return absent(out);
    List& items = out.data.emplace<List>();
    items.reserve(std::min<size_t>(static_cast<size_t>(n), kListReserve));
    for (int32_t i = 0; i < n && !failed_; ++i) payload(elem, depth + 1, items.emplace_back());
  }

  template <typename T>
  void array(Value& out) {
    int32_t n = fixed<int32_t>();
    if (failed_ || n <= 0) {
      if (!failed_ && n == 0 && keep_) {
        out.data.emplace<std::vector<T>>();
        return;
      }
      return absent(out);
    }
    size_t bytes = static_cast<size_t>(n) * sizeof(T);
    if (!keep_ || n > kMaxKeptArray) {
      skip(bytes);
      return absent(out);
    }
    if (!need(bytes) || !charge(0, bytes)) return absent(out);
    auto& items = out.data.emplace<std::vector<T>>(static_cast<size_t>(n));
    for (size_t i = 0; i < items.size(); ++i) items[i] = loadBE<T>(p_ + i * sizeof(T));
    p_ += bytes;
  }

  // Walks a payload without building it, under the same limits.
  void skipPayload(uint8_t tag, int depth) {
    if (failed_) return;
    if (depth > kMaxDepth) {
      setError("NBT 嵌套过深");
      return;
    }
    static constexpr int kFixed[] = {0, 1, 2, 4, 8, 4, 8};
    switch (tag) {
      case 1:
      case 2:
      case 3:
      case 4:
      case 5:
      case 6:
        skip(static_cast<size_t>(kFixed[tag]));
        return;
      case 7:
      case 11:
      case 12: {
        int32_t n = fixed<int32_t>();
        if (!failed_ && n > 0) skip(static_cast<size_t>(n) * (tag == 7 ? 1 : tag == 11 ? 4 : 8));
        return;
      }
      case 8:
        (void)rawStr();
        return;
      case 9: {
        uint8_t elem = 0;
        if (!readByte(elem)) return;
        int32_t n = fixed<int32_t>();
        if (failed_) return;
        if (n < 0 || n > kMaxList) {
          setError("NBT 列表过长");
          return;
        }
        if (n > 0 && elem >= 1 && elem <= 6) {
          skip(static_cast<size_t>(n) * static_cast<size_t>(kFixed[elem]));
          return;
        }
        for (int32_t i = 0; i < n && !failed_; ++i) skipPayload(elem, depth + 1);
        return;
      }
      case 10:
        for (;;) {
          uint8_t t = 0;
          if (!readByte(t) || t == 0) return;
          (void)rawStr();
          skipPayload(t, depth + 1);
          if (failed_) return;
        }
      default:
        setError(fmt::format("未知 NBT 类型 {}", tag));
    }
  }

  const unsigned char* p_;
  const unsigned char* end_;
  bool keep_;
  MemberFilter filter_;
  size_t nodesLeft_ = kMaxNodes;
  size_t bytesLeft_ = kMaxTreeBytes;
  bool failed_ = false;
  std::string message_;
};

Status inflateWith(std::string_view in, size_t limit, int windowBits, std::string& out) {
  z_stream zs{};
  if (inflateInit2(&zs, windowBits) != Z_OK) return fail("解压失败");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  if (out.capacity() < 4096)
    out.reserve(std::min<size_t>(std::max<size_t>(in.size() * 4, 4096), limit + 1));
  out.resize(std::min(out.capacity(), limit + 1));
  int rc = Z_OK;
  for (;;) {
    if (zs.total_out == out.size()) {
      if (out.size() > limit) break;
      out.resize(std::min(out.size() * 2, limit + 1));
    }
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + zs.total_out);
    zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  size_t produced = zs.total_out;
  std::string msg = zs.msg ? zs.msg : "";
  inflateEnd(&zs);
  out.resize(std::min(produced, out.size()));
  if (produced > limit) return fail("解压后的数据过大");
  if (rc != Z_STREAM_END)
    return fail(msg.empty() ? std::string("解压失败：数据不完整") : "解压失败：" + msg);
  return {};
}

}  // namespace

// Chunk data is inflated whole-buffer: libdeflate does it in about half of
// zlib's streaming time, and the map's render is mostly this inflation. The
// buffer is the caller's, kept across chunks, and grows until the data fits.
Status inflateInto(std::string_view in, Wrapping wrapping, size_t limit, std::string& out) {
  struct Free {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  thread_local std::unique_ptr<libdeflate_decompressor, Free> inflater(
      libdeflate_alloc_decompressor());
  if (!inflater) return fail("解压失败");
  if (out.size() < out.capacity()) out.resize(out.capacity());
  if (out.size() < 4096)
    out.resize(std::min<size_t>(std::max<size_t>(in.size() * 4, 4096), limit + 1));
  for (;;) {
    size_t used = 0;
    size_t produced = 0;
    // The _ex forms allow bytes after the stream: region sectors run past it.
    libdeflate_result rc =
        wrapping == Wrapping::Gzip
            ? libdeflate_gzip_decompress_ex(inflater.get(), in.data(), in.size(), out.data(),
                                            out.size(), &used, &produced)
            : libdeflate_zlib_decompress_ex(inflater.get(), in.data(), in.size(), out.data(),
                                            out.size(), &used, &produced);
    if (rc == LIBDEFLATE_SUCCESS) {
      if (produced > limit) break;
      out.resize(produced);
      return {};
    }
    if (rc != LIBDEFLATE_INSUFFICIENT_SPACE) {
      out.clear();
      return fail("解压失败：数据不完整");
    }
    if (out.size() > limit) break;
    out.resize(std::min(out.size() * 2, limit + 1));
  }
  out.clear();
  return fail("解压后的数据过大");
}

Result<std::string> gunzip(std::string_view in, size_t limit) {
  std::string out;
  QV_TRY_STATUS(inflateWith(in, limit, 16 + MAX_WBITS, out));
  return out;
}

Result<std::string> inflateZlib(std::string_view in, size_t limit) {
  std::string out;
  QV_TRY_STATUS(inflateWith(in, limit, MAX_WBITS, out));
  return out;
}

Result<Compound> decode(std::string_view bytes, Arrays arrays, MemberFilter keep) {
  // Uncompressed data is held to the same size as what may be inflated.
  if (bytes.size() > kMaxInflated) return fail("NBT 数据过大");
  Reader r(bytes, arrays, keep);
  uint8_t tag = 0;
  if (!r.readByte(tag) || tag != 10) return fail("不是 NBT 文件");
  (void)r.str();
  Compound root;
  r.compound(0, root);
  if (r.failed()) return fail(r.error());
  return root;
}

Result<Compound> ReadNBT(const std::string& path) {
  fs::RootedDir folder = QV_TRY(fs::RootedDir::open(path::parentOf(path)));
  return ReadNBT(folder, path::baseName(path));
}

Result<Compound> ReadNBT(const fs::RootedDir& root, std::string_view rel) {
  return decodeFile(QV_TRY(root.readFile(rel, kMaxFileBytes)));
}

Result<Compound> decodeFile(std::string_view raw) {
  bool gzipped = raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0x1f &&
                 static_cast<unsigned char>(raw[1]) == 0x8b;
  if (!gzipped) return decode(raw, Arrays::Skip);
  std::string plain = QV_TRY(gunzip(raw, kMaxInflated));
  return decode(plain, Arrays::Skip);
}

}  // namespace qv::nbt
