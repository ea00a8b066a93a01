// A server's answer to the status ping (framing, VarInts, the status JSON and
// its chat text), read from the fuzzer's bytes as if from the socket. The
// result is either online with its facts or offline with a reason.
#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "platform/net.hpp"
#include "servers/chat_text.hpp"
#include "servers/ping.hpp"
#include "servers/protocol.hpp"

using namespace qv;

namespace {

// Swallows what the launcher sends and answers with the input, a few bytes
// at a time so reads that span buffer refills are covered too.
class Replay : public platform::TcpConn {
 public:
  explicit Replay(std::string_view in) : in_(in) {}
  Status writeAll(std::string_view) override { return {}; }
  Result<size_t> read(char* buf, size_t len) override {
    size_t n = std::min({len, in_.size(), size_t{1} + in_.size() % 4093});
    std::memcpy(buf, in_.data(), n);
    in_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view in_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::text(data, size);
  Replay conn(in);
  ServerStatus st;
  exchangeStatus(conn, "example.net", 25565, st);
  FUZZ_CHECK(st.Online == st.Error.empty());
  if (st.Online) {
    FUZZ_CHECK(st.Ping >= 1);
    FUZZ_CHECK(st.Sample.size() <= 12);
    FUZZ_CHECK(st.Favicon.empty() || st.Favicon.starts_with("data:image/png;base64,"));
  }
  nlohmann::ordered_json out = st;
  (void)out.dump();

  // The same bytes as a VarInt stream and as a chat component.
  size_t at = 0;
  auto next = [&]() -> Result<uint8_t> {
    if (at == in.size()) return fail("EOF");
    return static_cast<uint8_t>(in[at++]);
  };
  while (auto v = readVarInt(next)) {
    std::string back;
    writeVarInt(back, *v);
    FUZZ_CHECK(back.size() <= 5);
  }
  auto component = nlohmann::json::parse(in, nullptr, false);
  if (!component.is_discarded()) (void)chatText(component);
  return 0;
}
