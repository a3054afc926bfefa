// GET /{root} for a family kept in a RecordList.
#pragma once

#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_request.h"
#include "api_response.h"
#include "paging.h"
#include "record_list.h"

namespace ossel_emulator {

// Reads the paging options, cuts the asked page out of `records` under `mutex` and
// encodes it once the lock is released; `to_json` gives a record's answer form.
template <typename Record, typename ToJson = std::identity>
ApiResponse ListRecords(const ApiRequest& request, std::mutex& mutex,
                        const RecordList<Record>& records, std::string_view key,
                        const ToJson& to_json = {}) {
  PageRequest page;
  if (auto error = ParsePageRequest(request, &page)) return *error;
  std::vector<nlohmann::json> items;
  std::size_t total = 0;
  {
    std::lock_guard lock(mutex);
    const std::vector<Record>& all = records.all();
    total = all.size();
    const auto [first, last] = PageRange(page, total);
    items.reserve(last - first);
    for (std::size_t i = first; i < last; ++i) items.push_back(to_json(all[i]));
  }
  return PagedAnswer(page, std::move(items), total, key);
}

}  // namespace ossel_emulator
