#include "tickets_family.h"

#include <string>

#include "body_schema.h"
#include "json_body.h"
#include "payload_errors.h"
#include "random_text.h"

namespace ossel_emulator {
namespace {

// The emulator serves no login pages, so its links point at a name that never resolves.
constexpr std::string_view kTicketBase = "https://tenant.ossel-emulator.invalid/u/";

std::optional<ApiResponse> CheckTtl(const nlohmann::json& body) {
  // The value is read as an integer with no type check here, so CheckMembers must have accepted
  // the body first. Zero passes and -1 is refused.
  if (body.contains("ttl_sec") && body["ttl_sec"].get<long long>() < 0) {
    return PayloadError("'ttl_sec' must not be negative.");
  }
  return std::nullopt;
}

ApiResponse Issue(std::string_view page) {
  return JsonResponse(201, {{"ticket", std::string(kTicketBase) + std::string(page) +
                                           "?ticket=" + RandomAlphanumeric(32) + "#"}});
}

ApiResponse EmailVerification(const nlohmann::json& body) {
  if (auto error = CheckBody(body, {{{"user_id", JsonKind::kString},
                                     {"result_url", JsonKind::kString},
                                     {"client_id", JsonKind::kString},
                                     {"ttl_sec", JsonKind::kInteger},
                                     {"includeEmailInRedirect", JsonKind::kBool}},
                                    {"user_id"}})) {
    return *error;
  }
  if (auto error = CheckTtl(body)) return *error;
  return Issue("email-verification");
}

const MemberKinds& PasswordChangeMembers() {
  static const MemberKinds members = {{"result_url", JsonKind::kString},
                                      {"user_id", JsonKind::kString},
                                      {"client_id", JsonKind::kString},
                                      {"connection_id", JsonKind::kString},
                                      {"email", JsonKind::kString},
                                      {"new_password", JsonKind::kString},
                                      {"ttl_sec", JsonKind::kInteger},
                                      {"mark_email_as_verified", JsonKind::kBool},
                                      {"includeEmailInRedirect", JsonKind::kBool}};
  return members;
}

ApiResponse PasswordChange(const nlohmann::json& body) {
  if (auto error = CheckBody(body, {PasswordChangeMembers()})) return *error;
  if (auto error = CheckTtl(body)) return *error;
  // A user is named either by its ID or by an e-mail address within a connection.
  const bool by_id = body.contains("user_id");
  const bool by_email = body.contains("email") || body.contains("connection_id");
  if (by_id && by_email) {
    return PayloadError("'user_id' cannot be combined with 'email' or 'connection_id'.");
  }
  if (!by_id) {
    if (auto error = CheckBody(body, {PasswordChangeMembers(), {"email", "connection_id"}})) {
      return *error;
    }
  }
  return Issue("reset-verify");
}

}  // namespace

ApiResponse TicketsFamily::Handle(const ApiRequest& request) {
  if (request.segments.size() != 2) return ErrorResponse(404, "Not Found");
  const std::string& kind = request.segments[1];
  // The kind is tested before the method, so a GET for an unknown kind gives 404 and a GET for a
  // known one gives 405.
  if (kind != "email-verification" && kind != "password-change") {
    return ErrorResponse(404, "Not Found");
  }
  if (request.method != "POST") return ErrorResponse(405, "Method Not Allowed");
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  return kind == "email-verification" ? EmailVerification(body) : PasswordChange(body);
}

}  // namespace ossel_emulator
