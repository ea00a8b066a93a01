#pragma once
// Version documents in the official launcher's format: the records, and
// reading and writing them under versions/<id>/<id>.json in the game folder.
// A document re-written by SaveVersion holds only the fields below; keys this
// launcher does not know are dropped.

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "gamedata/instance_meta.hpp"

namespace qv {

struct Download {
  std::string Path;  // relative to the libraries folder; libraries only
  std::string SHA1;
  int64_t Size = 0;
  std::string URL;
  bool operator==(const Download&) const = default;
};

struct OSRule {
  std::string Name;
  std::string Arch;
  std::string Version;  // carried along, never evaluated
  bool operator==(const OSRule&) const = default;
};

struct Rule {
  std::string Action;  // "allow" or "disallow"
  std::optional<OSRule> OS;
  std::map<std::string, bool> Features;
  bool operator==(const Rule&) const = default;
};

// One command-line argument entry: a plain string in JSON when it has no rules
// and one value, else {"rules": ..., "value": [...]}.
struct Arg {
  std::vector<Rule> Rules;
  std::vector<std::string> Value;
  bool operator==(const Arg&) const = default;
};

struct ArgumentLists {
  std::vector<Arg> Game;
  std::vector<Arg> JVM;
  bool operator==(const ArgumentLists&) const = default;
};

struct AssetIndexRef {
  std::string ID;
  std::string SHA1;
  int64_t Size = 0;
  int64_t TotalSize = 0;
  std::string URL;
  bool operator==(const AssetIndexRef&) const = default;
};

struct LibraryDownloads {
  std::optional<Download> Artifact;
  std::map<std::string, Download> Classifiers;
  bool operator==(const LibraryDownloads&) const = default;
};

struct ExtractRule {
  std::vector<std::string> Exclude;  // path prefixes inside the jar
  bool operator==(const ExtractRule&) const = default;
};

struct Library {
  std::string Name;  // group:artifact:version[:classifier][@ext]
  std::string URL;   // base URL of a Maven repository
  std::string SHA1;
  int64_t Size = 0;
  std::optional<LibraryDownloads> Downloads;
  std::map<std::string, std::string> Natives;  // OS name -> classifier, may hold ${arch}
  std::optional<ExtractRule> Extract;
  std::vector<Rule> Rules;
  bool operator==(const Library&) const = default;
};

struct LoggingFile {
  std::string ID;
  std::string SHA1;
  int64_t Size = 0;
  std::string URL;
  bool operator==(const LoggingFile&) const = default;
};

struct LoggingClient {
  std::string Argument;  // holds the placeholder for the configuration path
  LoggingFile File;
  bool operator==(const LoggingClient&) const = default;
};

struct LoggingInfo {
  std::optional<LoggingClient> Client;
  bool operator==(const LoggingInfo&) const = default;
};

struct JavaRequirement {
  std::string Component;  // runtime component name
  int MajorVersion = 0;
  bool operator==(const JavaRequirement&) const = default;
};

struct Version {
  std::string ID;
  std::string InheritsFrom;
  std::string Type;
  std::string MainClass;
  std::string MinecraftArguments;
  std::optional<ArgumentLists> Arguments;
  std::optional<AssetIndexRef> AssetIndex;
  std::string Assets;
  std::map<std::string, Download> Downloads;
  std::vector<Library> Libraries;
  std::optional<LoggingInfo> Logging;
  std::optional<JavaRequirement> JavaVersion;
  std::string ReleaseTime;
  std::string Jar;
  std::optional<InstanceMeta> QV;
  bool operator==(const Version&) const = default;
};

// JSON form. Decoding matches keys ignoring letter case and treats null as
// absent; it fails on the first value of the wrong type (naming its key) and
// on an argument entry that is neither a string nor a valid object.
nlohmann::ordered_json versionToJSON(const Version& v);
Result<Version> versionFromJSON(const nlohmann::ordered_json& doc);
nlohmann::ordered_json argToJSON(const Arg& a);
nlohmann::ordered_json downloadToJSON(const Download& d);

// True for an id that can name a folder under versions: one path component,
// not "." or "..", no separators of any system.
bool validVersionID(const std::string& id);

// <game>/versions/<id>/<id>.json
std::string VersionJSON(const std::string& gameDir, const std::string& id);
// The same below the game folder: "versions/<id>/<id>.json".
std::string versionJSONRel(const std::string& id);
// The document's bytes, read inside the game folder: a document (or a folder
// on its way) that is a link leading out of it is refused, and only a regular
// file within the version document cap is read.
Result<std::string> readVersionText(const std::string& gameDir, const std::string& id);
// Writes the document's bytes inside the game folder, creating its folder; a
// link in the document's place is replaced, never written through.
Status writeVersionText(const std::string& gameDir, const std::string& id, std::string_view text);
// Whether the document exists as a regular file inside the game folder.
bool hasVersionJSON(const std::string& gameDir, const std::string& id);
// The decoded document; an empty "id" becomes the id asked for.
Result<Version> LoadVersion(const std::string& gameDir, const std::string& id);
// Writes the document to the path of its own ID and drops the cached summary
// of that instance, whether the write succeeded or not; under the instance's
// writer lock of the InstanceSummaries handed down with the context.
Status SaveVersion(const Context& ctx, const std::string& gameDir, const Version& v);

}  // namespace qv
