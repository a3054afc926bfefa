/*
 * Checks the arguments of a data source and turns them into state. Validation adds the lookup
 * groups, where exactly one argument must be given, to the general schema check, and reading
 * repeats that validation before it calls the source's own read function. Diagnostics travel in
 * the result, and the state stays null unless the read succeeds and sets an id.
 */
#include "framework/data_source.h"

#include "framework/text_format.h"

namespace framework {
namespace {

// An argument whose value, or any part of it, is still unknown counts as given, so ["name"] and
// ["name", 0] both count for "name". An explicit null does not.
bool Given(const nlohmann::json& config, const std::vector<Path>& unknown,
           const std::string& name) {
  if (config.is_object() && config.contains(name) && !config[name].is_null()) return true;
  for (const auto& path : unknown) {
    if (path.size() >= 1 && path[0] == name) return true;
  }
  return false;
}

// "a" and "b", or "a", "b" and "c".
std::string Alternatives(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // With three names the second is preceded by a comma and the last by "and".
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += Quote(names[i]);
  }
  return out;
}

}  // namespace

std::vector<Diagnostic> ValidateDataSourceConfig(const DataSource& source, const std::string& type,
                                                 const nlohmann::json& config,
                                                 const std::vector<Path>& unknown) {
  std::vector<Diagnostic> diagnostics =
      ValidateConfig(source.schema, config, unknown, "data source " + type);
  // Groups are judged separately, also after schema errors. If both names of a pair are set, the
  // message ends in "must be given, and 2 are".
  for (const auto& group : source.exactly_one_of) {
    std::size_t given = 0;
    for (const auto& name : group) given += Given(config, unknown, name) ? 1 : 0;
    if (given == 1) continue;
    diagnostics.push_back(Diagnostic{
        "error",
        "data source " + type + ": exactly one of " + Alternatives(group) + " must be given, " +
            (given == 0 ? std::string("and none is") : std::to_string(given) + " are"),
        {}});
  }
  return diagnostics;
}

ApplyResult ReadDataSource(const DataSource& source, const std::string& type,
                           const nlohmann::json& config, const std::any& meta) {
  ApplyResult result;
  // Set first, so every early return below leaves a null state next to its error.
  result.new_state = nullptr;
  // No unknown paths are passed, since a read needs actual values.
  result.diagnostics = ValidateDataSourceConfig(source, type, config, {});
  if (HasError(result.diagnostics)) return result;
  // Defaults are filled in only after validation, so a defaulted argument does not count as given
  // in a lookup group.
  ResourceData data(source.schema, nullptr, WithDefaults(source.schema, config), {}, "", false);
  const common::Status status = source.read(data, meta);
  if (!status.ok()) {
    result.diagnostics.push_back(Diagnostic{"error", status.message(), {}});
    return result;
  }
  if (data.Id().empty()) {
    // A read that finds nothing says what it looked for; this is the fallback.
    result.diagnostics.push_back(
        Diagnostic{"error", "data source " + type + ": no object found", {}});
    return result;
  }
  result.new_state = data.State();
  return result;
}

}  // namespace framework
