// Tickets: one-time links for e-mail verification and password change.
#pragma once

#include <optional>
#include <string>

#include "common/status.h"
#include "management/wire.h"

namespace management {

class Management;

// With kOmitEmpty on an optional, an unset field stays out of the body, but a present one is
// written whatever its value: TTLSec = 0 goes out as "ttl_sec":0, and MarkEmailAsVerified = false
// as false.
#define OSSEL_TICKET_FIELDS(X)                                             \
  X(std::optional<std::string>, ResultURL, "result_url", kOmitEmpty)       \
  X(std::optional<std::string>, UserID, "user_id", kOmitEmpty)             \
  X(std::optional<long long>, TTLSec, "ttl_sec", kOmitEmpty)               \
  X(std::optional<std::string>, ConnectionID, "connection_id", kOmitEmpty) \
  X(std::optional<std::string>, Email, "email", kOmitEmpty)                \
  X(std::optional<std::string>, Ticket, "ticket", kOmitEmpty)              \
  X(std::optional<bool>, MarkEmailAsVerified, "mark_email_as_verified", kOmitEmpty)

struct Ticket {
  OSSEL_RECORD_BODY(Ticket, OSSEL_TICKET_FIELDS)
};

// Holds no ticket between calls; results go into the argument, which is why the methods can be
// const.
class TicketManager {
 public:
  explicit TicketManager(const Management& management) : management_(management) {}

  // Both fill ticket from the answer, the link among it.
  common::Status VerifyEmail(Ticket& ticket) const;
  common::Status ChangePassword(Ticket& ticket) const;

 private:
  // Held by reference, so the Management must outlive this manager.
  const Management& management_;
};

}  // namespace management
