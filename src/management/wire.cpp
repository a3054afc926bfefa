#include "management/wire.h"

#include <cmath>

#include "common/json_syntax.h"

namespace management::wire {

Out AnyToOut(const Any& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      Out object = Out::object();
      for (const auto& [key, member] : value.items()) object[key] = AnyToOut(member);
      return object;
    }
    case nlohmann::json::value_t::array: {
      Out array = Out::array();
      for (const auto& element : value) array.push_back(AnyToOut(element));
      return array;
    }
    case nlohmann::json::value_t::number_float: {
      // Whole numbers are written without a fraction, as the service writes them.
      double number = value.get<double>();
      if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.0e15) {
        return Out(static_cast<std::int64_t>(number));
      }
      return Out(number);
    }
    case nlohmann::json::value_t::number_integer:
      return Out(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return Out(value.get<std::uint64_t>());
    case nlohmann::json::value_t::string:
      return Out(value.get<std::string>());
    case nlohmann::json::value_t::boolean:
      return Out(value.get<bool>());
    default:
      return Out(nullptr);
  }
}

std::string EscapeForWire(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

common::Status CheckEncodable(const Out& value) {
  if (value.is_number_float() && !std::isfinite(value.get<double>())) {
    const double number = value.get<double>();
    const char* text = std::isnan(number) ? "NaN" : number > 0 ? "+Inf" : "-Inf";
    return common::Status::Error(
        std::string("the number ") + text + " cannot be sent: the tenant takes finite numbers only",
        common::ErrorKind::kInvalidArgument);
  }
  if (value.is_structured()) {
    for (const auto& member : value) {
      if (auto status = CheckEncodable(member); !status.ok()) return status;
    }
  }
  return {};
}

std::string Dump(const Out& value, int indent) {
  // These characters occur only inside texts, so escaping the whole dump is safe.
  return EscapeForWire(value.dump(indent, ' ', false, Out::error_handler_t::replace));
}

common::Status TypeError(const nlohmann::json& value, const std::string& where,
                         const char* wanted) {
  // What came, then where it was to go and what that takes.
  std::string text = "json: cannot unmarshal " + std::string(value.type_name());
  text += where.empty() ? std::string(" into a value") : " into field " + where;
  text += std::string(" of type ") + wanted;
  return common::Status::Error(std::move(text), common::ErrorKind::kDecode);
}

Any AnyFromJson(const nlohmann::json& value) {
  if (value.is_number()) return Any(value.get<double>());
  if (value.is_object()) {
    Any object = Any::object();
    for (const auto& [key, member] : value.items()) object[key] = AnyFromJson(member);
    return object;
  }
  if (value.is_array()) {
    Any array = Any::array();
    for (const auto& element : value) array.push_back(AnyFromJson(element));
    return array;
  }
  return value;
}

common::StatusOr<nlohmann::json> ParseJson(std::string_view text) {
  // A body that is exactly one value (nearly all) parses straight from the
  // text, several times faster than through a stream; anything else (text
  // after the value, an error) takes the stream, which stops after the first
  // value and words its errors as before.
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_discarded()) return value;
  std::istringstream in{std::string(text)};
  try {
    in >> value;
  } catch (const nlohmann::json::exception& error) {
    return common::Status::Error(
        "the answer is not valid JSON: " + common::JsonSyntaxKind(error.what()),
        common::ErrorKind::kDecode);
  }
  return value;
}

}  // namespace management::wire
