/*
 * Each method posts the caller's ticket to its own path under "tickets", with one object serving
 * as both request body and answer holder.
 */
#include "management/ticket.h"

#include "management/management.h"

namespace management {

common::Status TicketManager::VerifyEmail(Ticket& ticket) const {
  return management_.request("POST", management_.uri("tickets", "email-verification"), &ticket);
}

common::Status TicketManager::ChangePassword(Ticket& ticket) const {
  return management_.request("POST", management_.uri("tickets", "password-change"), &ticket);
}

}  // namespace management
