/*
 * Follows the app's events on a detached thread and prints them, game log lines to standard output
 * and stages, errors and crash titles to standard error. The subscription is made on the caller's
 * thread, so it is in place before printGameLogs returns.
 */
#include "entry/game_log_printer.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "service/app.hpp"

namespace qv::entry {

namespace {

void print(const nlohmann::json& event) {
  const auto& type = event.value("type", std::string());
  // The event is const, so the key must exist before it is indexed; the result is a temporary the
  // reference keeps alive.
  const auto& data = event.contains("data") ? event["data"] : nlohmann::json();
  if (type == "logs" && data.is_array()) {
    for (const auto& line : data)
      if (line.is_string()) fmt::print("{}\n", line.get<std::string>());
    // Output to a pipe or file is block-buffered, so without this lines would lag behind the game.
    std::fflush(stdout);
  } else if (type == "stage" && data.is_string()) {
    fmt::print(stderr, "Quillaven 雀岚启动器: {}\n", data.get<std::string>());
  } else if (type == "task" && data.is_object() && data.value("state", "") == "error") {
    fmt::print(stderr, "Quillaven 雀岚启动器: {}\n", data.value("error", std::string()));
  } else if (type == "exit" && data.is_object()) {
    // The diagnosis of a crash, as the page would show it.
    std::string title = data.contains("diagnosis") && data["diagnosis"].is_object()
                            ? data["diagnosis"].value("title", std::string())
                            : std::string();
    if (!title.empty()) fmt::print(stderr, "Quillaven 雀岚启动器: {}\n", title);
  }
}

}  // namespace

void printGameLogs(App& app) {
  auto queue = app.subscribe();
  // Ends with the process, as the launcher's other workers do.
  std::thread([queue] {
    while (!queue->closed()) {
      for (const auto& text : queue->takeAll(std::chrono::seconds(1))) {
        // Parsing without exceptions turns bad text into a discarded value, which the object check
        // drops.
        auto event = nlohmann::json::parse(*text, nullptr, false);
        if (event.is_object()) print(event);
      }
    }
  }).detach();
}

}  // namespace qv::entry
