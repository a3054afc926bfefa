/*
 * Keeps one settings object in memory and serves it by GET and PATCH. PATCH checks the body before
 * taking the lock, so a refused body changes nothing, then merges it and answers with the merged
 * object. Reset restores the starting values and also runs from the constructor.
 */
#include "prompts_family.h"

#include "body_schema.h"
#include "json_body.h"
#include "payload_errors.h"

namespace ossel_emulator {

ApiResponse PromptsFamily::Handle(const ApiRequest& request) {
  if (request.segments.size() != 1) return ErrorResponse(404, "Not Found");
  if (request.method == "GET") {
    std::lock_guard lock(mutex_);
    return JsonResponse(200, prompts_);
  }
  // Called without the lock, since Update locks mutex_ itself and std::mutex is not recursive.
  if (request.method == "PATCH") return Update(request);
  return ErrorResponse(405, "Method Not Allowed");
}

void PromptsFamily::Reset() {
  std::lock_guard lock(mutex_);
  prompts_ = {{"universal_login_experience", "classic"}, {"identifier_first", false}};
}

ApiResponse PromptsFamily::Update(const ApiRequest& request) {
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  if (auto error = CheckMembers(body, {{"universal_login_experience", JsonKind::kString},
                                       {"identifier_first", JsonKind::kBool}})) {
    return *error;
  }
  if (body.contains("universal_login_experience") && body["universal_login_experience"] != "new" &&
      body["universal_login_experience"] != "classic") {
    return PayloadError("'universal_login_experience' must be one of \"new\" or \"classic\".");
  }
  std::lock_guard lock(mutex_);
  // Merges by top-level member: a PATCH with just identifier_first leaves
  // universal_login_experience as it was.
  prompts_.update(body);
  return JsonResponse(200, prompts_);
}

}  // namespace ossel_emulator
