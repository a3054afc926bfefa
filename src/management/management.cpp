/*
 * Builds a client for one tenant and carries its requests. New checks the domain, applies the
 * options, fetches a first token and only then installs the transport chain in http_, which
 * requests need. After that, JSON calls go through send and uploads through sendForm; both end in
 * exchange, which sends the request and turns the answer into a decoded object or an error. Within
 * a call record, send can answer a repeated GET from a kept body, while writes and uploads make
 * the record forget. Paths are escaped segment by segment.
 */
#include "management/management.h"

#include <curl/curl.h>

#include <cctype>

#include "transport/curl_library.h"
#include "transport/curl_transport.h"
#include "transport/pipeline_builder.h"
#include "transport/policy.h"
#include "transport/token.h"

namespace management {
namespace {

// Both fields come from the same parsed host, so the name and the URL agree on the port.
struct ParsedDomain {
  std::string host;      // host[:port]
  std::string base_url;  // https://host[:port]
};

// Reduces the input to a host and optional port by letting libcurl parse it as an https URL, then
// refuses input that carries more than that.
common::StatusOr<ParsedDomain> ParseDomain(const std::string& domain) {
  std::string rest = domain;
  if (auto slashes = rest.find("//"); slashes != std::string::npos) rest = rest.substr(slashes + 2);
  std::string text = "https://" + rest;

  auto loaded = transport::LoadCurl();
  if (!loaded.ok()) return loaded.status();
  const transport::CurlLibrary& curl = **loaded;
  // The handle must be released by the same loaded library that made it, so the deleter carries a
  // pointer to it. url is declared after loaded and is therefore destroyed first, while that
  // pointer still holds.
  struct Cleanup {
    const transport::CurlLibrary* curl;
    void operator()(CURLU* url) const { curl->url_cleanup(url); }
  };
  std::unique_ptr<CURLU, Cleanup> url(curl.url(), Cleanup{&curl});
  if (!url) return common::Status::Error("cannot parse URL", common::ErrorKind::kInvalidArgument);
  if (CURLUcode code = curl.url_set(url.get(), CURLUPART_URL, text.c_str(), 0); code != CURLUE_OK) {
    return common::Status::Error("parse \"" + text + "\": " + curl.url_strerror(code),
                                 common::ErrorKind::kInvalidArgument);
  }
  // libcurl hands out an allocated string, which is copied and then freed with its own free. A
  // part the URL lacks comes back as an error code and so as nullopt, which lets the checks below
  // test for presence alone.
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl.url_get(url.get(), which, &value, 0) != CURLUE_OK) return std::nullopt;
    std::string copy = value;
    curl.free(value);
    return copy;
  };
  ParsedDomain parsed;
  parsed.host = part(CURLUPART_HOST).value_or("");
  // "localhost:8443" gives "localhost:8443"; without a port in the input nothing is appended.
  if (auto port = part(CURLUPART_PORT)) parsed.host += ":" + *port;
  // A path (say, the API's own "/api/v2/") would end up in the token URL and
  // the audience, and the tenant would refuse the credentials for it.
  std::string path = part(CURLUPART_PATH).value_or("");
  // libcurl reports "/" for a URL without a path, so "/" has to pass, and "tenant.example/" passes
  // with it.
  if ((!path.empty() && path != "/") || part(CURLUPART_QUERY) || part(CURLUPART_FRAGMENT) ||
      part(CURLUPART_USER)) {
    return common::Status::Error("domain \"" + domain +
                                     "\" must be the tenant's host name or host:port (for "
                                     "example tenant.example or localhost:8443), without a path",
                                 common::ErrorKind::kInvalidArgument);
  }
  parsed.base_url = "https://" + parsed.host;
  return parsed;
}

}  // namespace

Option WithDebug(bool debug) {
  return [debug](Settings& settings) { settings.debug = debug; };
}

