/*
 * Converts version documents between JSON text on disk and Version records, and settles which ids
 * and paths are used for them. Loading goes from the id check through a rooted read and a parse to
 * versionFromJSON, where one Decoder remembers the first member of the wrong type and the document
 * is refused at the end; a bad argument entry ends decoding at once. Saving goes the other way
 * under the document's writer lock and then drops the cached summary. The nulls written for some
 * unset parts read back as absent, so they survive a round trip.
 */
#include "gamedata/version.hpp"

#include <fmt/format.h>

#include "core/json_text.hpp"
#include "core/path.hpp"
#include "files/routines.hpp"
#include "gamedata/instances.hpp"
#include "platform/fs.hpp"
#include "platform/rooted_dir.hpp"

namespace qv {

namespace {

// Decodes members onto records, remembering the first member of the wrong
// type so the whole document can be refused with a message that names it.
class Decoder {
 public:
  const std::string& firstBad() const { return bad_; }
  bool failed() const { return !bad_.empty(); }
  // Later problems are ignored, so the message names the first one met in decoding order. Decoding
  // carries on after a flag, which means a record may be half filled until failed() has been
  // checked.
  void flag(const std::string& where) {
    if (bad_.empty()) bad_ = where;
  }

  void str(const json& o, const std::string& where, const char* key, std::string& out) {
    if (!readString(o, key, out)) flag(where + key);
  }
  void i64(const json& o, const std::string& where, const char* key, int64_t& out) {
    // The reader takes a long long, which need not be the same type as int64_t. Starting from
    // `out` keeps the present value when the reader leaves `v` alone.
    long long v = out;
    if (!readInt(o, key, v)) flag(where + key);
    out = v;
  }
  void i32(const json& o, const std::string& where, const char* key, int& out) {
    if (!readInt(o, key, out)) flag(where + key);
  }
  // The member when it is an object; null or absent gives nullptr silently.
  const json* object(const json& o, const std::string& where, const char* key) {
    const json* v = findMember(o, key);
    if (v && !v->is_object()) {
      flag(where + key);
      return nullptr;
    }
    return v;
  }
  const json* array(const json& o, const std::string& where, const char* key) {
    const json* v = findMember(o, key);
    if (v && !v->is_array()) {
      flag(where + key);
      return nullptr;
    }
    return v;
  }

