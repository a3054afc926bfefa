// Errors are values: every fallible operation returns a Status or a StatusOr<T>.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace common {

// Broad classes of failure, for callers that must tell them apart without
// parsing texts. The text shown to users is always message().
enum class ErrorKind {
  kOk,
  kUnknown,
  kInvalidArgument,   // bad input: configuration, URL, JSON
  kDeadlineExceeded,  // "context deadline exceeded"
  kCancelled,
  kTransport,  // the request never got an answer
  kDecode,     // an answer that could not be decoded
  kApi,        // an error answer of the service; see api_status()
};

class [[nodiscard]] Status {
 public:
  Status() = default;  // success

  static Status Error(std::string message, ErrorKind kind = ErrorKind::kUnknown) {
    Status s;
    s.kind_ = kind == ErrorKind::kOk ? ErrorKind::kUnknown : kind;
    s.message_ = std::move(message);
    return s;
  }
  // An error answer of the service, with the "statusCode" of its body.
  static Status ApiError(std::string message, int api_status) {
    Status s = Error(std::move(message), ErrorKind::kApi);
    s.api_status_ = api_status;
    return s;
  }

  // Marks an error after which the request may or may not have been carried
  // out (sent, then no answer): a create may have made its object.
  Status&& WithOutcomeUnknown() && {
    outcome_unknown_ = true;
    return std::move(*this);
  }

  bool ok() const { return kind_ == ErrorKind::kOk; }
  bool outcome_unknown() const { return outcome_unknown_; }
  ErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // The status code decoded from an error body; absent for other errors.
  std::optional<int> api_status() const { return api_status_; }

  friend bool operator==(const Status&, const Status&) = default;

 private:
  ErrorKind kind_ = ErrorKind::kOk;
  std::string message_;
  std::optional<int> api_status_;
  bool outcome_unknown_ = false;
};

template <typename T>
class [[nodiscard]] StatusOr {
 public:
  StatusOr(T value) : value_(std::move(value)) {}         // NOLINT: implicit by design
  StatusOr(Status status) : status_(std::move(status)) {  // NOLINT
    if (status_.ok()) {
      std::fprintf(stderr, "StatusOr built from an OK status without a value\n");
      std::abort();
    }
  }

  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }

  T& value() & { return Checked(); }
  const T& value() const& { return Checked(); }
  T&& value() && { return std::move(Checked()); }
  T& operator*() & { return Checked(); }
  const T& operator*() const& { return Checked(); }
  T* operator->() { return &Checked(); }
  const T* operator->() const { return &Checked(); }

 private:
  T& Checked() {
    if (!value_) {
      std::fprintf(stderr, "StatusOr accessed without a value: %s\n", status_.message().c_str());
      std::abort();
    }
    return *value_;
  }
  const T& Checked() const { return const_cast<StatusOr*>(this)->Checked(); }

  Status status_;
  std::optional<T> value_;
};

}  // namespace common
