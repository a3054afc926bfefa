// A family's stored objects in creation order, which is also list order.
#pragma once

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace ossel_emulator {

// Takes no lock of its own: the family holds its lock around each use, so that a
// lookup and the change that follows it are one step.
template <typename Record>
class RecordList {
 public:
  // The first record `matches` accepts, or nullptr.
  template <typename Matches>
  Record* Find(const Matches& matches) {
    auto it = std::find_if(records_.begin(), records_.end(), matches);
    return it == records_.end() ? nullptr : &*it;
  }

  template <typename Matches>
  bool Contains(const Matches& matches) const {
    return std::any_of(records_.begin(), records_.end(), matches);
  }

  // Takes out the first record `matches` accepts; nullopt when there is none.
  template <typename Matches>
  std::optional<Record> Remove(const Matches& matches) {
    auto it = std::find_if(records_.begin(), records_.end(), matches);
    if (it == records_.end()) return std::nullopt;
    std::optional<Record> removed(std::move(*it));
    records_.erase(it);
    return removed;
  }

  template <typename Matches>
  void RemoveAll(const Matches& matches) {
    std::erase_if(records_, matches);
  }

  void Add(Record record) { records_.push_back(std::move(record)); }
  void Clear() { records_.clear(); }
  const std::vector<Record>& all() const { return records_; }

 private:
  std::vector<Record> records_;
};

}  // namespace ossel_emulator
