// The parameter record of an RPC call, read the way every method reads it.
#include "core/params.hpp"
#include "fuzz_support.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Params p = Params::parse(fuzz::text(data, size));
  for (const char* field : {"ID", "name", "Instance", "Refresh", "Width", "IDs"}) {
    (void)p.str(field);
    (void)p.boolean(field);
    (void)p.integer(field);
    (void)p.strings(field);
  }
  if (!p.valid()) FUZZ_CHECK(p.str("ID").empty() && p.integer("ID") == 0);
  return 0;
}
