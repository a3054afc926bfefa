// A Management API request as the families see it: path already split and decoded.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace ossel_emulator {

struct ApiRequest {
  std::string method;
  // Decoded path segments after "/api/v2/"; segments[0] names the family.
  std::vector<std::string> segments;
  std::multimap<std::string, std::string> query;  // decoded
  std::string content_type;
  std::string body;
};

}  // namespace ossel_emulator
