// A request answered into a fresh record: the holder read every family shares.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"
#include "management/management.h"

namespace management {

// The holder goes out as the body ("null" while it holds nothing), so the
// path alone says what is asked. An answer of "null" (or no body) yields the
// empty record.
template <class T>
common::StatusOr<T> AnswerRecord(const Management& management, std::string_view method,
                                 const std::string& url) {
  std::optional<T> holder;
  if (auto status = management.request(method, url, &holder); !status.ok()) return status;
  return holder.value_or(T{});
}

template <class T>
common::StatusOr<T> ReadRecord(const Management& management, const std::string& url) {
  return AnswerRecord<T>(management, "GET", url);
}

// For endpoints whose result holder is a new record with nothing set: the
// request carries its JSON form ("{}", or 0 for a number) instead of "null".
template <class T>
common::StatusOr<T> ReadNewRecord(const Management& management, const char* method,
                                  const std::string& url) {
  T record{};
  if (auto status = management.request(method, url, &record); !status.ok()) return status;
  return record;
}

}  // namespace management
