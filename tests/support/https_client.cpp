/*
 * Sends HTTPS requests to the emulator over one reused libcurl handle and gathers status, headers
 * and body into an HttpAnswer. Api fetches a bearer token on first use through FetchToken, then
 * both go through Send. Options stay on the handle between requests, so Send sets each one it
 * depends on every time.
 */
#include "https_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace test_support {
namespace {

// libcurl may deliver a body in several pieces, so each is appended. Returning anything but the
// full byte count would abort the transfer.
size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Called once per header line. The status line and the closing blank line have no colon and are
// skipped; a repeated name keeps its last value.
size_t CollectHeader(char* data, size_t size, size_t count, void* user) {
  std::string line(data, size * count);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // The unsigned char parameter matters: tolower is undefined for negative char values.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of("\r\n") + 1);
    (*static_cast<std::map<std::string, std::string>*>(user))[name] = value;
  }
  return size * count;
}

std::string Base64(const std::string& in) {
  static const char* kTable = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  // Holds the number of unwritten bits minus 6, so a digit is ready whenever it is not negative.
  // For "M" (77), bits becomes 2 and 77 >> 2 = 19 gives T; the two bits left over, padded with
  // zeros, give 16, which is Q, and the result is "TQ==".
  int bits = -6;
  for (unsigned char c : in) {
    value = (value << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out.push_back(kTable[(value >> bits) & 0x3F]);
      bits -= 6;
    }
  }
  if (bits > -6) out.push_back(kTable[((value << 8) >> (bits + 8)) & 0x3F]);
  while (out.size() % 4) out.push_back('=');
  return out;
}

std::string QueryEscape(const std::string& text) {
  char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
  std::string out(escaped);
  // libcurl allocated the escaped text, so it must also free it, after the copy is made.
  curl_free(escaped);
  return out;
}

}  // namespace

// Both parts are escaped before joining, so a colon in the id cannot pass for the separator: "a:b"
// becomes "a%3Ab".
std::string BasicHeader(const std::string& id, const std::string& secret) {
  return "Authorization: Basic " + Base64(QueryEscape(id) + ":" + QueryEscape(secret));
}

std::string AudienceForm(const ossel_emulator::Emulator& emulator) {
  return "grant_type=client_credentials&audience=" + QueryEscape(emulator.base_url() + "/api/v2/");
}

HttpsClient::HttpsClient(const ossel_emulator::Emulator& emulator)
    : base_url_(emulator.base_url()),
      ca_path_(emulator.ca_path()),
      client_id_(emulator.client_id()),
      client_secret_(emulator.client_secret()),
      curl_(curl_easy_init()) {}

HttpsClient::~HttpsClient() { curl_easy_cleanup(curl_); }

HttpAnswer HttpsClient::Send(const std::string& method, const std::string& path_and_query,
                             const std::string& body, std::vector<std::string> headers) {
  HttpAnswer answer;
  std::string url = base_url_ + path_and_query;
  curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl_, CURLOPT_CAINFO, ca_path_.c_str());
  // Clears the default certificate directory, leaving the emulator's CA file as the source of
  // trust.
  curl_easy_setopt(curl_, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method.c_str());
  // Keeps sequences such as "/../" in the path, which libcurl would otherwise resolve before
  // sending.
  curl_easy_setopt(curl_, CURLOPT_PATH_AS_IS, 1L);
  // These three methods go out with a body even when it is empty.
  const bool sends_body = !body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  if (!sends_body) {
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, nullptr);
    // Takes the handle back from an earlier request with a body; the method name is then set again
    // so that a DELETE still goes out as DELETE.
    curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    // libcurl keeps only the pointer, so the body must live until the transfer ends. The explicit
    // size lets it contain zero bytes.
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_slist* list = nullptr;
  // A header name with nothing after the colon removes that header, so larger bodies do not wait
  // for a "100 Continue" answer.
  headers.push_back("Expect:");
  for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, CollectHeader);
  curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &answer.headers);
  answer.curl_code = curl_easy_perform(curl_);
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &answer.status);
  // The list may be freed only after the transfer, since the handle refers to it until then.
  curl_slist_free_all(list);
  return answer;
}

std::string HttpsClient::FetchToken() {
  std::string form =
      "grant_type=client_credentials&audience=" + QueryEscape(base_url_ + "/api/v2/");
  HttpAnswer answer = Send(
      "POST", "/oauth/token", form,
      {BasicHeader(client_id_, client_secret_), "Content-Type: application/x-www-form-urlencoded"});
  EXPECT_EQ(answer.status, 200) << answer.body;
  nlohmann::json json = answer.Json();
  // An answer without a token leaves this empty, so the next Api call tries again.
  token = json.is_object() && json.contains("access_token")
              ? json["access_token"].get<std::string>()
              : "";
  return token;
}

HttpAnswer HttpsClient::Api(const std::string& method, const std::string& path_and_query,
                            const std::string& body) {
  // A token that a test has set itself is used as it is; nothing here renews one that has been
  // refused.
  if (token.empty()) FetchToken();
  return Send(method, "/api/v2/" + path_and_query, body,
              {"Authorization: Bearer " + token, "Content-Type: application/json"});
}

}  // namespace test_support
