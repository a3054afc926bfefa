// The host's vocabulary for what a configuration declares: the mode of a
// block (a managed resource or a data source) and its address, TYPE.NAME or
// data.TYPE.NAME, with an instance key ([0] or ["key"]) where one is given.
// Every address is built and split here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace cairn_lite {

enum class ResourceMode { kManaged, kData };

// "managed" or "data", as the state and --json write it.
const char* ModeText(ResourceMode mode);
std::optional<ResourceMode> ParseMode(std::string_view text);

// Whether `text` starts as a data source's address does ("data.").
bool HasDataPrefix(std::string_view text);

// A type as messages and the schema's blocks name it: "data.TYPE" for a
// data source, "TYPE" for a resource.
std::string ModeType(ResourceMode mode, std::string_view type);

// None, a number ([0]) or a text (["key"]).
using InstanceKey = std::variant<std::monostate, long long, std::string>;

struct Address {
  ResourceMode mode = ResourceMode::kManaged;
  std::string type;
  std::string name;
  InstanceKey key;

  static Address Managed(std::string type, std::string name);
  static Address Data(std::string type, std::string name);

  // TYPE.NAME or data.TYPE.NAME (neither part empty nor holding a dot),
  // then optionally [N] or ["key"]; nullopt for anything else.
  static std::optional<Address> Parse(std::string_view text);

  bool IsData() const { return mode == ResourceMode::kData; }
  bool HasKey() const { return !std::holds_alternative<std::monostate>(key); }
  // A resource's plain TYPE.NAME, the form state and moves name.
  bool IsPlainResource() const { return mode == ResourceMode::kManaged && !HasKey(); }

  // TYPE.NAME, data.TYPE.NAME, TYPE.NAME[0], TYPE.NAME["key"].
  std::string Text() const;
};

// The text of the address of `type` and `name` in `mode`, without a key.
std::string AddressText(ResourceMode mode, std::string_view type, std::string_view name);

}  // namespace cairn_lite
