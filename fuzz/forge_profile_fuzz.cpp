// Forge and NeoForge install profiles, and the processor arguments built from
// them: every library and output path stays in its folder.
#include <zip.h>

#include "core/path.hpp"
#include "fuzz_support.hpp"
#include "loaders/forge_profile.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto profile = parseForgeProfile(fuzz::text(data, size));
  if (!profile) return 0;
  (void)profile->legacy();

  // An empty installer: entries the data names are simply missing.
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, nullptr);
  zip_t* installer = zip_open_from_source(src, ZIP_CREATE, nullptr);
  FUZZ_CHECK(installer);
  const std::string libraries = "/game/libraries", temp = "/game/.quillaven-tmp/forge";
  ProcessorArgs args(libraries, temp);
  if (args.build({{"SIDE", "client"}, {"MINECRAFT_JAR", "/game/versions/1.20.1/1.20.1.jar"}},
                 *profile, installer)) {
    for (const auto& proc : profile->Processors) {
      if (auto jar = args.libraryPath(proc.Jar)) FUZZ_CHECK(fuzz::strictlyInside(libraries, *jar));
      for (const auto& a : proc.args) (void)args.arg(a);
      for (const auto& [file, sha] : proc.outputs) {
        if (auto out = args.outputPath(file)) {
          std::string p = path::clean(*out);
          FUZZ_CHECK(fuzz::strictlyInside(libraries, p) || fuzz::strictlyInside(temp, p));
        }
        (void)args.arg(sha);
      }
    }
  }
  zip_discard(installer);
  return 0;
}