 private:
  std::string bad_;
};

// Prefixes end in a dot so that a key can be appended directly: at("", "libraries", 2) gives
// "libraries[2].", and at of that with "downloads" gives "libraries[2].downloads.", to which str
// adds "sha1" when it flags.
std::string at(const std::string& where, const char* key) { return where + key + "."; }
std::string at(const std::string& where, const char* key, size_t i) {
  return fmt::format("{}{}[{}].", where, key, i);
}

void decodeDownload(Decoder& d, const json& o, const std::string& where, Download& out) {
  d.str(o, where, "path", out.Path);
  d.str(o, where, "sha1", out.SHA1);
  d.i64(o, where, "size", out.Size);
  d.str(o, where, "url", out.URL);
}

// Without a "rules" array `out` stays as it was; with one it is replaced. The owner may be a
// library or an argument, and `where` is the owner's prefix for messages.
void decodeRules(Decoder& d, const json& owner, const std::string& where, std::vector<Rule>& out) {
  const json* list = d.array(owner, where, "rules");
  if (!list) return;
  out.clear();
  for (size_t i = 0; i < list->size(); ++i) {
    const json& item = (*list)[i];
    std::string w = at(where, "rules", i);
    Rule r;
    // A null entry still becomes a default rule, so the list does not turn empty: ruleAllows
    // treats an empty list as permission, but a list in which nothing matches as refusal.
    if (item.is_null()) {
      out.push_back(std::move(r));
      continue;
    }
    if (!item.is_object()) {
      d.flag(fmt::format("{}rules[{}]", where, i));
      continue;
    }
    d.str(item, w, "action", r.Action);
    // Presence is kept apart from content: an empty "os" object sets r.OS with empty fields, and
    // rulesToJSON writes it out again as an empty object.
    if (const json* os = d.object(item, w, "os")) {
      OSRule osr;
      std::string wo = at(w, "os");
      d.str(*os, wo, "name", osr.Name);
      d.str(*os, wo, "arch", osr.Arch);
      d.str(*os, wo, "version", osr.Version);
      r.OS = std::move(osr);
    }
    if (const json* features = d.object(item, w, "features")) {
      for (auto it = features->begin(); it != features->end(); ++it) {
        // A null feature is skipped as if it were not named; another non-boolean value is flagged.
        if (it.value().is_boolean()) {
          r.Features[it.key()] = it.value().get<bool>();
        } else if (!it.value().is_null()) {
          d.flag(w + "features." + it.key());
        }
      }
    }
    out.push_back(std::move(r));
  }
}

// Accepts three shapes and brings them to one: a plain string, an object whose "value" is a
// string, and an object whose "value" is an array of strings. "--demo" gives one value and no
// rules; an object with the value ["a", "b"] gives one Arg with two values that share its rules.
Result<Arg> decodeArg(const json& value) {
  Arg a;
  if (value.is_string()) {
    a.Value.push_back(value.get<std::string>());
    return a;
  }
  if (!value.is_object()) return fail("参数项既不是文本也不是对象");
  // A decoder of its own, with prefixes that start at this argument. The caller puts the position
  // in the list in front of the message.
  Decoder d;
  decodeRules(d, value, "", a.Rules);
  if (d.failed()) return fail(fmt::format("参数项的 \"{}\" 类型不对", d.firstBad()));
  const json* v = findMember(value, "value");
  if (v && v->is_string()) {
    a.Value.push_back(v->get<std::string>());
    return a;
  }
  // Unlike most members, "value" is required here: leaving it out is an error, but an empty array
  // is accepted.
  if (!v || !v->is_array()) return fail("参数项缺少 \"value\" 或类型不对");
  for (const auto& item : *v) {
    if (!item.is_string()) return fail("参数项的 \"value\" 含有非文本");
    a.Value.push_back(item.get<std::string>());
  }
  return a;
}

// The action is written even when empty, while empty OS fields and an empty feature map are left
// out.
json rulesToJSON(const std::vector<Rule>& rules) {
  json list = json::array();
  for (const Rule& r : rules) {
    json o = json::object();
    o["action"] = r.Action;
    if (r.OS) {
      json os = json::object();
      if (!r.OS->Name.empty()) os["name"] = r.OS->Name;
      if (!r.OS->Arch.empty()) os["arch"] = r.OS->Arch;
      if (!r.OS->Version.empty()) os["version"] = r.OS->Version;
      o["os"] = std::move(os);
    }
    if (!r.Features.empty()) {
      json f = json::object();
      for (const auto& [k, v] : r.Features) f[k] = v;
      o["features"] = std::move(f);
    }
    list.push_back(std::move(o));
  }
  return list;
}

// Empty texts, maps and lists and a zero size are left out, but unset downloads and extract are
// written as null. Decoding treats both forms as absent.
json libraryToJSON(const Library& lib) {
  json o = json::object();
  o["name"] = lib.Name;
  if (!lib.URL.empty()) o["url"] = lib.URL;
  if (!lib.SHA1.empty()) o["sha1"] = lib.SHA1;
  if (lib.Size != 0) o["size"] = lib.Size;
  // A downloads object with neither artifact nor classifiers is written as {} rather than null, so
  // that set but empty stays different from unset.
  if (lib.Downloads) {
    json d = json::object();
    if (lib.Downloads->Artifact) d["artifact"] = downloadToJSON(*lib.Downloads->Artifact);
    if (!lib.Downloads->Classifiers.empty()) {
      json c = json::object();
      for (const auto& [k, v] : lib.Downloads->Classifiers) c[k] = downloadToJSON(v);
      d["classifiers"] = std::move(c);
    }
    o["downloads"] = std::move(d);
  } else {
    o["downloads"] = nullptr;
  }
  if (!lib.Natives.empty()) {
    json n = json::object();
    for (const auto& [k, v] : lib.Natives) n[k] = v;
    o["natives"] = std::move(n);
  }
  if (lib.Extract) {
    json e = json::object();
    e["exclude"] = lib.Extract->Exclude;
    o["extract"] = std::move(e);
  } else {
    o["extract"] = nullptr;
  }
  if (!lib.Rules.empty()) o["rules"] = rulesToJSON(lib.Rules);
  return o;
}

// Parts are decoded into locals and then moved into the library, even after a flag. That does no
// harm because versionFromJSON discards the whole Version when its decoder has failed.
void decodeLibrary(Decoder& d, const json& o, const std::string& w, Library& lib) {
  d.str(o, w, "name", lib.Name);
  d.str(o, w, "url", lib.URL);
  d.str(o, w, "sha1", lib.SHA1);
  d.i64(o, w, "size", lib.Size);
  if (const json* dl = d.object(o, w, "downloads")) {
    LibraryDownloads ld;
    std::string wd = at(w, "downloads");
    if (const json* art = d.object(*dl, wd, "artifact")) {
      Download a;
      decodeDownload(d, *art, at(wd, "artifact"), a);
      ld.Artifact = std::move(a);
    }
    if (const json* cls = d.object(*dl, wd, "classifiers")) {
      for (auto it = cls->begin(); it != cls->end(); ++it) {
        // A null classifier is dropped rather than stored as an empty download, so having a key in
        // the map means an object stood there.
        if (it.value().is_null()) continue;
        if (!it.value().is_object()) {
          d.flag(wd + "classifiers." + it.key());
          continue;
        }
        Download c;
        decodeDownload(d, it.value(), wd + "classifiers." + it.key() + ".", c);
        ld.Classifiers[it.key()] = std::move(c);
      }
    }
    lib.Downloads = std::move(ld);
  }
  if (const json* natives = d.object(o, w, "natives")) {
    for (auto it = natives->begin(); it != natives->end(); ++it) {
      if (it.value().is_string()) {
        lib.Natives[it.key()] = it.value().get<std::string>();
      } else if (!it.value().is_null()) {
        d.flag(w + "natives." + it.key());
      }
    }
  }
  if (const json* ex = d.object(o, w, "extract")) {
    // The optional is set whenever "extract" is an object, whatever is in its exclude list.
    ExtractRule er;
    if (!readStrings(*ex, "exclude", er.Exclude)) d.flag(w + "extract.exclude");
    lib.Extract = std::move(er);
  }
  decodeRules(d, o, w, lib.Rules);
}

}  // namespace

// Only the path is optional in the output; sha1, size and url are written even when empty or zero.
json downloadToJSON(const Download& d) {
  json o = json::object();
  if (!d.Path.empty()) o["path"] = d.Path;
  o["sha1"] = d.SHA1;
  o["size"] = d.Size;
  o["url"] = d.URL;
  return o;
}

// Reverses decodeArg in the shortest form it accepts. One value without rules becomes a plain
// string; two values without rules become an object with "rules": null, which decodes to no rules
// again. A single value with rules is written as a one-element array.
json argToJSON(const Arg& a) {
  if (a.Rules.empty() && a.Value.size() == 1) return a.Value.front();
  json o = json::object();
  o["rules"] = a.Rules.empty() ? json(nullptr) : rulesToJSON(a.Rules);
  o["value"] = a.Value;
  return o;
}

// Writes just what Version holds, in the fixed order below, so a key that Version has no member
// for is lost when a document is loaded and saved. stampRecord edits the JSON itself and keeps
// such keys.
json versionToJSON(const Version& v) {
  json o = json::object();
  o["id"] = v.ID;
  if (!v.InheritsFrom.empty()) o["inheritsFrom"] = v.InheritsFrom;
  if (!v.Type.empty()) o["type"] = v.Type;
  if (!v.MainClass.empty()) o["mainClass"] = v.MainClass;
  if (!v.MinecraftArguments.empty()) o["minecraftArguments"] = v.MinecraftArguments;
  // "arguments" is written as an object even when both lists are empty, since having the member at
  // all is part of the record.
  if (v.Arguments) {
    json args = json::object();
    auto list = [](const std::vector<Arg>& in) {
      json out = json::array();
      for (const Arg& a : in) out.push_back(argToJSON(a));
      return out;
    };
    if (!v.Arguments->Game.empty()) args["game"] = list(v.Arguments->Game);
    if (!v.Arguments->JVM.empty()) args["jvm"] = list(v.Arguments->JVM);
    o["arguments"] = std::move(args);
  }
  if (v.AssetIndex) {
    o["assetIndex"] = json{{"id", v.AssetIndex->ID},
                           {"sha1", v.AssetIndex->SHA1},
                           {"size", v.AssetIndex->Size},
                           {"totalSize", v.AssetIndex->TotalSize},
                           {"url", v.AssetIndex->URL}};
  } else {
    // Unset assetIndex, logging and javaVersion are written as null, while the empty texts and
    // lists around them are omitted.
    o["assetIndex"] = nullptr;
  }
  if (!v.Assets.empty()) o["assets"] = v.Assets;
  if (!v.Downloads.empty()) {
    json d = json::object();
    for (const auto& [k, dl] : v.Downloads) d[k] = downloadToJSON(dl);
    o["downloads"] = std::move(d);
  }
  if (!v.Libraries.empty()) {
    json libs = json::array();
    for (const Library& lib : v.Libraries) libs.push_back(libraryToJSON(lib));
    o["libraries"] = std::move(libs);
  }
  if (v.Logging) {
    json lg = json::object();
    if (v.Logging->Client) {
      const LoggingClient& c = *v.Logging->Client;
      lg["client"] = json{{"argument", c.Argument},
                          {"file", json{{"id", c.File.ID},
                                        {"sha1", c.File.SHA1},
                                        {"size", c.File.Size},
                                        {"url", c.File.URL}}}};
    } else {
      lg["client"] = nullptr;
    }
    o["logging"] = std::move(lg);
  } else {
    o["logging"] = nullptr;
  }
  if (v.JavaVersion) {
    o["javaVersion"] = json{{"component", v.JavaVersion->Component},
                            {"majorVersion", v.JavaVersion->MajorVersion}};
  } else {
    o["javaVersion"] = nullptr;
  }
  if (!v.ReleaseTime.empty()) o["releaseTime"] = v.ReleaseTime;
  if (!v.Jar.empty()) o["jar"] = v.Jar;
  if (v.QV) o["quillaven"] = instanceMetaToJSON(*v.QV);
  return o;
}

// Errors come out in two ways. The decoder collects wrong types and is asked once at the end,
// whereas a bad argument entry returns straight away and so is reported even if an earlier member
// was flagged.
Result<Version> versionFromJSON(const json& doc) {
  if (!doc.is_object()) return fail("文档不是 JSON 对象");
  Version v;
  Decoder d;
  const std::string top;
  d.str(doc, top, "id", v.ID);
  d.str(doc, top, "inheritsFrom", v.InheritsFrom);
  d.str(doc, top, "type", v.Type);
  d.str(doc, top, "mainClass", v.MainClass);
  d.str(doc, top, "minecraftArguments", v.MinecraftArguments);
  if (const json* args = d.object(doc, top, "arguments")) {
    ArgumentLists lists;
    // Each key is paired with the list it fills, so game and jvm arguments pass through the same
    // checks. A missing list leaves its target empty.
    for (auto [key, target] : {std::pair{"game", &lists.Game}, std::pair{"jvm", &lists.JVM}}) {
      const json* list = d.array(*args, "arguments.", key);
      if (!list) continue;
      for (size_t i = 0; i < list->size(); ++i) {
        auto arg = decodeArg((*list)[i]);
        if (!arg) {
          // The position goes in front of decodeArg's own message: a fault in the fourth game
          // argument starts with "arguments.game[3]：".
          return fail(
              Error::wrap(fmt::format("arguments.{}[{}]：", key, i), std::move(arg).error()));
        }
        target->push_back(std::move(*arg));
      }
    }
    v.Arguments = std::move(lists);
  }
  if (const json* ai = d.object(doc, top, "assetIndex")) {
    AssetIndexRef a;
    d.str(*ai, "assetIndex.", "id", a.ID);
    d.str(*ai, "assetIndex.", "sha1", a.SHA1);
    d.i64(*ai, "assetIndex.", "size", a.Size);
    d.i64(*ai, "assetIndex.", "totalSize", a.TotalSize);
    d.str(*ai, "assetIndex.", "url", a.URL);
    v.AssetIndex = std::move(a);
  }
  d.str(doc, top, "assets", v.Assets);
  if (const json* dls = d.object(doc, top, "downloads")) {
    for (auto it = dls->begin(); it != dls->end(); ++it) {
      // A null download is left out of the map, while another non-object is flagged and refuses
      // the document.
      if (it.value().is_null()) continue;
      if (!it.value().is_object()) {
        d.flag("downloads." + it.key());
        continue;
      }
      Download dl;
      decodeDownload(d, it.value(), "downloads." + it.key() + ".", dl);
      v.Downloads[it.key()] = std::move(dl);
    }
  }
  if (const json* libs = d.array(doc, top, "libraries")) {
    for (size_t i = 0; i < libs->size(); ++i) {
      const json& item = (*libs)[i];
      Library lib;
      // A null entry is kept as a library with default fields, so places in the list match those
      // in the document. Another non-object is also pushed, but the flag makes that result unused.
      if (item.is_object()) {
        decodeLibrary(d, item, at(top, "libraries", i), lib);
      } else if (!item.is_null()) {
        d.flag(fmt::format("libraries[{}]", i));
      }
      v.Libraries.push_back(std::move(lib));
    }
  }
  if (const json* lg = d.object(doc, top, "logging")) {
    LoggingInfo info;
    // A logging object without a client still sets Logging, with Client unset; versionToJSON
    // writes that back as "client": null.
    if (const json* c = d.object(*lg, "logging.", "client")) {
      LoggingClient client;
      d.str(*c, "logging.client.", "argument", client.Argument);
      if (const json* f = d.object(*c, "logging.client.", "file")) {
        const std::string wf = "logging.client.file.";
        d.str(*f, wf, "id", client.File.ID);
        d.str(*f, wf, "sha1", client.File.SHA1);
        d.i64(*f, wf, "size", client.File.Size);
        d.str(*f, wf, "url", client.File.URL);
      }
      info.Client = std::move(client);
    }
    v.Logging = std::move(info);
  }
  if (const json* jv = d.object(doc, top, "javaVersion")) {
    JavaRequirement j;
    d.str(*jv, "javaVersion.", "component", j.Component);
    d.i32(*jv, "javaVersion.", "majorVersion", j.MajorVersion);
    v.JavaVersion = std::move(j);
  }
  d.str(doc, top, "releaseTime", v.ReleaseTime);
  d.str(doc, top, "jar", v.Jar);
  // QV stays unset when there is no record, which differs from a record with default values. A
  // record that cannot be decoded refuses the whole document, not just itself.
  if (const json* qv = findMember(doc, "quillaven")) {
    InstanceMeta meta;
    if (!instanceMetaFromJSON(*qv, meta)) d.flag("quillaven");
    v.QV = std::move(meta);
  }
  // This check must follow the last use of the decoder, as a flag raised after it would go
  // unnoticed.
  if (d.failed()) return fail(fmt::format("\"{}\" 的类型不对", d.firstBad()));
  return v;
}

// The id is used both as a folder name and as a file name, so it must stay a single path
// component. Both slashes are refused on every platform, and a NUL because it would end the path
// early in system calls that take C strings.
bool validVersionID(const std::string& id) {
  if (id.empty() || id == "." || id == "..") return false;
  for (char c : id) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

// The full path, which LoadVersion and rewriteRecord put in their error messages. The reads and
// writes below go through versionJSONRel and a RootedDir instead.
std::string VersionJSON(const std::string& gameDir, const std::string& id) {
  return path::join(path::join(path::join(gameDir, "versions"), id), id + ".json");
}

// Relative to the game folder, for use with a RootedDir: "a" gives "versions/a/a.json". The id is
// joined in as it stands, so callers check it with validVersionID first.
std::string versionJSONRel(const std::string& id) { return "versions/" + id + "/" + id + ".json"; }

// A bad id gives a not-found error here and in LoadVersion, but a plain failure in the functions
// that write. The game folder is opened and not created, so a missing one is an error.
Result<std::string> readVersionText(const std::string& gameDir, const std::string& id) {
  if (!validVersionID(id)) return fail(Error::notFound(fmt::format("非法版本名 {}", id)));
  fs::RootedDir game = QV_TRY(fs::RootedDir::open(gameDir));
  return game.readFile(versionJSONRel(id), kVersionDocumentCap);
}

// Creates the game folder and the version's own folder when needed, since the file write needs its
// parent. It takes no writer lock: SaveVersion and rewriteRecord hold it around the call, and a
// new caller that shares documents with them must do the same.
Status writeVersionText(const std::string& gameDir, const std::string& id, std::string_view text) {
  if (!validVersionID(id)) return fail(fmt::format("非法版本名 {}", id));
  fs::RootedDir game = QV_TRY(fs::RootedDir::openOrCreate(gameDir));
  QV_TRY_STATUS(game.makeDirs("versions/" + id));
  return game.writeFile(versionJSONRel(id), text);
}

// Tells just that the file is there; LoadVersion may still refuse its content. A bad id or a game
// folder that cannot be opened gives false.
bool hasVersionJSON(const std::string& gameDir, const std::string& id) {
  if (!validVersionID(id)) return false;
  auto game = fs::RootedDir::open(gameDir);
  return game && game->isFile(versionJSONRel(id));
}

Result<Version> LoadVersion(const std::string& gameDir, const std::string& id) {
  if (!validVersionID(id)) return fail(Error::notFound(fmt::format("非法版本名 {}", id)));
  std::string file = VersionJSON(gameDir, id);
  std::string text = QV_TRY(readVersionText(gameDir, id));
  json doc = parseJSON(text);
  if (doc.is_discarded()) return fail(fmt::format("版本文件 {} 不是有效的 JSON", file));
  auto v = versionFromJSON(doc);
  if (!v)
    return fail(Error::wrap(fmt::format("版本文件 {} 格式错误：", file), std::move(v).error()));
  // A missing id is filled in from the folder name, but one that the document states is kept even
  // when it differs. SaveVersion chooses its folder by this field, not by the id that was loaded.
  if (v->ID.empty()) v->ID = id;
  return v;
}

Status SaveVersion(const Context& ctx, const std::string& gameDir, const Version& v) {
  if (!validVersionID(v.ID)) return fail(fmt::format("非法版本名 {}", v.ID));
  InstanceSummaries* summaries = ctx.find<InstanceSummaries>();
  std::unique_lock<std::mutex> writer;
  // Nothing is read here, but the lock still matters: without it this write could land between
  // another writer's read and write and be overwritten by the older content.
  if (summaries) writer = summaries->lockWriter(gameDir, v.ID);
  Status written = writeVersionText(gameDir, v.ID, encodeJSON(versionToJSON(v), 2));
  // The summary is dropped even when the write failed, which costs at most one rebuild.
  ForgetInfo(ctx, gameDir, v.ID);
  return written;
}

}  // namespace qv
