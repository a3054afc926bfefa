/*
 * Starts jobs and reads them back by id. VerifyEmail and ExportUsers send the record as JSON,
 * whereas ImportUsers builds a multipart form from selected members; in each case the answer is
 * decoded into the caller's job.
 */
#include "management/job.h"

#include <utility>

#include "management/management.h"
#include "management/read_record.h"
#include "transport/http_message.h"

namespace management {
namespace {

const char* BoolText(bool value) { return value ? "true" : "false"; }

}  // namespace

common::Status JobManager::VerifyEmail(Job& job) const {
  return management_.request("POST", management_.uri("jobs", "verification-email"), &job);
}

common::StatusOr<Job> JobManager::Read(const std::string& id) const {
  return ReadNewRecord<Job>(management_, "GET", management_.uri("jobs", id));
}

common::Status JobManager::ExportUsers(Job& job) const {
  return management_.request("POST", management_.uri("jobs", "users-exports"), &job);
}

common::Status JobManager::ImportUsers(Job& job) const {
  transport::MultipartForm form;
  auto field = [&form](const char* name, std::string value) {
    form.parts.push_back({name, std::move(value), "", ""});
  };
  if (job.ConnectionID) field("connection_id", *job.ConnectionID);
  // Presence is tested, not the value: Upsert set to false still sends upsert=false, while an
  // unset one adds no part.
  if (job.Upsert) field("upsert", BoolText(*job.Upsert));
  if (job.ExternalID) field("external_id", *job.ExternalID);
  if (job.SendCompletionEmail) field("send_completion_email", BoolText(*job.SendCompletionEmail));
  if (job.Users) {
    auto users = wire::EncodeBody(*job.Users);
    if (!users.ok()) return users.status();  // nothing is sent
    form.parts.push_back({"users", std::move(*users), "users.json", "application/json"});
  }
  // The form owns copies of the values, so decoding the answer into the same job cannot disturb
  // the upload.
  return management_.upload(management_.uri("jobs", "users-imports"), std::move(form), &job);
}

}  // namespace management
