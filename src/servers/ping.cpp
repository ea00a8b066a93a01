/*
 * Asks a game server for its status over TCP and turns the answer into a ServerStatus. The address
 * is resolved and dialled, then one exchange sends the handshake and request, reads a framed JSON
 * answer and times a ping on the same connection. All reads of an exchange must go through one
 * BufferedConn, since its buffer may already hold bytes of the next packet. Failures end as text
 * in Error. The answer is read into a copy of the status, so a malformed one leaves no half-filled
 * facts behind.
 */
#include "servers/ping.hpp"

#include <charconv>
#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/net.hpp"
#include "servers/chat_text.hpp"
#include "servers/protocol.hpp"

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kDefaultPort = 25565;
constexpr auto kPingLimit = std::chrono::seconds(5);
constexpr auto kSrvLimit = std::chrono::seconds(2);
constexpr int32_t kMaxJson = 2097152;
constexpr size_t kMaxSample = 12;
constexpr size_t kMaxFavicon = 204800;
constexpr std::string_view kPngPrefix = "data:image/png;base64,";

// Reads the connection through a 4096-byte buffer.
class BufferedConn {
 public:
  explicit BufferedConn(platform::TcpConn& conn) : conn_(conn) {}

  Result<uint8_t> byte() {
    if (pos_ == len_) QV_TRY_STATUS(fill());
    return static_cast<uint8_t>(buf_[pos_++]);
  }

  Result<int32_t> varInt() {
    return readVarInt([this] { return byte(); });
  }

  Status exactly(size_t n, std::string& out) {
    out.clear();
    // The length comes from the server, so at most 64 KiB is reserved up front; beyond that the
    // string grows only as bytes really arrive.
    out.reserve(std::min<size_t>(n, 1 << 16));
    while (out.size() < n) {
      if (pos_ == len_) QV_TRY_STATUS(fill());
      // For 5000 bytes and a full buffer this takes 4096, refills, then takes at most 904;
      // whatever follows stays buffered for the next read.
      size_t take = std::min(n - out.size(), len_ - pos_);
      out.append(buf_ + pos_, take);
      pos_ += take;
    }
    return {};
  }

 private:
  Status fill() {
    size_t n = QV_TRY(conn_.read(buf_, sizeof buf_));
    // Zero bytes has to be an error, or the loop in exactly would never end on a closed
    // connection.
    if (n == 0) return fail("EOF");
    pos_ = 0;
    len_ = n;
    return {};
  }

  platform::TcpConn& conn_;
  char buf_[4096];
  size_t pos_ = 0;
  size_t len_ = 0;
};

// Joins the handshake and the empty status request, so both go out in one write with no answer
// awaited between them. The closing 1 of the handshake selects the status state.
std::string handshake(const std::string& host, uint16_t port) {
  std::string payload;
  writeVarInt(payload, -1);
  writeVarInt(payload, static_cast<int32_t>(host.size()));
  payload += host;
  // High byte first: 25565 goes out as 0x63 0xDD.
  payload.push_back(static_cast<char>(port >> 8));
  payload.push_back(static_cast<char>(port & 0xFF));
  writeVarInt(payload, 1);
  return packet(0, payload) + packet(0, "");
}

// A count from the answer as an integer. Servers may send fractions or
// values beyond 64 bits; those are cut or clamped, never converted out of range.
int64_t wholeNumber(const nlohmann::json& n) {
  using Limits = std::numeric_limits<int64_t>;
  if (n.is_number_unsigned()) {
    // Clamped before the cast, as the upper half of the unsigned range would turn negative.
    return static_cast<int64_t>(std::min<uint64_t>(n.get<uint64_t>(), Limits::max()));
  }
  if (n.is_number_integer()) return n.get<int64_t>();
  // Only floating-point values get this far; 19.9 ends as 19.
  double d = n.get<double>();
  // -2^63 is exact as a double; 2^63 is the first value past the top.
  if (d >= -static_cast<double>(Limits::min())) return Limits::max();
  if (d < static_cast<double>(Limits::min())) return Limits::min();
  return static_cast<int64_t>(d);
}

// Fills the status from the answer; false when it is not a status object.
bool readStatus(const nlohmann::json& doc, ServerStatus& st) {
  if (!doc.is_object()) return false;
  // A null member counts as missing and leaves the default in place, whereas a member of the wrong
  // type rejects the whole answer.
  auto member = [&](const nlohmann::json& obj, const char* name) -> const nlohmann::json* {
    auto it = obj.find(name);
    return it == obj.end() || it->is_null() ? nullptr : &*it;
  };
  if (const auto* v = member(doc, "version")) {
    if (!v->is_object()) return false;
    if (const auto* n = member(*v, "name")) {
      if (!n->is_string()) return false;
      st.Version = n->get<std::string>();
    }
    if (const auto* p = member(*v, "protocol")) {
      if (!p->is_number()) return false;
      st.Protocol = wholeNumber(*p);
    }
  }
  if (const auto* p = member(doc, "players")) {
    if (!p->is_object()) return false;
    if (const auto* m = member(*p, "max")) {
      if (!m->is_number()) return false;
      st.Max = wholeNumber(*m);
    }
    if (const auto* o = member(*p, "online")) {
      if (!o->is_number()) return false;
      st.Players = wholeNumber(*o);
    }
    if (const auto* s = member(*p, "sample")) {
      if (!s->is_array()) return false;
      for (const auto& e : *s) {
        if (!e.is_object()) return false;
        const auto* n = member(e, "name");
        if (n && !n->is_string()) return false;
        // Nameless players and those past the limit are skipped without ending the loop, so the
        // entries after them still have their types checked.
        if (!n || n->get_ref<const std::string&>().empty() || st.Sample.size() >= kMaxSample)
          continue;
        st.Sample.push_back(n->get<std::string>());
      }
    }
  }
  if (const auto* f = member(doc, "favicon")) {
    if (!f->is_string()) return false;
    const auto& icon = f->get_ref<const std::string&>();
    // The limit counts the whole data URL, prefix included. An icon that fails either test is
    // dropped and the answer still stands.
    if (icon.starts_with(kPngPrefix) && icon.size() < kMaxFavicon) st.Favicon = icon;
  }
  if (const auto* d = member(doc, "description")) st.MOTD = chatText(*d);
  return true;
}

