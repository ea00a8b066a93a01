/*
 * Tests the server ping from its smallest parts upwards: the VarInt and packet encoding, the
 * flattening of chat components into text with § codes, address and SRV resolution, and finally
 * whole pings. The whole pings run against a Node status server for the good case and against
 * RawTcpServer for faults, silence and early closes. The same writeVarInt and packet helpers that
 * are checked first then build the canned answers, so a failure there can make later tests fail
 * too.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "servers/chat_text.hpp"
#include "servers/loopback_fakes.hpp"
#include "servers/ping.hpp"
#include "servers/protocol.hpp"
#include "support/node_peer.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Takes ints so that values above 0x7F can be written without a cast each; zero bytes are kept
// because the string is built byte by byte.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

TEST(VarInt, WireValues) {
  // Seven bits go into each byte, lowest first, with the top bit set while more follow. For 300
  // the low seven bits are 0x2C, sent as 0xAC, and the remaining 2 follows. Negative numbers go
  // out as their 32-bit pattern, so -1 takes five bytes, the last holding only the top four bits.
  const std::pair<int32_t, std::string> cases[] = {
      {0, bytes({0x00})},
      {1, bytes({0x01})},
      {127, bytes({0x7F})},
      {128, bytes({0x80, 0x01})},
      {300, bytes({0xAC, 0x02})},
      {2147483647, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x07})},
      {-1, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
  };
  for (const auto& [value, wire] : cases) {
    std::string out;
    writeVarInt(out, value);
    EXPECT_EQ(out, wire) << value;
    size_t i = 0;
    auto back = readVarInt([&]() -> Result<uint8_t> { return static_cast<uint8_t>(wire[i++]); });
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, value);
  }
  // This source sets the continuation bit on every byte, so the reader has to stop by its own
  // limit.
  auto tooLong = readVarInt([]() -> Result<uint8_t> { return uint8_t{0x80}; });
  EXPECT_EQ(tooLong.error().text(), "varint too long");
  // The leading length counts the id as well as the payload: one byte plus two makes 3.
  EXPECT_EQ(packet(1, "ab"), bytes({0x03, 0x01, 'a', 'b'}));
}

TEST(ChatText, Components) {
  // A styled component writes its codes, its text, its children and then a reset. In the first
  // case B closes with its own §r and A with another, hence two at the end. An unknown colour adds
  // neither code nor reset, and bare numbers and booleans add no text.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"text":"A","color":"gold","bold":true,"extra":[{"text":"B","color":"#FF0000"}]})",
       "§6§lA§#FF0000B§r§r"},
      {R"("§aLegacy §lText")", "§aLegacy §lText"},
      {R"({"text":"x","color":"nope"})", "x"},
      {R"({"translate":"menu.key","italic":true,"underlined":true,"strikethrough":true})",
       "§o§n§mmenu.key§r"},
      {R"(["a",{"text":"b","color":"aqua"},3,true])", "a§bb§r"},
      {R"({"text":"","extra":["one",{"text":"two"}]})", "onetwo"},
      {R"(42)", ""},
  };
  for (auto [json, want] : cases) EXPECT_EQ(chatText(nlohmann::json::parse(json)), want) << json;
  // Deep nesting and long text stop at their caps.
  std::string deep = "\"x\"";
  for (int i = 0; i < 40; ++i) deep = "[" + deep + "]";
  EXPECT_EQ(chatText(nlohmann::json::parse(deep)), "");
  nlohmann::json many = nlohmann::json::array();
  // 10,000 characters go in, and fewer than 4,300 may come out.
  for (int i = 0; i < 100; ++i) many.push_back(std::string(100, 'z'));
  EXPECT_LT(chatText(many).size(), 4300u);
}

TEST(ResolveServer, PortsAddressesAndSrv) {
  auto ctx = Context::background();
  // Covers the forms that need no SRV answer: an explicit port is kept, an unreadable one becomes
  // 0, and an IP address without a port gets 25565. The colons of a bare IPv6 address are not
  // taken for a port separator.
  EXPECT_EQ(resolveServer(ctx, "mc.host:25570"),
            (std::pair<std::string, uint16_t>{"mc.host", 25570}));
  EXPECT_EQ(resolveServer(ctx, "mc.host:x"), (std::pair<std::string, uint16_t>{"mc.host", 0}));
  EXPECT_EQ(resolveServer(ctx, "::1"), (std::pair<std::string, uint16_t>{"::1", 25565}));
  EXPECT_EQ(resolveServer(ctx, "[::1]:25570"), (std::pair<std::string, uint16_t>{"::1", 25570}));
  EXPECT_EQ(resolveServer(ctx, "10.1.2.3"), (std::pair<std::string, uint16_t>{"10.1.2.3", 25565}));
  auto v6 = PingServer(ctx, "::1");
  EXPECT_EQ(v6.Resolved, "[::1]:25565");

#ifdef _WIN32
  GTEST_SKIP() << "Windows asks a DNS server of its caller's choosing on port 53 only, and the "
                  "fake DNS answers on a free loopback port";
#endif
  testing::FakeDns dns("target.example.", 25566);
  EXPECT_EQ(resolveServer(ctx, "play.example", {dns.address()}),
            (std::pair<std::string, uint16_t>{"target.example", 25566}));
  // The lookup puts the service and protocol labels before the host the user typed.
  EXPECT_EQ(dns.lastQuestion(), "_minecraft._tcp.play.example");
  // The SRV target is dialled and shown.
  testing::FakeDns local("localhost.", 25566);
  // Only the resolved address is checked, so the result does not depend on what listens on port
  // 25566.
  auto st = PingServer(ctx, "play.example", {local.address()});
  EXPECT_EQ(st.Resolved, "localhost:25566");
}

// A real server of the game's protocol answers; every field arrives.
TEST(PingServer, AgainstMinecraftProtocolServer) {
  QV_REQUIRE_NODE_PEERS();
  auto proc =
      platform::Process::start({testing::nodeProgram(), {testing::nodeScript("status_server.js")}});
  ASSERT_TRUE(proc) << proc.error().text();
  std::string line;
  char c;
  // The script prints its port as its first line. Waiting for the newline also means that the ping
  // starts only after the script has announced itself.
  while (line.find('\n') == std::string::npos) {
    auto n = (*proc)->read(platform::Stream::Out, &c, 1);
    ASSERT_TRUE(n && *n == 1) << "status server ended early";
    line.push_back(c);
  }
  std::string addr = "127.0.0.1:" + line.substr(0, line.find('\n'));
  auto st = PingServer(Context::background(), addr);
  (*proc)->kill();
  (void)(*proc)->wait();

  EXPECT_TRUE(st.Online) << st.Error;
  EXPECT_EQ(st.Error, "");
  EXPECT_EQ(st.MOTD, "§6§lA§#FF0000B§r§r");
  EXPECT_EQ(st.Version, "1.20.4");
  EXPECT_EQ(st.Protocol, 765);
  EXPECT_EQ(st.Players, 13);
  EXPECT_EQ(st.Max, 100);
  std::vector<std::string> sample;
  // The expected sample leaves out player2 and holds at most 12 names: player1, then player3 to
  // player13, which is exactly 12.
  for (int i = 1; i <= 13 && sample.size() < 12; ++i) {
    if (i != 2) sample.push_back("player" + std::to_string(i));
  }
  EXPECT_EQ(st.Sample, sample);
  EXPECT_TRUE(st.Favicon.starts_with("data:image/png;base64,iVBOR"));
  EXPECT_GE(st.Ping, 1);
  EXPECT_EQ(st.Resolved, addr);
  EXPECT_NEAR(st.CheckedAt, std::time(nullptr), 10);
}

// Wraps JSON as a status reply: packet id 0, then the text's byte length as a VarInt, then the
// text. For "{oops" the length is 5, and packet counts 7 bytes in all with the id.
std::string statusAnswer(const std::string& json) {
  std::string payload;
  writeVarInt(payload, static_cast<int32_t>(json.size()));
  return packet(0, payload + json);
}

TEST(PingServer, FaultsBecomeShortReasons) {
  struct Case {
    const char* what;
    std::string answer;
    bool close;
    const char* error;
  };
  // With its 22-character prefix this comes to 204,822 characters. The status around it must still
  // be accepted, with just the icon dropped.
  std::string longFavicon = "data:image/png;base64," + std::string(204800, 'A');
  // Each answer breaks one layer: the framing, the packet id, the JSON length, then the JSON
  // itself. The oversized length 81 80 80 01 decodes to 1 + 2^21 = 2,097,153, and the short one
  // announces 16 bytes but sends two.
  const Case cases[] = {
      {"closed at once", "", true, "服务器没有回应"},
      {"garbage varint", bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), true, "服务器没有回应"},
      {"another packet id", packet(5, "x"), true, "不是 Minecraft 服务器"},
      {"oversized length", packet(0, bytes({0x81, 0x80, 0x80, 0x01})), true, "回应格式错误"},
      {"zero length", packet(0, bytes({0x00})), true, "回应格式错误"},
      {"short json", packet(0, bytes({0x10}) + "{}"), true, "回应不完整"},
      {"not a status", statusAnswer("[1,2,3]"), true, "回应格式错误"},
      {"wrong member type", statusAnswer(R"({"players":{"max":"many"}})"), true, "回应格式错误"},
      {"no json", statusAnswer("{oops"), true, "回应格式错误"},
  };
  for (const auto& c : cases) {
    testing::RawTcpServer server(c.answer, c.close);
    auto st = PingServer(Context::background(), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_FALSE(st.Online) << c.what;
    EXPECT_EQ(st.Error, c.error) << c.what;
  }

  // A good status that closes before the pong: online, with the time to the failure.
  testing::RawTcpServer closing(statusAnswer(R"({"description":"hi","favicon":")" + longFavicon +
                                             R"(","players":{"max":5,"online":1}})"),
                                true);
  auto st = PingServer(Context::background(), "127.0.0.1:" + std::to_string(closing.port()));
  EXPECT_TRUE(st.Online);
  EXPECT_EQ(st.MOTD, "hi");
  EXPECT_EQ(st.Favicon, "");  // too long
  EXPECT_GE(st.Ping, 1);

  // Nobody listening.
  uint16_t freePort;
  {
    // The server lives only long enough to obtain a port number; leaving the block closes its
    // socket, so the connection below has no listener.
    testing::RawTcpServer gone("", true);
    freePort = gone.port();
  }
  EXPECT_EQ(PingServer(Context::background(), "127.0.0.1:" + std::to_string(freePort)).Error,
            "无法连接");
}

TEST(PingServer, SilentServerGivesUpAfterFiveSeconds) {
  // With an empty answer and closeAfter false the connection opens and stays open without a byte,
  // so only the ping's own time limit can end it.
  testing::RawTcpServer silent("", false);
  auto start = std::chrono::steady_clock::now();
  auto st = PingServer(Context::background(), "127.0.0.1:" + std::to_string(silent.port()));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(st.Error, "服务器没有回应");
  // The lower bound sits slightly under five seconds to allow for timer rounding, and the upper
  // one leaves room for a slow machine.
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 8s);
}

}  // namespace
}  // namespace qv
