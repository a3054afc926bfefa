/*
 * Keeps email templates in a map keyed by lower-cased name and serves creation, reading, merging
 * and whole replacement of them. Handle passes requests to RouteObjects, which uses the handlers
 * bound in the constructor. Bodies are parsed and checked before the mutex is taken, and
 * CheckTemplate also rewrites the template member in lower case, so the stored object agrees with
 * its key.
 */
#include "email_templates_family.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "json_body.h"
#include "member_kinds.h"
#include "payload_errors.h"

namespace ossel_emulator {
namespace {

constexpr std::string_view kNoTemplate = "The template does not exist.";

// Compares exactly, so callers must lower-case first: "Verify_Email" itself would not match.
bool IsTemplateName(const std::string& lower) {
  static const char* const kNames[] = {"verify_email",    "reset_email",        "welcome_email",
                                       "blocked_account", "stolen_credentials", "enrollment_email",
                                       "change_password", "password_reset",     "mfa_oob_code"};
  return std::any_of(std::begin(kNames), std::end(kNames),
                     [&](const char* name) { return lower == name; });
}

const MemberKinds& TemplateMembers() {
  static const MemberKinds kinds = {{"template", JsonKind::kString},
                                    {"body", JsonKind::kString},
                                    {"from", JsonKind::kString},
                                    {"resultUrl", JsonKind::kString},
                                    {"subject", JsonKind::kString},
                                    {"syntax", JsonKind::kString},
                                    {"urlLifetimeInSeconds", JsonKind::kInteger},
                                    {"enabled", JsonKind::kBool},
                                    {"includeEmailInRedirect", JsonKind::kBool}};
  return kinds;
}

// Type checks; `path_name` (lower-cased, empty on POST) is the template the
// path names, which a `template` member must agree with.
std::optional<ApiResponse> CheckTemplate(nlohmann::json& body, const std::string& path_name) {
  if (auto error = CheckBody(body, {TemplateMembers(), {}, Nulls::kClear})) return error;
  if (body.contains("template") && body["template"].is_string()) {
    std::string name = LowerCase(body["template"].get<std::string>());
    // An unknown name is reported before a mismatch. For the path verify_email, a body naming
    // "Foo" fails here, while "Reset_Email" is known once lower-cased and fails the next test.
    if (!IsTemplateName(name)) return InvalidTypeError("template");
    if (!path_name.empty() && name != path_name) return FixedPropertyError("template");
    // Written back because Create takes its map key from this member.
    body["template"] = std::move(name);
  }
  return std::nullopt;
}

// Tests presence only, with null counting as absent; types are CheckTemplate's work, so that runs
// first. PATCH skips this check, since it may send just some members.
std::optional<ApiResponse> CheckWhole(const nlohmann::json& body) {
  for (const char* required : {"template", "body", "from", "subject", "syntax"}) {
    if (!body.contains(required) || body[required].is_null()) {
      return MissingPropertyError(required);
    }
  }
  return std::nullopt;
}

}  // namespace

// The bound handlers hold this object's address, so it must stay where it was built; the mutex
// member already rules out copying and moving.
EmailTemplatesFamily::EmailTemplatesFamily()
    : routes_{.create = std::bind_front(&EmailTemplatesFamily::Create, this),
              .read = std::bind_front(&EmailTemplatesFamily::Read, this),
              .update = std::bind_front(&EmailTemplatesFamily::Update, this),
              .replace = std::bind_front(&EmailTemplatesFamily::Replace, this)} {}

ApiResponse EmailTemplatesFamily::Handle(const ApiRequest& request) {
  return RouteObjects(request, routes_);
}

void EmailTemplatesFamily::Reset() {
  std::lock_guard lock(mutex_);
  templates_.clear();
}

ApiResponse EmailTemplatesFamily::Create(const ApiRequest& request) {
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  if (auto error = CheckTemplate(body, "")) return *error;
  if (auto error = CheckWhole(body)) return *error;
  // Both checks are needed before this: together they leave a known, lower-cased string here.
  const std::string name = body["template"].get<std::string>();
  std::lock_guard lock(mutex_);
  // Lookup and insertion share one lock, so two simultaneous creations of a name cannot both
  // succeed.
  if (templates_.contains(name)) {
    return ErrorResponse(409, "Template " + name + " already exists.");
  }
  if (!body.contains("enabled")) body["enabled"] = true;
  templates_[name] = body;
  return JsonResponse(201, body);
}

ApiResponse EmailTemplatesFamily::Read(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto found = templates_.find(LowerCase(name));
  if (found == templates_.end()) return ErrorResponse(404, kNoTemplate);
  return JsonResponse(200, found->second);
}

ApiResponse EmailTemplatesFamily::Update(const std::string& name, const ApiRequest& request) {
  const std::string lower = LowerCase(name);
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  if (auto error = CheckTemplate(body, lower)) return *error;
  std::lock_guard lock(mutex_);
  auto found = templates_.find(lower);
  // PATCH never creates a template. The name needs no test against the fixed list, because only
  // listed names get into the map and any other simply isn't found.
  if (found == templates_.end()) return ErrorResponse(404, kNoTemplate);
  MergeObject(found->second, body);
  return JsonResponse(200, found->second);
}

ApiResponse EmailTemplatesFamily::Replace(const std::string& name, const ApiRequest& request) {
  const std::string lower = LowerCase(name);
  // PUT can create an entry, so the path's name is tested before it becomes a key. This comes
  // ahead of parsing, so an unknown name gives 404 even with a malformed body.
  if (!IsTemplateName(lower)) return ErrorResponse(404, kNoTemplate);
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  // Filled in before CheckWhole, which requires it, so a PUT may leave the name to the path. A
  // null template is present, isn't filled in, and is then refused as missing.
  if (!body.contains("template")) body["template"] = lower;
  if (auto error = CheckTemplate(body, lower)) return *error;
  if (auto error = CheckWhole(body)) return *error;
  std::lock_guard lock(mutex_);
  // The default ignores the entry being replaced: a stored enabled of false becomes true if the
  // body leaves it out.
  if (!body.contains("enabled")) body["enabled"] = true;
  // Inserts or overwrites, with 200 either way. Nothing is merged, so a stored resultUrl that the
  // body omits is gone.
  templates_[lower] = body;
  return JsonResponse(200, body);
}

}  // namespace ossel_emulator
