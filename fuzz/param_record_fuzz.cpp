// A method's parameter record decoded from the page's bytes: what decodes is
// a record whose instance names an existing instance folder and whose names
// are single entries of their folder; nothing else decodes at all.
#include "core/param_record.hpp"
#include "core/path.hpp"
#include "fuzz_support.hpp"
#include "gamedata/instance_ref.hpp"
#include "platform/fs.hpp"

using namespace qv;

namespace {

struct Record {
  InstanceRef Instance;
  std::optional<InstanceRef> Other;
  SaveName Folder;
  std::optional<FileName> File;
  std::string Name;
  bool On = false;
  long long N = 0;
  std::vector<std::string> Files;
  static auto fields() {
    return std::tuple{field("Instance", &Record::Instance),
                      field("Other", &Record::Other),
                      field("Folder", &Record::Folder),
                      field("File", &Record::File),
                      field("Name", &Record::Name),
                      field("On", &Record::On),
                      field("N", &Record::N),
                      field("Files", &Record::Files)};
  }
};

const Config& settings() {
  static const Config cfg = [] {
    Config c;
    c.GameDir = path::join(fuzz::scratchDir(), "game");
    c.Isolation = false;
    for (const char* id : {"inst", "a b", "..x"}) {
      (void)fs::makeDirs(path::join(c.GameDir, std::string("versions/") + id));
    }
    (void)fs::writeFileAtomic(path::join(c.GameDir, "versions/file"), "not a folder");
    return c;
  }();
  return cfg;
}

void checkInstanceRef(const Config& cfg, const InstanceRef& ref) {
  FUZZ_CHECK(isSingleName(ref.ID));
  FUZZ_CHECK(fs::isDir(path::join(cfg.GameDir, "versions/" + ref.ID)));
  FUZZ_CHECK(ref.RunDir == cfg.GameDir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Config& cfg = settings();
  std::string_view body = fuzz::text(data, size);
  auto r = decodeParams<Record>(body, cfg);
  if (!Params::parse(body)) FUZZ_CHECK(!r && r.error().text() == "请求格式错误");
  if (!r) {
    FUZZ_CHECK(!r.error().text().empty());
    return 0;
  }
  checkInstanceRef(cfg, r->Instance);
  if (r->Other) checkInstanceRef(cfg, *r->Other);
  FUZZ_CHECK(isSingleName(r->Folder.str()));
  if (r->File) FUZZ_CHECK(isSingleName(r->File->str()));
  // Joined to its folder, a single name stays one entry directly inside it.
  FUZZ_CHECK(path::parentOf(path::clean(path::join("/saves", r->Folder.str()))) == "/saves");
  return 0;
}