int64_t sinceMs(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const ServerStatus& s) {
  // The online flag, description, player counts, ping and check time are written even when zero or
  // empty; the other fields are left out then.
  out = nlohmann::ordered_json{{"online", s.Online}, {"motd", s.MOTD}};
  if (!s.Version.empty()) out["version"] = s.Version;
  if (s.Protocol != 0) out["protocol"] = s.Protocol;
  out["players"] = s.Players;
  out["max"] = s.Max;
  if (!s.Sample.empty()) out["sample"] = s.Sample;
  if (!s.Favicon.empty()) out["favicon"] = s.Favicon;
  out["ping"] = s.Ping;
  if (!s.Error.empty()) out["error"] = s.Error;
  if (!s.Resolved.empty()) out["resolved"] = s.Resolved;
  out["checkedAt"] = s.CheckedAt;
}

std::pair<std::string, uint16_t> resolveServer(const Context&, const std::string& addr,
                                               const PingOptions& opts) {
  if (auto parts = platform::splitHostPort(addr)) {
    int port = 0;
    const std::string& p = parts->second;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
    // Port text that is not wholly a number in range, such as "70000" or "80x", becomes port 0;
    // neither the default port nor an SRV record is tried in its place.
    if (ec != std::errc() || end != p.data() + p.size() || port < 0 || port > 65535) port = 0;
    return {parts->first, static_cast<uint16_t>(port)};
  }
  std::string host = addr;
  while (!host.empty() && host.front() == '[') host.erase(host.begin());
  while (!host.empty() && host.back() == ']') host.pop_back();
  if (platform::isIpAddress(host)) return {host, kDefaultPort};
  // A failed lookup is treated like one without records: the name itself is dialled on the default
  // port.
  auto records = platform::lookupSrv("_minecraft._tcp." + host, kSrvLimit, opts.nameserver);
  if (records && !records->empty()) {
    std::string target = records->front().target;
    // DNS names may end in the root dot, which is not wanted in the host that is dialled and sent
    // in the handshake.
    if (target.ends_with('.')) target.pop_back();
    return {target, records->front().port};
  }
  return {host, kDefaultPort};
}

void exchangeStatus(platform::TcpConn& conn, const std::string& host, uint16_t port,
                    ServerStatus& st) {
  if (!conn.writeAll(handshake(host, port))) {
    st.Error = "连接被拒绝";
    return;
  }
  BufferedConn in(conn);
  // This is the packet's length. It is read only to get past it; the text length further down
  // bounds the read.
  if (!in.varInt()) {
    st.Error = "服务器没有回应";
    return;
  }
  auto id = in.varInt();
  if (!id || *id != 0) {
    st.Error = "不是 Minecraft 服务器";
    return;
  }
  auto len = in.varInt();
  // Checked before the cast to size_t, where a negative length would become a huge one.
  if (!len || *len < 1 || *len > kMaxJson) {
    st.Error = "回应格式错误";
    return;
  }
  std::string text;
  if (!in.exactly(static_cast<size_t>(*len), text)) {
    st.Error = "回应不完整";
    return;
  }
  auto doc = nlohmann::json::parse(text, nullptr, false);
  ServerStatus filled = st;
  if (doc.is_discarded() || !readStatus(doc, filled)) {
    st.Error = "回应格式错误";
    return;
  }
  st = std::move(filled);
  st.Online = true;

  int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::string payload;
  // Eight bytes, highest first. The pong's eight bytes are read but not compared with these.
  for (int shift = 56; shift >= 0; shift -= 8)
    payload.push_back(static_cast<char>((nowMs >> shift) & 0xFF));
  auto sent = Clock::now();
  if (conn.writeAll(packet(1, payload))) {
    std::string pong;
    // The && chain keeps the wire order: packet length, id 1, then the payload.
    if (in.varInt() && in.varInt().value_or(-1) == 1 && in.exactly(8, pong))
      st.Ping = sinceMs(sent);
  }
  // Covers both a ping under one millisecond and one that failed, where the time until the failure
  // is reported. The server stays online either way, as its status has already arrived.
  if (st.Ping == 0) st.Ping = std::max<int64_t>(1, sinceMs(sent));
}

ServerStatus PingServer(const Context& parent, const std::string& addr, const PingOptions& opts) {
  ServerStatus st;
  st.CheckedAt = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  // The limit starts before the SRV lookup, so time spent there is taken from what is left for
  // dialling.
  Context ctx = parent.withTimeout(kPingLimit);
  auto [host, port] = resolveServer(ctx, addr, opts);
  // Brackets keep the colons of an IPv6 address apart from the one before the port.
  st.Resolved =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);

  auto conn = platform::TcpConn::dial(ctx, host, port);
  if (!conn) {
    st.Error = conn.error().isTimeout() ? "连接超时" : "无法连接";
    return st;
  }
  exchangeStatus(**conn, host, port, st);
  return st;
}

}  // namespace qv
