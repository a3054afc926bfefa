/*
 * Creates jobs for verification e-mails, user exports and user imports, and answers reads of them
 * by id. Each POST handler checks its own input and passes the accepted members to Start, which
 * stores the job as pending and answers it. No work runs in the background: the first read of a
 * job marks it completed. Jobs live in one list behind a mutex, and each job answered goes through
 * Shown, which strips the secrets of imported users.
 */
#include "jobs_family.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>

#include "body_schema.h"
#include "json_body.h"
#include "multipart_form.h"
#include "payload_errors.h"
#include "percent_encoding.h"
#include "random_text.h"

namespace ossel_emulator {
namespace {

constexpr std::string_view kNoJob = "The job does not exist.";
// Exports are offered for download under a name that never resolves: the
// emulator serves no files.
constexpr std::string_view kExportBase = "https://tenant.ossel-emulator.invalid/exports/";

// Now in RFC 3339 with milliseconds, as the service writes times.
std::string Now() {
  auto now = std::chrono::system_clock::now();
  // The remainder by 1000 keeps only the part within the current second.
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  // gmtime_r fills a local tm, where gmtime would share one static buffer between concurrent
  // requests.
  gmtime_r(&seconds, &utc);
  char text[40];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // strftime returns the 19 characters it wrote, so the fraction starts over its terminator.
  // Padding to three digits makes 7 ms read ".007Z" and not ".7Z".
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
  return text;
}

// A job as answered: the users of an import without their secrets, which
// are kept but never read back.
nlohmann::json Shown(const nlohmann::json& job) {
  nlohmann::json shown = job;
  if (auto users = shown.find("users"); users != shown.end()) {
    // Erasing by key throws on a value that is not an object, so this relies on UsersImport having
    // refused such users.
    for (nlohmann::json& user : *users) {
      user.erase("password");
      user.erase("custom_password_hash");
    }
  }
  return shown;
}

// Form fields arrive as text, so a flag has to be exactly "true" or "false"; "True" and "1" are
// errors.
std::optional<ApiResponse> CheckBoolText(const std::string& name, const std::string& value) {
  if (value != "true" && value != "false") return InvalidTypeError(name);
  return std::nullopt;
}

}  // namespace

ApiResponse JobsFamily::Handle(const ApiRequest& request) {
  if (request.segments.size() != 2) return ErrorResponse(404, "Not Found");
  const std::string& what = request.segments[1];
  // The three creating names are tested before anything is taken for a job id, so a GET of
  // jobs/users-exports is answered 405 and not looked up.
  if (what == "verification-email" || what == "users-exports" || what == "users-imports") {
    if (request.method != "POST") return ErrorResponse(405, "Method Not Allowed");
    if (what == "verification-email") return VerificationEmail(request);
    if (what == "users-exports") return UsersExport(request);
    return UsersImport(request);
  }
  if (request.method != "GET") return ErrorResponse(405, "Method Not Allowed");
  return Read(what);
}

void JobsFamily::Reset() {
  std::lock_guard lock(mutex_);
  jobs_.Clear();
}

ApiResponse JobsFamily::Start(const char* type, nlohmann::json members, int status) {
  nlohmann::json job = {
      {"id", NewId("job_")}, {"type", type}, {"status", "pending"}, {"created_at", Now()}};
  // update overwrites members of the same name, so callers must not pass an id, type, status or
  // created_at unless they mean to replace the one set above.
  job.update(members);
  // The job is complete before the lock is taken, which keeps the lock short. The answer is built
  // from the local copy, so it says pending even if another request reads the stored job
  // meanwhile.
  std::lock_guard lock(mutex_);
  jobs_.Add(job);
  return JsonResponse(status, Shown(job));
}

ApiResponse JobsFamily::VerificationEmail(const ApiRequest& request) {
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  if (auto error = CheckBody(body, {{{"user_id", JsonKind::kString},
                                     {"client_id", JsonKind::kString},
                                     {"organization_id", JsonKind::kString}},
                                    {"user_id"}})) {
    return *error;
  }
  return Start("verification_email", body, 201);
}

ApiResponse JobsFamily::UsersExport(const ApiRequest& request) {
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  if (auto error = CheckBody(body, {{{"connection_id", JsonKind::kString},
                                     {"format", JsonKind::kString},
                                     {"limit", JsonKind::kInteger},
                                     {"fields", JsonKind::kArray}}})) {
    return *error;
  }
  // Reading with a default covers a missing member only; one of another type would throw, which is
  // why CheckBody runs first.
  std::string format = body.value("format", "csv");
  if (format != "csv" && format != "json") {
    return PayloadError("'format' must be one of \"csv\" or \"json\".");
  }
  if (body.contains("limit") && body["limit"].get<long long>() < 1) {
    return PayloadError("'limit' must be at least 1.");
  }
  // Without "fields" the default is an empty array and the loop does nothing.
  for (const nlohmann::json& field : body.value("fields", nlohmann::json::array())) {
    if (!field.is_object()) return InvalidTypeError("fields");
    if (auto error = CheckBody(
            field, {{{"name", JsonKind::kString}, {"export_as", JsonKind::kString}}, {"name"}})) {
      return *error;
    }
  }
  // Writes the default back, since Read needs a format on each export job to build its location.
  body["format"] = format;
  return Start("users_export", body, 201);
}

ApiResponse JobsFamily::UsersImport(const ApiRequest& request) {
  if (MediaType(request.content_type) != "multipart/form-data") {
    return ErrorResponse(415, "Content-Type must be multipart/form-data");
  }
  std::optional<std::string> boundary = MultipartBoundary(request.content_type);
  if (!boundary) return ErrorResponse(400, "The multipart form has no boundary");
  auto parts = ParseMultipartForm(*boundary, request.body);
  if (!parts) return ErrorResponse(400, "The multipart form is malformed");

  // The map points into `parts`, which must stay alive and unchanged while it is used.
  std::map<std::string, const FormPart*> by_name;
  for (const FormPart& part : *parts) {
    if (part.name != "connection_id" && part.name != "upsert" && part.name != "external_id" &&
        part.name != "send_completion_email" && part.name != "users") {
      return AdditionalPropertyError(part.name);
    }
    // emplace does not replace an existing entry, so a false second value means the name was seen
    // before.
    if (!by_name.emplace(part.name, &part).second) {
      return PayloadError("'" + part.name + "' is given more than once.");
    }
  }
  // This has to come before the by_name[...] lookups below: operator[] on a missing name would
  // insert a null pointer, which is then dereferenced.
  for (std::string_view required : {"connection_id", "users"}) {
    if (!by_name.count(std::string(required))) return MissingPropertyError(required);
  }

  nlohmann::json members = {{"connection_id", by_name["connection_id"]->data}};
  if (by_name["connection_id"]->data.empty()) return EmptyPropertyError("connection_id");
  for (const char* flag : {"upsert", "send_completion_email"}) {
    auto part = by_name.find(flag);
    // A flag that was not sent is left out of the job, which is different from storing false.
    if (part == by_name.end()) continue;
    if (auto error = CheckBoolText(flag, part->second->data)) return *error;
    members[flag] = part->second->data == "true";
  }
  if (auto external = by_name.find("external_id"); external != by_name.end()) {
    members["external_id"] = external->second->data;
  }

  const FormPart& file = *by_name["users"];
  // A plain form field is refused even if its text is a valid JSON array; the part has to carry a
  // filename.
  if (!file.filename) return PayloadError("'users' must be a file.");
  // With exceptions off, text that does not parse gives a discarded value, which the next check
  // turns into an error answer.
  nlohmann::json users = nlohmann::json::parse(file.data, nullptr, /*allow_exceptions=*/false);
  if (users.is_discarded() || !users.is_array()) {
    return PayloadError("the users file must hold a JSON array of users.");
  }
  if (users.empty()) return PayloadError("the users file holds no users.");
  for (const nlohmann::json& user : users) {
    if (!user.is_object()) return PayloadError("every user in the users file must be an object.");
  }
  // The users are stored with their passwords and hashes; only answers leave them out.
  members["users"] = std::move(users);
  return Start("users_import", std::move(members), 202);
}

ApiResponse JobsFamily::Read(const std::string& id) {
  // Held to the end, because `job` points into the list and is changed in place.
  std::lock_guard lock(mutex_);
  nlohmann::json* job =
      jobs_.Find([&](const nlohmann::json& j) { return j.value("id", "") == id; });
  if (!job) return ErrorResponse(404, kNoJob);
  // The first read completes the stored job before answering, so a reader of this route sees
  // completed at once, and later reads skip the block and answer the same.
  if ((*job)["status"] == "pending") {
    (*job)["status"] = "completed";
    (*job)["percentage_done"] = 100;
    (*job)["time_left_seconds"] = 0;
    // Only exports get a location: job_1 with format "json" ends in exports/job_1.json.gz.
    if ((*job)["type"] == "users_export") {
      (*job)["location"] =
          std::string(kExportBase) + id + "." + (*job)["format"].get<std::string>() + ".gz";
    }
  }
  return JsonResponse(200, Shown(*job));
}

}  // namespace ossel_emulator
