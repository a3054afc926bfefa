// `${TYPE.NAME.ATTR}` references inside any JSON value, against a resource
// whose values are partly unknown.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/references.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto body = cairn_lite::ParseMessage(text);
  if (!body.ok()) return 0;
  (void)cairn_lite::ReferencedAddresses(*body);
  // The second value lists attributes.n as unknown although it holds 3, so references can meet
  // both known and unknown values. Being static, it can be used by the lambda below without a
  // capture.
  static const cairn_lite::KnownResource known{
      cairn_lite::Json::parse(
          R"({"id":"id-1","attributes":{"tags":["a","b"],"settings":[{"label":"L"}],"n":3}})"),
      cairn_lite::Json::parse(R"([["attributes","n"]])")};
  cairn_lite::ResourceLookup lookup = [](const std::string& address) {
    // Just this one address is found; others take the missing-resource path.
    return address == "toy_item.app" ? &known : nullptr;
  };
  (void)cairn_lite::ResolveReferences(*body, lookup);
  return 0;
}
