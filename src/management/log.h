// Log events of the tenant: logins, failures, API operations.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "management/list_options.h"
#include "management/wire.h"

namespace management {

class Management;

// Only ever read; absent fields would be written as null.
#define OSSEL_LOG_FIELDS(X)                                              \
  X(std::optional<std::string>, ID, "_id", kAlways)                      \
  X(std::optional<std::string>, LogID, "log_id", kAlways)                \
  X(std::optional<wire::DateTime>, Date, "date", kAlways)                \
  X(std::optional<std::string>, Type, "type", kAlways)                   \
  X(std::optional<std::string>, ClientID, "client_id", kAlways)          \
  X(std::optional<std::string>, ClientName, "client_name", kAlways)      \
  X(std::optional<std::string>, IP, "ip", kAlways)                       \
  X(std::optional<wire::AnyMap>, LocationInfo, "location_info", kAlways) \
  X(std::optional<wire::AnyMap>, Details, "details", kAlways)            \
  X(std::optional<std::string>, UserID, "user_id", kAlways)

struct Log {
  OSSEL_RECORD_BODY(Log, OSSEL_LOG_FIELDS)

  // The event's name from its type code ("fp": "Failed Login (wrong
  // password)"); "" for an absent or unknown code.
  std::string TypeName() const;
};

class LogManager {
 public:
  explicit LogManager(const Management& management) : management_(management) {}

  common::StatusOr<Log> Read(const std::string& id) const;
  // Sends only the caller's options; the answer is a bare array.
  common::StatusOr<std::vector<Log>> List(std::vector<ListOption> options = {}) const;
  // The same request as List.
  common::StatusOr<std::vector<Log>> Search(std::vector<ListOption> options = {}) const;

 private:
  const Management& management_;
};

}  // namespace management
