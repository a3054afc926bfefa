// Tenant statistics: active users and daily login and signup counts.
#pragma once

#include <optional>
#include <vector>

#include "common/status.h"
#include "management/list_options.h"
#include "management/wire.h"

namespace management {

class Management;

// Only ever read; absent fields would be written as null.
#define OSSEL_DAILY_STAT_FIELDS(X)                                          \
  X(std::optional<wire::DateTime>, Date, "date", kAlways)                   \
  X(std::optional<long long>, Logins, "logins", kAlways)                    \
  X(std::optional<long long>, Signups, "signups", kAlways)                  \
  X(std::optional<long long>, LeakedPasswords, "leaked_passwords", kAlways) \
  X(std::optional<wire::DateTime>, UpdatedAt, "updated_at", kAlways)        \
  X(std::optional<wire::DateTime>, CreatedAt, "created_at", kAlways)

struct DailyStat {
  OSSEL_RECORD_BODY(DailyStat, OSSEL_DAILY_STAT_FIELDS)
};

class StatManager {
 public:
  explicit StatManager(const Management& management) : management_(management) {}

  // The answer is a bare integer.
  common::StatusOr<long long> ActiveUsers() const;
  // Sends only the caller's options (for example Parameter("from", "20240101")).
  common::StatusOr<std::vector<DailyStat>> Daily(std::vector<ListOption> options = {}) const;

 private:
  const Management& management_;
};

}  // namespace management
