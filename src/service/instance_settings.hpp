#pragma once
// An instance's own settings as the page changes and sees them: the checks a
// change must pass before anything is written, and the effective values the
// state snapshot shows.

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "core/error.hpp"
#include "core/param_record.hpp"
#include "gamedata/config.hpp"
#include "gamedata/instance_meta.hpp"
#include "gamedata/instance_ref.hpp"
#include "launch/wrapper.hpp"

namespace qv {

struct InstanceSettingsParams {
  InstanceRef Instance;
  Change<std::string> JavaPath;
  Change<long long> Java;  // the required major, kept under the record's "java"
  Change<long long> MemoryMB;
  Change<std::string> JvmArgs;
  Change<TextMap> env;
  Change<std::vector<std::string>> wrapper;
  Change<long long> Width;
  Change<long long> Height;
  static auto fields() {
    using P = InstanceSettingsParams;
    return std::tuple{field("Instance", &P::Instance), field("javaPath", &P::JavaPath),
                      field("java", &P::Java),         field("memoryMB", &P::MemoryMB),
                      field("jvmArgs", &P::JvmArgs),   field("env", &P::env),
                      field("wrapper", &P::wrapper),   field("width", &P::Width),
                      field("height", &P::Height)};
  }
};

// What a change is checked against.
struct SettingsChecks {
  // Whether a typed path names a usable Java (probed as discovery does).
  std::function<bool(const std::string& typed)> isJava;
  int64_t machineMemoryMB = 0;  // 0: unknown, no upper bound
};

// The record with the change applied, or the first value's clear refusal;
// every value is checked before any is taken. An empty Java path, 0 for
// memory and Java, and an empty wrapper or environment follow the global
// setting, as null does; empty JVM arguments are the instance's own (none).
Result<InstanceMeta> changedSettings(InstanceMeta meta, const InstanceSettingsParams& change,
                                     const SettingsChecks& checks);

// The values a launch of the instance would use, with "own" listing the keys
// the instance sets itself and "gameMode" whether gamemoderun goes in front.
nlohmann::ordered_json settingsView(const Config& global, const InstanceMeta& meta,
                                    const ProgramFinder& find);

}  // namespace qv
