// The request and answer values that travel through the transport chain.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace transport {

// Header fields in the order they were added; names compare without case.
class Headers {
 public:
  void Set(std::string name, std::string value);  // replaces every field of that name
  void Add(std::string name, std::string value);
  void Remove(std::string_view name);
  std::optional<std::string> Get(std::string_view name) const;
  bool Has(std::string_view name) const { return Get(name).has_value(); }
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// One part of a multipart/form-data body: a plain field, or a file when it
// has a file name.
struct FormPart {
  std::string name;
  std::string data;
  std::string filename;      // empty: a plain field
  std::string content_type;  // empty: no Content-Type header for the part
};

// The parts in the order they are sent. The transport encodes them and picks
// a fresh boundary for every attempt.
struct MultipartForm {
  std::vector<FormPart> parts;
};

struct Request {
  std::string method;
  std::string url;
  Headers headers;
  std::string body;
  // When set, sent instead of body. A Content-Type of "multipart/form-data"
  // gets the boundary added by the transport.
  std::optional<MultipartForm> multipart;
  // 0: read the whole answer; otherwise bytes past the limit are dropped.
  std::size_t response_body_limit = 0;
  // Whether it may go out again once some of it may have reached the server
  // (a connection that ended without an answer). Unset: by the method.
  std::optional<bool> resend_safe;
};

// GET, HEAD, PUT and DELETE may be sent again; POST and PATCH may have been
// carried out already, so they are not, unless the request says so.
bool MayResend(const Request& request);

struct Response {
  int status = 0;
  std::string reason;  // the reason phrase of the status line, e.g. "Unauthorized"
  std::string protocol = "HTTP/1.1";
  Headers headers;
  std::string body;

  // "401 Unauthorized"
  std::string StatusLine() const;
};

// The standard reason phrase of a status code ("" when unknown).
std::string_view ReasonPhrase(int status);

}  // namespace transport
