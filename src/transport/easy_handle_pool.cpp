/*
 * Lends out curl easy handles, last returned first, through a unique_ptr whose deleter puts them
 * back. The mutex guards only the idle list; curl calls run outside it.
 */
#include "transport/easy_handle_pool.h"

#include "transport/curl_library.h"

#include <curl/curl.h>

namespace transport {

EasyHandlePool::~EasyHandlePool() { Clear(); }

void EasyHandlePool::Clear() {
  std::vector<CURL*> idle;
  {
    std::lock_guard lock(mutex_);
    idle.swap(idle_);
  }
  for (CURL* handle : idle) Curl().easy_cleanup(handle);
}

EasyHandlePool::Handle EasyHandlePool::Take() {
  CURL* handle = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      handle = idle_.back();
      idle_.pop_back();
    }
  }
  if (handle == nullptr) handle = Curl().easy_init();
  // The deleter keeps a raw pointer to this pool, so the pool must outlive the handles it lends.
  return Handle(handle, Release{this});
}

void EasyHandlePool::Put(CURL* handle) {
  if (handle == nullptr) return;
  // Clears every option of the last request; connections live in the share.
  Curl().easy_reset(handle);
  {
    std::lock_guard lock(mutex_);
    if (idle_.size() < max_idle_) {
      idle_.push_back(handle);
      return;
    }
  }
  Curl().easy_cleanup(handle);
}

}  // namespace transport
