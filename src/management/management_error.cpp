/*
 * Turns the service's error fields, decoded or supplied by the client, into a Status. Code 404,
 * error "Not Found" and message "No rule" give the text "404 Not Found: No rule".
 */
#include "management/management_error.h"

namespace management {

std::string managementError::Text() const {
  return std::to_string(StatusCode) + " " + Err + ": " + Message;
}

common::Status managementError::ToStatus() const {
  return common::Status::ApiError(Text(), StatusCode);
}

common::Status NewManagementError(int status_code, std::string error, std::string message) {
  managementError made;
  made.StatusCode = status_code;
  made.Err = std::move(error);
  made.Message = std::move(message);
  return made.ToStatus();
}

bool IsNotFound(const common::Status& status) { return status.api_status() == 404; }

}  // namespace management
