/*
 * Two views of a resource meet here: the raw configuration tells whether a member was written, the
 * planned data supplies its value. Both typed readers pass the same gate first, so nullopt means
 * either nothing to send or a value of another type.
 */
#include "ossel/written_change.h"

namespace ossel {

bool IsWritten(const framework::ResourceData& d, const std::string& path) {
  return !d.GetRawConfig(path).is_null();
}

bool SendsWritten(const framework::ResourceData& d, const std::string& path) {
  return IsWritten(d, path) && (d.IsNewResource() || d.HasChange(path));
}

std::optional<std::string> WrittenText(const framework::ResourceData& d, const std::string& path) {
  if (!SendsWritten(d, path)) return std::nullopt;
  const nlohmann::json value = d.Get(path);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<bool> WrittenBool(const framework::ResourceData& d, const std::string& path) {
  if (!SendsWritten(d, path)) return std::nullopt;
  const nlohmann::json value = d.Get(path);
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

}  // namespace ossel
