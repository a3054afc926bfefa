// Dispatches /api/v2/ requests to the family that owns the first path segment.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api_response.h"
#include "family.h"

namespace ossel_emulator {

class ApiRouter {
 public:
  explicit ApiRouter(std::vector<std::unique_ptr<Family>> families);

  // `raw_path` is the path after "/api/v2/" as sent (still percent-encoded), `raw_query`
  // the text after "?". Each segment is decoded exactly once, so "%2E%2E" or "%2F"
  // reach the family as data and never change which path is served.
  ApiResponse Route(std::string method, std::string_view raw_path, std::string_view raw_query,
                    std::string content_type, std::string body) const;
  void Reset();
  // The family serving `root`, or nullptr.
  Family* Find(std::string_view root) const;
  // Tells every family the domain the tenant is served at.
  void OnServing(const std::string& domain);

 private:
  std::vector<std::unique_ptr<Family>> families_;
  std::map<std::string, Family*, std::less<>> by_root_;
};

}  // namespace ossel_emulator
