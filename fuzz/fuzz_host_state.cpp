// The host's state reader, and the state written back from what it read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "state/state_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto state = cairn_lite::ParseState(text, "cairn.state.json");
  if (!state.ok()) return 0;
  std::string again =
      state->ToJson().dump(2, ' ', false, cairn_lite::Json::error_handler_t::replace);
  auto reread = cairn_lite::ParseState(again, "again");
  if (!reread.ok() || reread->resources.size() != state->resources.size()) __builtin_trap();
  return 0;
}
