// The parameters of an RPC call, read the way every method reads them: a
// body that is no JSON object is refused, and a field of the wrong type is
// an error of its own, never a value.
#include "core/json_text.hpp"
#include "core/params.hpp"
#include "fuzz_support.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = fuzz::text(data, size);
  auto p = Params::parse(body);
  FUZZ_CHECK(p.has_value() == parseJSON(body).is_object());
  if (!p) {
    FUZZ_CHECK(p.error().text() == "请求格式错误");
    return 0;
  }
  for (const char* field : {"ID", "name", "Instance", "Refresh", "Width", "IDs"}) {
    auto t = p->text(field);
    auto f = p->flag(field);
    auto i = p->integer(field);
    auto l = p->texts(field);
    // A member has one type: at most one of the readers takes it, and an
    // absent member is taken by all four as its zero value.
    int taken = t.has_value() + f.has_value() + i.has_value() + l.has_value();
    FUZZ_CHECK(taken == 4 || taken <= 1);
    if (taken == 4) FUZZ_CHECK(t->empty() && !*f && *i == 0 && l->empty());
  }
  return 0;
}
