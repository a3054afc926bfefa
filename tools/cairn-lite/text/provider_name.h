// The one provider this host serves, as configurations, messages and the
// served types name it.
#pragma once

namespace cairn_lite {

// provider "ossel" { ... } in a configuration.
inline constexpr const char* kProviderName = "ossel";
// What messages about the provider's settings start with.
inline constexpr const char* kProviderAddress = "provider.ossel";
// Every type the provider serves starts with this.
inline constexpr const char* kTypePrefix = "ossel_";

}  // namespace cairn_lite
