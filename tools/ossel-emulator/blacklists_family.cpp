/*
 * Keeps a list of audience and token ID pairs that grows by POST and is emptied only by Reset. An
 * empty audience stands for none throughout: Create stores it that way and TokenJson leaves the
 * member out.
 */
#include "blacklists_family.h"

#include <algorithm>

#include "body_schema.h"
#include "json_body.h"
#include "payload_errors.h"
#include "percent_encoding.h"

namespace ossel_emulator {
namespace {

nlohmann::json TokenJson(const std::string& aud, const std::string& jti) {
  nlohmann::json token = {{"jti", jti}};
  if (!aud.empty()) token["aud"] = aud;
  return token;
}

}  // namespace

ApiResponse BlacklistsFamily::Handle(const ApiRequest& request) {
  if (request.segments.size() != 2 || request.segments[1] != "tokens") {
    return ErrorResponse(404, "Not Found");
  }
  if (request.method == "GET") return List(request);
  if (request.method == "POST") return Create(request);
  return ErrorResponse(405, "Method Not Allowed");
}

void BlacklistsFamily::Reset() {
  std::lock_guard lock(mutex_);
  tokens_.clear();
}

ApiResponse BlacklistsFamily::List(const ApiRequest& request) {
  // Without the parameter each entry is listed; with it the audience must match exactly, so
  // entries stored without one are left out of a search for "x".
  std::optional<std::string> aud = FirstValue(request.query, "aud");
  nlohmann::json out = nlohmann::json::array();
  std::lock_guard lock(mutex_);
  for (const auto& [token_aud, jti] : tokens_) {
    if (!aud || *aud == token_aud) out.push_back(TokenJson(token_aud, jti));
  }
  return JsonResponse(200, out);
}

ApiResponse BlacklistsFamily::Create(const ApiRequest& request) {
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  if (auto error =
          CheckBody(body, {{{"aud", JsonKind::kString}, {"jti", JsonKind::kString}}, {"jti"}})) {
    return *error;
  }
  std::string jti = body["jti"].get<std::string>();
  // CheckBody proves only that jti is there and is a string, so the empty string has to be refused
  // here.
  if (jti.empty()) return EmptyPropertyError("jti");
  std::string aud = body.value("aud", "");
  // One lock spans the search and the append; otherwise two equal requests could both find nothing
  // and both add the pair.
  std::lock_guard lock(mutex_);
  // Revoking a token twice keeps one entry.
  auto same = std::find(tokens_.begin(), tokens_.end(), std::make_pair(aud, jti));
  if (same == tokens_.end()) tokens_.emplace_back(aud, jti);
  // A repeated pair gets the same 201 and body as a new one.
  return JsonResponse(201, TokenJson(aud, jti));
}

}  // namespace ossel_emulator
