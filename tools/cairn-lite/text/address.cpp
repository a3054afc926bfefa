/*
 * Splits the text of an address into mode, type, name and instance key, and joins the parts again.
 * Address::Parse peels from the outside: the data prefix first, then the key from the first
 * bracket on, then one dot between type and name, so a dot inside a quoted key never separates
 * parts. Address::Text goes the other way through AddressText and ModeType.
 */
#include "text/address.h"

#include <cctype>

#include "text/json_text.h"

namespace cairn_lite {

namespace {

constexpr std::string_view kDataPrefix = "data.";

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    // The cast matters: isdigit is undefined for a negative char, which a byte above 0x7f can be.
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// "[0]" or "[\"key\"]" after the name; false for anything else.
bool ParseKey(std::string_view text, InstanceKey& key) {
  if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
  const std::string_view inner = text.substr(1, text.size() - 2);
  if (AllDigits(inner)) {
    // Eighteen digits always fit a long long, so stoll below cannot throw out_of_range.
    if (inner.size() > 18) return false;
    key = std::stoll(std::string(inner));
    return true;
  }
  if (inner.size() < 2 || inner.front() != '"' || inner.back() != '"') return false;
  // Matching outer quotes are not enough: "a"]["b" has them too but is not one JSON string.
  // Without exceptions a failed parse gives a value that is not a string, which the next line
  // refuses.
  const Json parsed = Json::parse(inner, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_string()) return false;
  key = parsed.get<std::string>();
  return true;
}

// A part of an address: not empty, no dot.
bool IsPart(std::string_view text) {
  return !text.empty() && text.find('.') == std::string_view::npos;
}

}  // namespace

const char* ModeText(ResourceMode mode) { return mode == ResourceMode::kData ? "data" : "managed"; }

std::optional<ResourceMode> ParseMode(std::string_view text) {
  if (text == "managed") return ResourceMode::kManaged;
  if (text == "data") return ResourceMode::kData;
  return std::nullopt;
}

bool HasDataPrefix(std::string_view text) {
  return text.substr(0, kDataPrefix.size()) == kDataPrefix;
}

std::string ModeType(ResourceMode mode, std::string_view type) {
  std::string out = mode == ResourceMode::kData ? std::string(kDataPrefix) : std::string();
  out += type;
  return out;
}

Address Address::Managed(std::string type, std::string name) {
  return Address{ResourceMode::kManaged, std::move(type), std::move(name), {}};
}

Address Address::Data(std::string type, std::string name) {
  return Address{ResourceMode::kData, std::move(type), std::move(name), {}};
}

std::optional<Address> Address::Parse(std::string_view text) {
  Address out;
  std::string_view rest = text;
  // "data.x" is a resource of type "data"; only a further dot (before any
  // key) makes a data source.
  const std::string_view unkeyed = rest.substr(0, rest.find('['));
  // Looking only before the bracket keeps data.x["a.b"] a managed resource of type data, named x.
  if (HasDataPrefix(unkeyed) && unkeyed.find('.', kDataPrefix.size()) != std::string_view::npos) {
    out.mode = ResourceMode::kData;
    rest.remove_prefix(kDataPrefix.size());
  }
  const auto bracket = rest.find('[');
  if (bracket != std::string_view::npos) {
    if (!ParseKey(rest.substr(bracket), out.key)) return std::nullopt;
    rest = rest.substr(0, bracket);
  }
  const auto dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view type = rest.substr(0, dot);
  const std::string_view name = rest.substr(dot + 1);
  // The split was at the first dot, so a.b.c arrives here with the name b.c and is refused.
  if (!IsPart(type) || !IsPart(name)) return std::nullopt;
  out.type = std::string(type);
  out.name = std::string(name);
  return out;
}

std::string Address::Text() const {
  std::string out = AddressText(mode, type, name);
  if (const auto* number = std::get_if<long long>(&key)) {
    out += "[" + std::to_string(*number) + "]";
  } else if (const auto* text = std::get_if<std::string>(&key)) {
    // dump writes the quotes and escapes that ParseKey reads back, so a key holding a quote or a
    // bracket survives the round trip.
    out += "[" + Json(*text).dump() + "]";
  }
  return out;
}

std::string AddressText(ResourceMode mode, std::string_view type, std::string_view name) {
  std::string out = ModeType(mode, type);
  out += '.';
  out += name;
  return out;
}

}  // namespace cairn_lite
