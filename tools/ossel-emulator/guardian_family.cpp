/*
 * Serves the multi-factor settings under /guardian/factors: the on/off state of a fixed set of
 * factors, and three settings objects that are read and replaced whole. Handle picks the route by
 * the number of path segments and then by their text. The factor list and the switch take the
 * mutex themselves, while the settings objects are handled by one shared method that runs with the
 * mutex already held. A Shape tells that method which body to accept and which member to leave out
 * of answers.
 */
#include "guardian_family.h"

#include <array>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "body_schema.h"
#include "json_body.h"

namespace ossel_emulator {
namespace {

// This order is the order of the factor list in answers; the map of states sorts by name and is
// used only for lookup. A name added here is switched off by Reset and can then be enabled.
constexpr std::array<const char*, 5> kFactors = {"sms", "push-notification", "email", "duo", "otp"};

bool Is(const ApiRequest& request, std::initializer_list<std::string_view> path) {
  // `path` leaves out the root segment, hence the one extra here and the index that starts at 1:
  // {"factors", "sms", "templates"} needs four segments.
  if (request.segments.size() != path.size() + 1) return false;
  std::size_t i = 1;
  for (std::string_view segment : path) {
    if (request.segments[i++] != segment) return false;
  }
  return true;
}

const MemberKinds kTemplateMembers = {{"enrollment_message", JsonKind::kString},
                                      {"verification_message", JsonKind::kString}};
const MemberKinds kTwilioMembers = {{"from", JsonKind::kString},
                                    {"messaging_service_sid", JsonKind::kString},
                                    {"auth_token", JsonKind::kString},
                                    {"sid", JsonKind::kString}};
const MemberKinds kSnsMembers = {{"aws_access_key_id", JsonKind::kString},
                                 {"aws_secret_access_key", JsonKind::kString},
                                 {"aws_region", JsonKind::kString},
                                 {"sns_apns_platform_application_arn", JsonKind::kString},
                                 {"sns_gcm_platform_application_arn", JsonKind::kString}};

}  // namespace

struct GuardianFamily::Shape {
  BodyRules rules;
  const char* secret;  // kept, but never answered
};

ApiResponse GuardianFamily::Handle(const ApiRequest& request) {
  const auto& segments = request.segments;
  if (segments.size() < 2 || segments[1] != "factors") return ErrorResponse(404, "Not Found");
  if (segments.size() == 2) {
    if (request.method != "GET") return ErrorResponse(405, "Method Not Allowed");
    return ListFactors();
  }
  // Three segments, such as guardian/factors/sms, name a factor. Whether it exists is left to
  // EnableFactor.
  if (segments.size() == 3) {
    if (request.method != "PUT") return ErrorResponse(405, "Method Not Allowed");
    return EnableFactor(segments[2], request);
  }
  // The lock is taken only now because ListFactors and EnableFactor lock the same non-recursive
  // mutex and would deadlock under it. The calls to Settings below need it held, since they pass a
  // reference to a stored object.
  std::lock_guard lock(mutex_);
  if (Is(request, {"factors", "sms", "templates"})) {
    static const Shape kTemplates{
        {kTemplateMembers, {"enrollment_message", "verification_message"}}, nullptr};
    return Settings(request, kTemplates, sms_templates_);
  }
  if (Is(request, {"factors", "sms", "providers", "twilio"})) {
    static const Shape kTwilio{{kTwilioMembers}, "auth_token"};
    return Settings(request, kTwilio, twilio_);
  }
  if (Is(request, {"factors", "push-notification", "providers", "sns"})) {
    static const Shape kSns{{kSnsMembers}, "aws_secret_access_key"};
    return Settings(request, kSns, sns_);
  }
  return ErrorResponse(404, "Not Found");
}

// Also run by the constructor, so a new family starts in this same state: all factors off, default
// SMS texts, and providers that read as an empty object until a PUT.
void GuardianFamily::Reset() {
  std::lock_guard lock(mutex_);
  enabled_.clear();
  for (const char* factor : kFactors) enabled_[factor] = false;
  sms_templates_ = {
      {"enrollment_message",
       "{{code}} is your verification code for {{tenant.friendly_name}}. Please enter this code "
       "to verify your enrollment."},
      {"verification_message", "{{code}} is your verification code for {{tenant.friendly_name}}"}};
  twilio_ = nlohmann::json::object();
  sns_ = nlohmann::json::object();
}

ApiResponse GuardianFamily::ListFactors() {
  nlohmann::json out = nlohmann::json::array();
  std::lock_guard lock(mutex_);
  for (const char* factor : kFactors) {
    out.push_back({{"enabled", enabled_[factor]}, {"trial_expired", false}, {"name", factor}});
  }
  return JsonResponse(200, out);
}

ApiResponse GuardianFamily::EnableFactor(const std::string& name, const ApiRequest& request) {
  nlohmann::json body;
  // The body is checked before the name is looked up, so a bad body sent to an unknown factor gets
  // the body's error and not the 404.
  if (auto error = ParseObjectBody(request, &body)) return *error;
  if (auto error = CheckBody(body, {{{"enabled", JsonKind::kBool}}, {"enabled"}})) return *error;
  std::lock_guard lock(mutex_);
  // find, unlike operator[], does not create an entry, so a request cannot add a factor beyond
  // those Reset put in.
  auto factor = enabled_.find(name);
  if (factor == enabled_.end()) return ErrorResponse(404, "Factor not found");
  factor->second = body["enabled"].get<bool>();
  return JsonResponse(200, {{"enabled", factor->second}});
}

// The caller must hold mutex_, as `stored` is one of the guarded members.
ApiResponse GuardianFamily::Settings(const ApiRequest& request, const Shape& shape,
                                     nlohmann::json& stored) {
  if (request.method == "PUT") {
    nlohmann::json body;
    if (auto error = ParseObjectBody(request, &body)) return *error;
    if (auto error = CheckBody(body, shape.rules)) return *error;
    // Nothing is merged: if {"sid": ...} is stored and {"from": ...} is put, only "from" remains.
    // A body that fails a check returns earlier and leaves the old settings as they were.
    stored = std::move(body);
  } else if (request.method != "GET") {
    return ErrorResponse(405, "Method Not Allowed");
  }
  // The secret is erased from a copy, so it stays in the store. Both GET and PUT answer through
  // here, and erasing a member that was never set does nothing.
  nlohmann::json shown = stored;
  if (shape.secret != nullptr) shown.erase(shape.secret);
  return JsonResponse(200, shown);
}

}  // namespace ossel_emulator
