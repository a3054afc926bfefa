/*
 * Reads and replaces one prompt's texts in one language; both calls address the same path and use
 * one map as request body and answer holder.
 */
#include "management/prompt_custom_text.h"

#include "management/management.h"
#include "management/read_record.h"

namespace management {

common::StatusOr<CustomText> PromptCustomTextManager::Read(const std::string& prompt,
                                                           const std::string& language) const {
  // The fresh map makes the GET carry "{}", where ReadRecord would send "null".
  return ReadNewRecord<CustomText>(management_, "GET",
                                   management_.uri("prompts", prompt, "custom-text", language));
}

common::Status PromptCustomTextManager::Put(const std::string& prompt, const std::string& language,
                                            CustomText& text) const {
  // The answer is read into the caller's own map, so text may differ afterwards.
  return management_.request("PUT", management_.uri("prompts", prompt, "custom-text", language),
                             &text);
}

}  // namespace management
