/*
 * Keeps recorded requests in arrival order behind a mutex, and turns them into JSON for
 * inspection.
 */
#include "journal.h"

#include <cctype>

namespace ossel_emulator {

void RequestJournal::Add(JournalEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<JournalEntry> RequestJournal::Entries() const {
  std::lock_guard lock(mutex_);
  // The copy is made under the lock, so a caller can walk it while other threads go on adding.
  return entries_;
}

void RequestJournal::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  // `start` is true at the first letter and after each hyphen: "x-API-key" becomes "X-Api-Key".
  bool start = true;
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    c = static_cast<char>(start ? std::toupper(u) : std::tolower(u));
    start = c == '-';
  }
  return out;
}

nlohmann::json JournalToJson(const std::vector<JournalEntry>& entries) {
  nlohmann::json out = nlohmann::json::array();
  for (const JournalEntry& entry : entries) {
    out.push_back({{"method", entry.method},
                   {"path", entry.path},
                   {"query", entry.query},
                   {"headers", entry.headers},
                   {"body", entry.body}});
  }
  return out;
}

}  // namespace ossel_emulator
