// The names of the plug-in protocol's messages: the methods a host calls and
// the members of their parameters and answers that both sides read.
#pragma once

namespace protocol {

namespace method {
inline constexpr char kSchema[] = "schema";
inline constexpr char kValidateProviderConfig[] = "validate_provider_config";
inline constexpr char kConfigureProvider[] = "configure_provider";
inline constexpr char kValidateResourceConfig[] = "validate_resource_config";
inline constexpr char kPlanResourceChange[] = "plan_resource_change";
inline constexpr char kApplyResourceChange[] = "apply_resource_change";
inline constexpr char kReadResource[] = "read_resource";
inline constexpr char kReadResources[] = "read_resources";
inline constexpr char kImportResource[] = "import_resource";
inline constexpr char kListResourceIds[] = "list_resource_ids";
inline constexpr char kFindResourceIds[] = "find_resource_ids";
inline constexpr char kValidateDataSourceConfig[] = "validate_data_source_config";
inline constexpr char kReadDataSource[] = "read_data_source";
}  // namespace method

namespace key {
// Parameters.
inline constexpr char kType[] = "type";
inline constexpr char kConfig[] = "config";
inline constexpr char kUnknown[] = "unknown";
inline constexpr char kPriorState[] = "prior_state";
inline constexpr char kPlannedState[] = "planned_state";
inline constexpr char kState[] = "state";
inline constexpr char kId[] = "id";
inline constexpr char kStates[] = "states";
// Answers.
inline constexpr char kDiagnostics[] = "diagnostics";
inline constexpr char kAction[] = "action";
inline constexpr char kRequiresReplace[] = "requires_replace";
inline constexpr char kNewState[] = "new_state";
inline constexpr char kIds[] = "ids";
inline constexpr char kAttributes[] = "attributes";
inline constexpr char kResults[] = "results";
// The Management API requests a call sent, retries included, tokens not.
inline constexpr char kRequests[] = "requests";
// A diagnostic.
inline constexpr char kSeverity[] = "severity";
inline constexpr char kSummary[] = "summary";
inline constexpr char kPath[] = "path";
inline constexpr char kOutcomeUnknown[] = "outcome_unknown";
// The schema answer.
inline constexpr char kProvider[] = "provider";
inline constexpr char kResources[] = "resources";
inline constexpr char kDataSources[] = "data_sources";
inline constexpr char kListable[] = "listable";
inline constexpr char kFindable[] = "findable";
}  // namespace key

}  // namespace protocol
