/*
 * Reads and patches the tenant's prompt settings through the shared client.
 */
#include "management/prompt.h"

#include "management/management.h"
#include "management/read_record.h"

namespace management {

common::StatusOr<Prompt> PromptManager::Read() const {
  // The GET carries "{}" as its body, where ReadRecord would send "null".
  return ReadNewRecord<Prompt>(management_, "GET", management_.uri("prompts"));
}

common::Status PromptManager::Update(Prompt& prompt) const {
  // The same record is both the body and the holder of the answer.
  return management_.request("PATCH", management_.uri("prompts"), &prompt);
}

}  // namespace management
