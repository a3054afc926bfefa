/*
 * Holds a single JSON object that starts empty, is read whole and is changed by merging checked
 * PATCH bodies into it. All checks run before the lock is taken, so a refused body changes
 * nothing.
 */
#include "branding_family.h"

#include "body_schema.h"
#include "json_body.h"

namespace ossel_emulator {

ApiResponse BrandingFamily::Handle(const ApiRequest& request) {
  if (request.segments.size() != 1) return ErrorResponse(404, "Not Found");
  if (request.method == "GET") {
    std::lock_guard lock(mutex_);
    return JsonResponse(200, branding_);
  }
  if (request.method == "PATCH") return Update(request);
  return ErrorResponse(405, "Method Not Allowed");
}

void BrandingFamily::Reset() {
  std::lock_guard lock(mutex_);
  branding_ = nlohmann::json::object();
}

ApiResponse BrandingFamily::Update(const ApiRequest& request) {
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  // Nulls are rejected by default, here and in the nested checks below, so merge_patch never meets
  // a null, which it would take as an order to remove the member.
  if (auto error = CheckBody(body, {{{"colors", JsonKind::kObject},
                                     {"favicon_url", JsonKind::kString},
                                     {"logo_url", JsonKind::kString},
                                     {"font", JsonKind::kObject}}})) {
    return *error;
  }
  // The first check proves only that colors is an object; its own members need this second pass,
  // which can rely on that.
  if (body.contains("colors")) {
    if (auto error = CheckBody(body["colors"], {{{"primary", JsonKind::kString},
                                                 {"page_background", JsonKind::kString}}})) {
      return *error;
    }
  }
  if (body.contains("font")) {
    if (auto error = CheckBody(body["font"], {{{"url", JsonKind::kString}}})) return *error;
  }
  std::lock_guard lock(mutex_);
  // Nested objects are merged too: a PATCH of one colour keeps the other.
  branding_.merge_patch(body);
  // The answer is the whole merged object, built while the lock is still held.
  return JsonResponse(200, branding_);
}

}  // namespace ossel_emulator
