// The catalogue's answers (search hits, a project, a project's versions):
// what the decoders keep survives the page's encoding and a second decoding,
// and a file name from the answer is made safe for the disk.
#include <nlohmann/json.hpp>

#include "content/catalogue.hpp"
#include "fuzz_support.hpp"

using namespace qv;
using namespace qv::content;

namespace {

void checkVersion(const MRVersion& v) {
  FUZZ_CHECK(toJSON(versionFromJSON(toJSON(v))) == toJSON(v));
  if (const MRFile* f = v.primaryFile()) {
    (void)f->sha1();
    std::string name = safeName(f->Filename);
    FUZZ_CHECK(!name.empty() && name != "." && name != "..");
    FUZZ_CHECK(name.find('/') == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Parsed as the download client parses an answer, then handed over the way
  // the catalogue does.
  auto doc = nlohmann::json::parse(fuzz::text(data, size), nullptr, false);
  if (doc.is_discarded()) return 0;
  json j(doc);

  SearchResult r = searchResultFromJSON(j);
  FUZZ_CHECK(toJSON(searchResultFromJSON(toJSON(r))) == toJSON(r));
  Project p = projectFromJSON(j);
  FUZZ_CHECK(toJSON(projectFromJSON(toJSON(p))) == toJSON(p));
  checkVersion(versionFromJSON(j));
  if (j.is_array()) {
    for (const auto& v : j) checkVersion(versionFromJSON(json(v)));
  }
  return 0;
}
