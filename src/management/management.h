// The typed client of one tenant's Management API (version 2). The families
// are reached through their managers, each built on the client when needed:
// RuleManager(api).Create(rule) (management/rule.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "management/management_error.h"
#include "management/wire.h"
#include "transport/clock.h"
#include "transport/context.h"
#include "transport/http_message.h"
#include "transport/log_sink.h"
#include "transport/oauth2_config.h"

namespace transport {
class Pipeline;
}  // namespace transport

namespace management {

// The client's product token: the default user agent, and the first part of
// the provider's.
inline constexpr char kProductToken[] = "ossel-management-cpp/3.0.0";
inline constexpr std::chrono::seconds kRequestTimeout{60};

struct Settings {
  bool debug = false;
  std::string user_agent = kProductToken;
  // Time as the chain sees it; tests inject one that does not really sleep.
  std::shared_ptr<const transport::Clock> clock = transport::DefaultClock();
  transport::LogSink trace_sink = transport::WriteToStandardLog;
  // The whole token request's limit; tests shorten it.
  transport::Clock::Duration token_timeout = transport::kTokenRequestTimeout;
  // Ends every request of the client, the token's included, once cancelled.
  std::shared_ptr<const transport::Cancellation> cancellation;
  // How long a create or update waits for an action's build.
  std::chrono::milliseconds action_build_timeout = std::chrono::minutes(5);
};

// Applied in order inside New, before the token is fetched and the chain built.
using Option = std::function<void(Settings&)>;

Option WithDebug(bool debug);
Option WithUserAgent(std::string user_agent);
Option WithClock(std::shared_ptr<const transport::Clock> clock);
Option WithTokenTimeout(transport::Clock::Duration timeout);
Option WithCancellation(std::shared_ptr<const transport::Cancellation> cancellation);
Option WithActionBuildTimeout(std::chrono::milliseconds timeout);

class Management {
 public:
  Management(const Management&) = delete;
  Management& operator=(const Management&) = delete;

  // "https://host[:port]/api/v2/" and the segments, each escaped on its own.
  template <class... Segments>
  std::string uri(const Segments&... segments) const {
    return uriOf({std::string_view(segments)...});
  }
  std::string uriOf(std::initializer_list<std::string_view> segments) const;

  // Writes object (if any) as the body and reads the answer back into it.
  // T is a record, a std::optional of one (an unset holder is sent as
  // "null"), or a std::optional/std::vector of records.
  template <class T>
  common::Status request(std::string_view method, const std::string& url, T* object) const {
    if (object == nullptr) return send(method, url, std::nullopt, nullptr);
    auto body = wire::EncodeBody(*object);
    if (!body.ok()) return body.status();  // nothing is sent
    return send(method, url, *body,
                [object](std::string_view answer) { return wire::Decode(answer, *object); });
  }
  common::Status request(std::string_view method, const std::string& url, std::nullptr_t) const {
    return send(method, url, std::nullopt, nullptr);
  }

  // POSTs form as multipart/form-data through the same chain, under a
  // deadline counted from a fresh context; answers are read as request's.
  template <class T>
  common::Status upload(const std::string& url, transport::MultipartForm form, T* object) const {
    return sendForm(url, std::move(form),
                    [object](std::string_view answer) { return wire::Decode(answer, *object); });
  }

  const std::string& base_url() const { return base_url_; }  // "https://host[:port]"
  const std::string& host() const { return host_; }          // host[:port]
  const std::string& user_agent() const { return settings_.user_agent; }
  bool debug() const { return settings_.debug; }
  // The client's clock and cancellation, for waits between requests.
  const transport::Context& context() const { return ctx_; }
  std::chrono::milliseconds action_build_timeout() const { return settings_.action_build_timeout; }

 private:
  friend common::StatusOr<std::shared_ptr<Management>> New(std::string, std::string, std::string,
                                                           std::vector<Option>);
  using Decoder = std::function<common::Status(std::string_view body)>;

  Management(std::string host, std::string base_url, Settings settings);
  common::Status send(std::string_view method, const std::string& url,
                      const std::optional<std::string>& body, const Decoder& decode) const;
  common::Status sendForm(const std::string& url, transport::MultipartForm form,
                          const Decoder& decode) const;
  common::Status exchange(transport::Request request, const transport::Context& ctx,
                          const Decoder& decode) const;

  std::string host_;
  std::string base_url_;
  std::string api_url_;  // base_url_ + "/api/v2", the prefix of every uri
  Settings settings_;
  transport::Context ctx_;
  std::shared_ptr<transport::Pipeline> http_;
};

// Normalises the domain (a scheme in front is dropped; a path is an error),
// proves the credentials with one token fetch and stacks the transport chain.
common::StatusOr<std::shared_ptr<Management>> New(std::string domain, std::string client_id,
                                                  std::string client_secret,
                                                  std::vector<Option> options = {});

// Percent-escaping of one path segment; "." and ".." come out as %2E and
// %2E%2E so that no segment is dropped or climbs on the way.
std::string PathEscape(std::string_view segment);

}  // namespace management
