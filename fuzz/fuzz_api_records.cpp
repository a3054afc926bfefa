// The Management API's record decoders: any answer body, read into each
// record type the resources use.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "management/client.h"
#include "management/client_grant.h"
#include "management/resource_server.h"
#include "management/rule.h"
#include "management/rule_config.h"
#include "management/wire.h"

namespace {

// The record is new for each call, so nothing decoded earlier can influence the result. A decoding
// error is an acceptable outcome and is dropped.
template <class T>
void DecodeAs(std::string_view text) {
  T record;
  (void)management::wire::Decode(text, record);
}

}  // namespace

// Every type gets the same bytes, whatever the earlier ones made of them. The view borrows the
// fuzzer's buffer, which has no terminating zero.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  DecodeAs<management::Client>(text);
  DecodeAs<management::ClientList>(text);
  DecodeAs<management::ClientGrant>(text);
  DecodeAs<management::ClientGrantList>(text);
  DecodeAs<management::ResourceServer>(text);
  DecodeAs<management::Rule>(text);
  DecodeAs<management::RuleList>(text);
  DecodeAs<management::RuleConfig>(text);
  return 0;
}
