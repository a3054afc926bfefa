// The record of every request to the token endpoint and the API, for tests to inspect.
#pragma once

#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator.h"

namespace ossel_emulator {

class RequestJournal {
 public:
  void Add(JournalEntry entry);
  std::vector<JournalEntry> Entries() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<JournalEntry> entries_;
};

// Header names in the canonical form ("content-type" -> "Content-Type") so lookups
// in a JournalEntry do not depend on the letter case a client chose.
std::string CanonicalHeaderName(std::string_view name);

nlohmann::json JournalToJson(const std::vector<JournalEntry>& entries);

}  // namespace ossel_emulator
