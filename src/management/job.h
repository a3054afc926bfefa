// Jobs: bulk user import and export, and verification e-mails.
#pragma once

#include <optional>
#include <string>

#include "common/status.h"
#include "management/wire.h"

namespace management {

class Management;

#define OSSEL_JOB_FIELDS(X)                                                     \
  X(std::optional<std::string>, ID, "id", kOmitEmpty)                           \
  X(std::optional<std::string>, Status, "status", kOmitEmpty)                   \
  X(std::optional<std::string>, Type, "type", kOmitEmpty)                       \
  X(std::optional<wire::DateTime>, CreatedAt, "created_at", kOmitEmpty)         \
  X(std::optional<std::string>, UserID, "user_id", kOmitEmpty)                  \
  X(std::optional<std::string>, ClientID, "client_id", kOmitEmpty)              \
  X(std::optional<std::string>, ConnectionID, "connection_id", kOmitEmpty)      \
  X(std::optional<std::string>, Location, "location", kOmitEmpty)               \
  X(std::optional<long long>, PercentageDone, "percentage_done", kOmitEmpty)    \
  X(std::optional<long long>, TimeLeftSeconds, "time_left_seconds", kOmitEmpty) \
  X(std::optional<std::string>, Format, "format", kOmitEmpty)                   \
  X(std::optional<long long>, Limit, "limit", kOmitEmpty)                       \
  X(wire::List<wire::AnyMap>, Fields, "fields", kOmitEmpty)                     \
  /* The users of an import; set, even to an empty list, it is uploaded. */     \
  X(std::optional<wire::List<wire::AnyMap>>, Users, "users", kOmitEmpty)        \
  X(std::optional<bool>, Upsert, "upsert", kOmitEmpty)                          \
  X(std::optional<std::string>, ExternalID, "external_id", kOmitEmpty)          \
  X(std::optional<bool>, SendCompletionEmail, "send_completion_email", kOmitEmpty)

struct Job {
  OSSEL_RECORD_BODY(Job, OSSEL_JOB_FIELDS)
};

class JobManager {
 public:
  explicit JobManager(const Management& management) : management_(management) {}

  // POSTs fill job from the answer (its id and status among it).
  common::Status VerifyEmail(Job& job) const;
  common::StatusOr<Job> Read(const std::string& id) const;
  common::Status ExportUsers(Job& job) const;
  // A multipart upload: connection_id, upsert, external_id and
  // send_completion_email as fields, each only when set, then the users as
  // the file users.json. A 204 leaves job as it was.
  common::Status ImportUsers(Job& job) const;

 private:
  const Management& management_;
};

}  // namespace management
