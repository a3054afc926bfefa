#include "control_endpoints.h"

#include <nlohmann/json.hpp>

#include "fault_injector.h"
#include "journal.h"

namespace ossel_emulator {
namespace {

ApiResponse MethodNotAllowed() { return ErrorResponse(405, "Method Not Allowed"); }

// Success is a default ApiResponse, which callers tell from an error by its status of 200. An
// empty body is not valid JSON and gets the 400.
ApiResponse ParseBody(const std::string& body, nlohmann::json* out) {
  *out = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (out->is_discarded()) return ErrorResponse(400, "Invalid request payload JSON format");
  return ApiResponse{};
}

}  // namespace

ApiResponse HandleControl(Emulator& emulator, const std::string& method,
                          const std::string& raw_path, const std::string& body) {
  const std::string name = raw_path.substr(kControlPrefix.size());
  if (name == "journal") {
    if (method == "GET") return JsonResponse(200, JournalToJson(emulator.Journal()));
    if (method == "DELETE") {
      emulator.ClearJournal();
      return NoContent();
    }
    return MethodNotAllowed();
  }
  if (name == "faults") {
    if (method == "DELETE") {
      emulator.ClearFaults();
      return NoContent();
    }
    if (method != "POST") return MethodNotAllowed();
    nlohmann::json value;
    if (ApiResponse bad = ParseBody(body, &value); bad.status != 200) return bad;
    common::StatusOr<FaultRule> rule = FaultRuleFromJson(value);
    if (!rule.ok()) return ErrorResponse(400, rule.status().message());
    emulator.AddFault(*rule);
    return JsonResponse(201, value);
  }
  if (name == "latency") {
    if (method != "PUT") return MethodNotAllowed();
    nlohmann::json value;
    if (ApiResponse bad = ParseBody(body, &value); bad.status != 200) return bad;
    if (!value.is_object() || !value.contains("ms") || !value["ms"].is_number_integer() ||
        value["ms"].get<long long>() < 0 || value["ms"].get<long long>() > 600000) {
      return ErrorResponse(400, "expected {\"ms\": N} with 0 <= N <= 600000");
    }
    emulator.SetLatencyMs(value["ms"].get<int>());
    return JsonResponse(200, value);
  }
  if (name == "rate-limit") {
    if (method == "DELETE") {
      emulator.ClearRateLimit();
      return NoContent();
    }
    if (method != "PUT") return MethodNotAllowed();
    nlohmann::json value;
    if (ApiResponse bad = ParseBody(body, &value); bad.status != 200) return bad;
    if (!value.is_object() || !value.contains("rate") || !value["rate"].is_number() ||
        !(value["rate"].get<double>() > 0) || !value.contains("burst") ||
        !value["burst"].is_number_integer() || value["burst"].get<long long>() < 1 ||
        value["burst"].get<long long>() > 1000000) {
      return ErrorResponse(400,
                           "expected {\"rate\": R, \"burst\": B} with R > 0 and 1 <= B <= 1000000");
    }
    emulator.SetRateLimit(value["rate"].get<double>(), value["burst"].get<int>());
    return JsonResponse(200, value);
  }
  if (name == "action-build") {
    if (method == "DELETE") {
      emulator.SetActionBuild(ActionBuild{});
      return NoContent();
    }
    if (method != "PUT") return MethodNotAllowed();
    nlohmann::json value;
    if (ApiResponse bad = ParseBody(body, &value); bad.status != 200) return bad;
    const auto whole = [&](const char* key, long long high) {
      return !value.contains(key) ||
             (value[key].is_number_integer() && value[key].get<long long>() >= 0 &&
              value[key].get<long long>() <= high);
    };
    const bool outcome_ok = !value.is_object() || !value.contains("outcome") ||
                            (value["outcome"].is_string() &&
                             (value["outcome"] == "built" || value["outcome"] == "failed" ||
                              value["outcome"] == "never"));
    if (!value.is_object() || !whole("delay_ms", 600000) || !whole("reads", 1000000) ||
        !outcome_ok) {
      return ErrorResponse(400,
                           "expected {\"delay_ms\": N, \"reads\": K, \"outcome\": "
                           "\"built\"|\"failed\"|\"never\"} with 0 <= N <= 600000, 0 <= K");
    }
    ActionBuild build;
    build.delay_ms = value.value("delay_ms", build.delay_ms);
    build.reads = value.value("reads", build.reads);
    build.outcome = value.value("outcome", build.outcome);
    emulator.SetActionBuild(build);
    return JsonResponse(
        200, {{"delay_ms", build.delay_ms}, {"reads", build.reads}, {"outcome", build.outcome}});
  }
  if (name == "reset") {
    if (method != "POST") return MethodNotAllowed();
    emulator.Reset();
    return NoContent();
  }
  if (name == "expire-tokens") {
    if (method != "POST") return MethodNotAllowed();
    emulator.ExpireTokens();
    return NoContent();
  }
  if (name == "stats") {
    if (method != "GET") return MethodNotAllowed();
    return JsonResponse(200, {{"token_requests", emulator.token_requests()},
                              {"connections_accepted", emulator.connections_accepted()},
                              {"rate_limited", emulator.rate_limited()}});
  }
  return ErrorResponse(404, "Not Found");
}

}  // namespace ossel_emulator
