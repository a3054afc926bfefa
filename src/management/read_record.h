// A GET decoded into a fresh record: the holder read every family shares.
#pragma once

#include <optional>
#include <string>

#include "common/status.h"
#include "management/management.h"

namespace management {

// An answer of "null" (or no body) yields the empty record.
template <class T>
common::StatusOr<T> ReadRecord(const Management& management, const std::string& url) {
  std::optional<T> holder;
  if (auto status = management.request("GET", url, &holder); !status.ok()) return status;
  return holder.value_or(T{});
}

// The same GET with a holder that exists already: the body sent is its JSON
// form ("{}" for an empty record, 0 for a number) instead of "null".
template <class T>
common::StatusOr<T> ReadIntoEmpty(const Management& management, const std::string& url) {
  T holder{};
  if (auto status = management.request("GET", url, &holder); !status.ok()) return status;
  return holder;
}

}  // namespace management
