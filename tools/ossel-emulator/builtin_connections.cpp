/*
 * Answers connection lookups from a constant table of two names and gives nullopt for any other.
 * One instance, created on first use, is shared by reference among all callers.
 */
#include "directories.h"

#include <map>

namespace ossel_emulator {
namespace {

class Fixed final : public ConnectionDirectory {
 public:
  std::optional<std::string> StrategyOf(const std::string& name) const override {
    static const std::map<std::string, std::string> kConnections = {
        {"Username-Password-Authentication", kDatabaseStrategy},
        {"google-oauth2", "google-oauth2"},
    };
    auto it = kConnections.find(name);
    if (it == kConnections.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace

const ConnectionDirectory& BuiltInConnections() {
  static const Fixed connections;
  return connections;
}

}  // namespace ossel_emulator
