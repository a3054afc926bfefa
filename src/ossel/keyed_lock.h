// One mutex per target object, for the types that change one element of a
// list the tenant only replaces whole: a read-modify-write of one object's
// list must not interleave with another of the same object, or one of them
// loses the other's element. Different objects do not wait for each other.
// It is held across requests: a fiber waiting for a key suspends.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "transport/fiber.h"

namespace ossel {

class KeyedLock {
 public:
  // Held until destroyed.
  class Held {
   public:
    Held(KeyedLock& owner, std::string key);
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    KeyedLock& owner_;
    std::string key_;
  };

  // Waits until no other holder has `key`.
  [[nodiscard]] Held Lock(std::string key) { return Held(*this, std::move(key)); }

  // How many keys are held or waited for (entries are dropped when free).
  std::size_t Size() const;

 private:
  struct Entry {
    bool held = false;
    int waiting = 0;
  };
  void Acquire(const std::string& key);
  void Release(const std::string& key);

  mutable std::mutex mutex_;
  transport::FiberCondition freed_;
  std::map<std::string, Entry> entries_;
};

// The plug-in's one lock of read-modify-writes, keyed "<family>/<object id>".
KeyedLock& ReadModifyWriteLock();

}  // namespace ossel
