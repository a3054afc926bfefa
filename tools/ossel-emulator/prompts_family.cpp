#include "prompts_family.h"

#include "body_schema.h"
#include "json_body.h"
#include "payload_errors.h"

namespace ossel_emulator {

ApiResponse PromptsFamily::Handle(const ApiRequest& request) {
  if (request.segments.size() == 4 && request.segments[2] == "custom-text") {
    return CustomText(request);
  }
  if (request.segments.size() != 1) return ErrorResponse(404, "Not Found");
  if (request.method == "GET") {
    std::lock_guard lock(mutex_);
    return JsonResponse(200, prompts_);
  }
  if (request.method == "PATCH") return Update(request);
  return ErrorResponse(405, "Method Not Allowed");
}

void PromptsFamily::Reset() {
  std::lock_guard lock(mutex_);
  prompts_ = {{"universal_login_experience", "classic"}, {"identifier_first", false}};
  custom_texts_.clear();
}

// Any prompt and language name is taken; the texts are kept as sent, an
// object of screens, each an object of texts.
ApiResponse PromptsFamily::CustomText(const ApiRequest& request) {
  const auto key = std::make_pair(request.segments[1], request.segments[3]);
  if (request.method == "GET") {
    std::lock_guard lock(mutex_);
    auto it = custom_texts_.find(key);
    return JsonResponse(200, it == custom_texts_.end() ? nlohmann::json::object() : it->second);
  }
  if (request.method != "PUT") return ErrorResponse(405, "Method Not Allowed");
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  for (const auto& [screen, texts] : body.items()) {
    if (!texts.is_object()) return InvalidTypeError(screen);
  }
  std::lock_guard lock(mutex_);
  if (body.empty()) {
    custom_texts_.erase(key);
  } else {
    custom_texts_[key] = body;
  }
  return JsonResponse(200, body);
}

ApiResponse PromptsFamily::Update(const ApiRequest& request) {
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  if (auto error = CheckBody(body, {{{"universal_login_experience", JsonKind::kString},
                                     {"identifier_first", JsonKind::kBool}}})) {
    return *error;
  }
  if (body.contains("universal_login_experience") && body["universal_login_experience"] != "new" &&
      body["universal_login_experience"] != "classic") {
    return PayloadError("'universal_login_experience' must be one of \"new\" or \"classic\".");
  }
  std::lock_guard lock(mutex_);
  prompts_.update(body);
  return JsonResponse(200, prompts_);
}

}  // namespace ossel_emulator
