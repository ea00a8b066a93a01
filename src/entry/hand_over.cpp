/*
 * Carries a later start's command line to the running launcher as a JSON array of texts, and the
 * outcome back as a JSON object. Each encoder has its decoder here, and carryOut performs the
 * launch through the service's own route, returning a Status of the kind encodeAnswer takes.
 */
#include "entry/hand_over.hpp"

#include <nlohmann/json.hpp>

#include "platform/crypto.hpp"
#include "service/app.hpp"

namespace qv::entry {

std::string instanceName(const std::string& dataDir) {
  // The path is hashed as spelled, so both starts must pass the same spelling to get the same
  // name.
  return "D" + crypto::sha256Hex(dataDir).substr(0, 24);
}

std::string encodeArgs(const std::vector<std::string>& args) {
  // Invalid UTF-8 is replaced instead of making dump throw, so such an argument arrives altered.
  return nlohmann::json(args).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::vector<std::string>> decodeArgs(std::string_view message) {
  auto doc = nlohmann::json::parse(message, nullptr, false);
  if (!doc.is_array()) return fail("命令行格式错误");
  std::vector<std::string> out;
  for (const auto& a : doc) {
    if (!a.is_string()) return fail("命令行格式错误");
    out.push_back(a.get<std::string>());
  }
  return out;
}

std::string encodeAnswer(const Status& status) {
  nlohmann::json out = nlohmann::json::object();
  // Success travels as {}, and of a failure just its text is sent.
  if (!status) out["error"] = status.error().text();
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status decodeAnswer(std::string_view answer) {
  auto doc = nlohmann::json::parse(answer, nullptr, false);
  if (!doc.is_object()) return fail("正在运行的启动器的回答无法读取");
  auto error = doc.find("error");
  if (error != doc.end() && error->is_string()) return fail(error->get<std::string>());
  return {};
}

Status carryOut(App& app, const CommandLine& line) {
  if (line.launch.empty()) return {};
  const Handler* launch = app.route("launch");
  if (!launch) return fail("无法启动游戏：找不到启动方法");
  nlohmann::ordered_json params{{"ID", line.launch}, {"Server", line.server}};
  // The service's own context, so the launch runs on its network and caches.
  auto result = (*launch)(app.root(), params.dump());
  if (!result) return fail(result.error().text());
  return {};
}

}  // namespace qv::entry
