// PostgreSQL as a StateBackend (`cairn.backend.pg`).
#pragma once

#include <memory>

#include "common/status.h"
#include "state/state_backend.h"
#include "text/json_text.h"

namespace cairn_lite {

// Connects with `conn_str` (else PG_CONN_STR) and creates the schema
// (`schema_name`, else cairn_remote_state) and its tables when missing. An
// unreachable database is an error naming host and port, never the password.
common::StatusOr<std::unique_ptr<StateBackend>> NewPgStateBackend(const BackendSettings& settings,
                                                                  const Json& block);

}  // namespace cairn_lite
