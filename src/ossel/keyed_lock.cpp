#include "ossel/keyed_lock.h"

namespace ossel {

KeyedLock::Held::Held(KeyedLock& owner, std::string key) : owner_(owner), key_(std::move(key)) {
  owner_.Acquire(key_);
}

KeyedLock::Held::~Held() { owner_.Release(key_); }

void KeyedLock::Acquire(const std::string& key) {
  std::unique_lock lock(mutex_);
  Entry& entry = entries_[key];
  ++entry.waiting;
  freed_.Wait(lock, [&] { return !entry.held; });
  --entry.waiting;
  entry.held = true;
}

void KeyedLock::Release(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  it->second.held = false;
  if (it->second.waiting == 0) entries_.erase(it);
  freed_.NotifyAll();
}

std::size_t KeyedLock::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

KeyedLock& ReadModifyWriteLock() {
  static KeyedLock lock;
  return lock;
}

}  // namespace ossel
