/*
 * Renders a request or an answer as HTTP/1.1-style text: start line, headers, blank line, body.
 * Both renderers leave out Authorization and hand the body to the masking code with the URL's
 * path, cut before the query. URLs are split by plain string searches, without validation.
 */
#include "transport/dump.h"

#include "transport/trace_masking.h"

namespace transport {
namespace {

std::string_view AfterScheme(const std::string& url) {
  auto scheme_end = url.find("://");
  std::string_view rest(url);
  return scheme_end == std::string::npos ? rest : rest.substr(scheme_end + 3);
}

void AppendHeaders(std::string& out, const Headers& headers) {
  for (const auto& [name, value] : headers.fields()) {
    if (EqualsIgnoringCase(name, "Authorization")) continue;
    out += name + ": " + value + "\r\n";
  }
}

}  // namespace

std::string UrlHost(const std::string& url) {
  std::string_view rest = AfterScheme(url);
  return std::string(rest.substr(0, rest.find_first_of("/?#")));
}

std::string UrlPath(const std::string& url) {
  std::string_view rest = AfterScheme(url);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return {};
  // The query stays, as the request line needs it; callers that want the bare path cut it at '?'.
  return std::string(rest.substr(slash));
}

std::string dumpRequest(const Request& request) {
  std::string target = UrlPath(request.url);
  if (target.empty()) target.push_back('/');
  std::string out = request.method + " " + target + " HTTP/1.1\r\n";
  out += "Host: " + UrlHost(request.url) + "\r\n";
  AppendHeaders(out, request.headers);
  // A form's length is known only once curl has encoded it.
  if (!request.multipart && !request.body.empty() && !request.headers.Has("Content-Length")) {
    out += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  }
  out += "\r\n";
  std::string path = UrlPath(request.url);
  // Without a '?', npos keeps the whole path. An empty path stays empty here, although the request
  // line shows "/".
  path = path.substr(0, path.find('?'));
  out += request.multipart ? MaskMultipartForm(*request.multipart, path)
                           : MaskBody(request.body, path);
  return out;
}

std::string dumpResponse(const Response& response, const std::string& request_url) {
  std::string out = response.protocol + " " + response.StatusLine() + "\r\n";
  AppendHeaders(out, response.headers);
  out += "\r\n";
  std::string path = UrlPath(request_url);
  out += MaskBody(response.body, path.substr(0, path.find('?')));
  return out;
}

}  // namespace transport
