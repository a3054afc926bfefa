// A small libcurl client that trusts only the emulator's CA and keeps its connection alive.
#pragma once

#include <curl/curl.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator.h"

namespace test_support {

struct HttpAnswer {
  CURLcode curl_code = CURLE_OK;
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names lower-cased
  nlohmann::json Json() const {
    return nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  }
};

class HttpsClient {
 public:
  explicit HttpsClient(const ossel_emulator::Emulator& emulator);
  ~HttpsClient();
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  // `path_and_query` is appended to the base URL as it is.
  HttpAnswer Send(const std::string& method, const std::string& path_and_query,
                  const std::string& body = "", std::vector<std::string> headers = {});

  // Fetches a token with HTTP Basic and then sends API requests the way the
  // management client does: Content-Type application/json and a bearer token.
  std::string FetchToken();
  HttpAnswer Api(const std::string& method, const std::string& path_and_query,
                 const std::string& body = "null\n");

  std::string token;

 private:
  std::string base_url_;
  std::string ca_path_;
  std::string client_id_, client_secret_;
  CURL* curl_;
};

std::string BasicHeader(const std::string& id, const std::string& secret);
std::string AudienceForm(const ossel_emulator::Emulator& emulator);

}  // namespace test_support
