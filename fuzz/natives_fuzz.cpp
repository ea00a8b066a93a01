// Native library jars: whatever the archive holds, unpacking writes only
// plain files directly inside the target folder.
#include <filesystem>
#include <fstream>

#include "fuzz_support.hpp"
#include "install/natives.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace stdfs = std::filesystem;
  const stdfs::path dir = fuzz::scratchDir();
  std::error_code ec;
  // The scratch folder is shared by all runs, so files left by the previous input would be checked
  // as this one's.
  stdfs::remove_all(dir / "natives", ec);
  {
    // The inner scope closes the stream, so the whole jar is on disk before it is opened.
    std::ofstream out(dir / "lib.jar", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  FUZZ_CHECK(extractNatives({NativeLib{(dir / "lib.jar").string(), {"META-INF/", "x/"}}},
                            (dir / "natives").string()));
  // An entry that climbed one level out of the target would show up here.
  for (const auto& e : stdfs::directory_iterator(dir))
    FUZZ_CHECK(e.path().filename() == "lib.jar" || e.path().filename() == "natives");
  for (const auto& e : stdfs::directory_iterator(dir / "natives")) FUZZ_CHECK(e.is_regular_file());
  return 0;
}
