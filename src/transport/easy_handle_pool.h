// A few libcurl easy handles kept for reuse, so a request does not build a
// handle (and the multi handle libcurl makes behind it) of its own.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace transport {

class EasyHandlePool {
 public:
  struct Release {
    EasyHandlePool* pool;
    void operator()(CURL* handle) const { pool->Put(handle); }
  };
  using Handle = std::unique_ptr<CURL, Release>;

  explicit EasyHandlePool(std::size_t max_idle) : max_idle_(max_idle) {}
  ~EasyHandlePool();
  EasyHandlePool(const EasyHandlePool&) = delete;
  EasyHandlePool& operator=(const EasyHandlePool&) = delete;

  // An idle handle, reset to libcurl's defaults, or a new one; null when
  // libcurl cannot make one.
  Handle Take();
  // Frees the idle handles; the owner calls it before the share they used goes.
  void Clear();

 private:
  void Put(CURL* handle);

  const std::size_t max_idle_;
  std::mutex mutex_;
  std::vector<CURL*> idle_;
};

}  // namespace transport