// The string lives in the returned option and is copied each time the option runs, so one option
// can configure several clients.
Option WithUserAgent(std::string user_agent) {
  return [user_agent = std::move(user_agent)](Settings& settings) {
    settings.user_agent = user_agent;
  };
}

Option WithClock(std::shared_ptr<const transport::Clock> clock) {
  return [clock = std::move(clock)](Settings& settings) { settings.clock = clock; };
}

Option WithTokenTimeout(transport::Clock::Duration timeout) {
  return [timeout](Settings& settings) { settings.token_timeout = timeout; };
}

Option WithCancellation(std::shared_ptr<const transport::Cancellation> cancellation) {
  return [cancellation = std::move(cancellation)](Settings& settings) {
    settings.cancellation = cancellation;
  };
}

Option WithActionBuildTimeout(std::chrono::milliseconds timeout) {
  return [timeout](Settings& settings) { settings.action_build_timeout = timeout; };
}

// Takes raw text: "a/b" becomes "a%2Fb" and stays one segment. An already escaped value would be
// escaped again, "%2F" turning into "%252F".
std::string PathEscape(std::string_view segment) {
  if (segment == ".") return "%2E";
  if (segment == "..") return "%2E%2E";
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kKept = "-_.~$&+,:;=@";
  std::string out;
  out.reserve(segment.size());
  // The bytes are read as unsigned because std::isalnum does not accept negative values, and c >>
  // 4 must stay within 0 to 15 to index kHex.
  for (unsigned char c : segment) {
    if (std::isalnum(c) || kKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Members are initialised in the order they are declared, and two depend on it: api_url_ reads
// base_url_, and ctx_ reads settings_, after the arguments were moved into them. http_ stays null
// until New sets it.
Management::Management(std::string host, std::string base_url, Settings settings)
    : host_(std::move(host)),
      base_url_(std::move(base_url)),
      api_url_(base_url_ + "/api/v2"),
      settings_(std::move(settings)),
      ctx_(transport::Context(settings_.clock).WithCancellation(settings_.cancellation)) {}

std::string Management::uriOf(std::initializer_list<std::string_view> segments) const {
  std::string url = api_url_;
  for (auto segment : segments) {
    url.push_back('/');
    url += PathEscape(segment);
  }
  return url;
}

common::Status Management::send(std::string_view method, const std::string& url,
                                const std::optional<std::string>& body,
                                const Decoder& decode) const {
  transport::Request request;
  request.method = std::string(method);
  request.url = url;
  if (body) request.body = *body;
  request.headers.Set("Content-Type", "application/json");
  common::CallRecord* call = common::CurrentCall();
  // Only a GET with somewhere to put the answer counts as a read; anything else is treated as a
  // possible change.
  const bool read = method == "GET" && decode;
  // Done before sending, so that the kept answers are gone even if the write fails after the
  // tenant acted on it.
  if (call != nullptr && !read) call->Forget();
  if (call != nullptr && read) {
    // A kept body is decoded into this caller's own object, and nothing is sent.
    if (auto recalled = call->Recalled(url)) return decode(*recalled);
  }
  const transport::Context ctx = ctx_.WithTimeout(kRequestTimeout).WithCall(call);
  if (call == nullptr || !read) return exchange(std::move(request), ctx, decode);
  // Kept only once it decoded, so that a recalled answer reads as the first did.
  std::string answered;
  const common::Status status = exchange(std::move(request), ctx, [&](std::string_view body) {
    common::Status decoded = decode(body);
    if (decoded.ok()) answered = std::string(body);
    return decoded;
  });
  // A 204 never reaches the decoder, so answered stays empty and nothing is kept for it.
  if (status.ok() && !answered.empty()) call->Remember(url, answered);
  return status;
}

common::Status Management::sendForm(const std::string& url, transport::MultipartForm form,
                                    const Decoder& decode) const {
  transport::Request request;
  request.method = "POST";
  request.url = url;
  request.multipart = std::move(form);
  request.headers.Set("Content-Type", "multipart/form-data");  // the transport adds the boundary
  // Not the client's own context: a fresh one, with the same clock and
  // cancellation.
  common::CallRecord* call = common::CurrentCall();
  if (call != nullptr) call->Forget();
  const transport::Context background =
      transport::Context(settings_.clock).WithCancellation(settings_.cancellation).WithCall(call);
  return exchange(std::move(request), background.WithTimeout(kRequestTimeout), decode);
}

// Tells four outcomes apart: a transport failure, an error answer, a 204 that leaves the caller's
// object untouched, and an answer to decode.
common::Status Management::exchange(transport::Request request, const transport::Context& ctx,
                                    const Decoder& decode) const {
  // Copied first, because request is moved away on the next line and the method is needed again
  // for the decode error.
  const std::string method = request.method;
  auto response = http_->Send(std::move(request), ctx);
  if (!response.ok()) return response.status();

  if (response->status < 200 || response->status >= 400) {
    managementError error;
    // If the error body cannot be decoded, the caller gets that decoding failure instead of a
    // managementError.
    if (auto status = wire::Decode(response->body, error); !status.ok()) return status;
    return error.ToStatus();
  }
  if (response->status == 204) return {};
  common::Status decoded;
  // Without an object to fill, only a 204 counts as success. A DELETE answered with 200 and {}
  // ends in the Unmarshal error, and malformed JSON in its parse error.
  if (!decode) {
    auto parsed = wire::ParseJson(response->body);
    decoded = !parsed.ok() ? parsed.status()
                           : common::Status::Error(
                                 "json: Unmarshal(nil): no object to decode the answer into",
                                 common::ErrorKind::kDecode);
  } else {
    decoded = decode(response->body);
  }
  // The tenant said it carried out what was asked; only its answer is
  // unreadable, so a create may well have made its object.
  if (!decoded.ok() && method != "GET") {
    // The original kind is kept, so callers that test for kDecode still match. A GET skips this,
    // since reading changes nothing.
    return common::Status::Error(decoded.message() + " (the tenant answered " +
                                     std::to_string(response->status) + " to " + method +
                                     ", so what it did cannot be told)",
                                 decoded.kind())
        .WithOutcomeUnknown();
  }
  return decoded;
}

common::StatusOr<std::shared_ptr<Management>> New(std::string domain, std::string client_id,
                                                  std::string client_secret,
                                                  std::vector<Option> options) {
  auto parsed = ParseDomain(domain);
  if (!parsed.ok()) return parsed.status();

  Settings settings;
  // Options run in order on the same Settings, so the later of two that set one field wins.
  for (const auto& option : options) option(settings);

  // The constructor is private and New is its friend, so std::make_shared could not call it.
  std::shared_ptr<Management> management(
      new Management(parsed->host, parsed->base_url, std::move(settings)));

  transport::PipelineSettings pipeline;
  pipeline.oauth2 =
      transport::OAuth2(management->base_url_, std::move(client_id), std::move(client_secret));
  pipeline.oauth2.timeout = management->settings_.token_timeout;
  pipeline.user_agent = management->settings_.user_agent;
  pipeline.debug = management->settings_.debug;
  pipeline.base = management->ctx_;
  auto transport = transport::CurlTransport::Create();
  if (!transport.ok()) return transport.status();
  pipeline.transport = std::move(*transport);
  pipeline.trace_sink = management->settings_.trace_sink;

  // Proves the settings; the chain starts with this token, so a run fetches
  // one per credentials.
  auto token_transport = transport::TokenTransport(pipeline);
  // Needs the transport and the OAuth settings already in pipeline, and must come before pipeline
  // is moved into the chain. A refused token ends New here, and the half-built client is released.
  auto token = transport::FetchToken(pipeline.oauth2, *token_transport, management->ctx_);
  if (!token.ok()) return token.status();
  pipeline.first_token = std::move(*token);
  management->http_ = transport::BuildPipeline(std::move(pipeline));
  return management;
}

}  // namespace management
