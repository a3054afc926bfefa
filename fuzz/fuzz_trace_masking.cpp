// The debug trace's masking: any body, as a request or an answer of the
// paths that mask differently. Deep documents are the point, so scripts/fuzz
// gives this target a larger input cap.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "transport/trace_masking.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  for (std::string_view path : {"/api/v2/users", "/api/v2/rules-configs/k", "/oauth/token"}) {
    (void)transport::MaskBody(body, path);
  }
  return 0;
}
