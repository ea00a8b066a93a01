// The launcher's command line, arguments cut at NUL bytes. What it accepts
// follows its own rules (a server only with a launch, and a well-formed
// one), and the record written back as options reads as the same record.
#include "entry/command_line.hpp"
#include "fuzz_support.hpp"

using namespace qv;

namespace {

std::vector<std::string> written(const entry::CommandLine& c) {
  std::vector<std::string> out;
  if (c.headless) out.push_back("--headless");
  if (c.version) out.push_back("--version");
  if (c.help) out.push_back("--help");
  // The inline form, so a value that starts with "--" is still a value.
  if (!c.launch.empty()) out.push_back("--launch=" + c.launch);
  if (!c.server.empty()) out.push_back("--server=" + c.server);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  auto parsed = entry::parseCommandLine(fuzz::cutAt(fuzz::text(data, size), '\0', 16));
  if (!parsed) {
    FUZZ_CHECK(!parsed.error().text().empty());
    return 0;
  }
  const entry::CommandLine& c = *parsed;
  FUZZ_CHECK(c.server.empty() || !c.launch.empty());
  for (char ch : c.server) {
    FUZZ_CHECK(static_cast<unsigned char>(ch) > ' ' && ch != '/' && ch != '\\' && ch != 0x7f);
  }
  auto again = entry::parseCommandLine(written(c));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->headless == c.headless && again->version == c.version &&
             again->help == c.help && again->launch == c.launch && again->server == c.server);
  return 0;
}
