/*
 * Keeps one map from token URL to authentication style for the whole process, with a mutex held
 * around each lookup and insertion.
 */
#include "transport/auth_style_memory.h"

#include <map>
#include <mutex>

namespace transport {
namespace {

struct Memory {
  std::mutex mutex;
  std::map<std::string, AuthStyle> styles;
};

Memory& TheMemory() {
  static Memory memory;
  return memory;
}

}  // namespace

std::optional<AuthStyle> RememberedAuthStyle(const std::string& token_url) {
  Memory& memory = TheMemory();
  std::lock_guard lock(memory.mutex);
  auto found = memory.styles.find(token_url);
  if (found == memory.styles.end()) return std::nullopt;
  return found->second;
}

void RememberAuthStyle(const std::string& token_url, AuthStyle style) {
  Memory& memory = TheMemory();
  std::lock_guard lock(memory.mutex);
  // `emplace` leaves an existing entry alone, so when two threads store different styles for one
  // URL, the first stays.
  memory.styles.emplace(token_url, style);
}

}  // namespace transport
