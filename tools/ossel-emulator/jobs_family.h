// /jobs: verification e-mails, user exports and user imports (a multipart
// upload), and GET /jobs/{id}. A job is pending when made and done by the time
// it is read. An import job keeps the form it came with: its fields and the
// users of its file, so that a reader sees what was uploaded.
#pragma once

#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "family.h"
#include "record_list.h"

namespace ossel_emulator {

class JobsFamily : public Family {
 public:
  std::string_view root() const override { return "jobs"; }
  ApiResponse Handle(const ApiRequest& request) override;
  void Reset() override;

 private:
  ApiResponse VerificationEmail(const ApiRequest& request);
  ApiResponse UsersExport(const ApiRequest& request);
  ApiResponse UsersImport(const ApiRequest& request);
  ApiResponse Read(const std::string& id);
  // Stores a new job of `type` with the given members and answers it.
  ApiResponse Start(const char* type, nlohmann::json members, int status);

  std::mutex mutex_;
  RecordList<nlohmann::json> jobs_;
};

}  // namespace ossel_emulator
