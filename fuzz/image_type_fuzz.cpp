// Uploaded pictures told apart by their headers.
#include "fuzz_support.hpp"
#include "media/image_type.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto type = ImageType(fuzz::text(data, size));
  // Unrecognised bytes are a valid outcome, but the refusal must carry a message; a recognised
  // type must be one of these four.
  if (type) {
    FUZZ_CHECK(*type == "image/png" || *type == "image/jpeg" || *type == "image/gif" ||
               *type == "image/webp");
  } else {
    FUZZ_CHECK(!type.error().text().empty());
  }
  return 0;
}
