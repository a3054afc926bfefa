// The error answers of the service.
#pragma once

#include "common/status.h"
#include "management/wire.h"

namespace management {

#define OSSEL_MANAGEMENT_ERROR_FIELDS(X)    \
  X(int, StatusCode, "statusCode", kAlways) \
  X(std::string, Err, "error", kAlways)     \
  X(std::string, Message, "message", kAlways)

struct managementError {
  OSSEL_RECORD_BODY(managementError, OSSEL_MANAGEMENT_ERROR_FIELDS)

  // "%d %s: %s" of status code, error and message.
  std::string Text() const;
  // An error value whose api_status() is StatusCode (not the HTTP status).
  common::Status ToStatus() const;
};

// An error the client makes itself in the service's form.
common::Status NewManagementError(int status_code, std::string error, std::string message);

// True for an error answer (or a made one) whose status code is 404.
bool IsNotFound(const common::Status& status);

}  // namespace management
