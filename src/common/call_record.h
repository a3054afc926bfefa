// What one plug-in call gathers while it runs, on the thread that serves it:
// the Management API requests it sent (each attempt, retries included; the
// token exchange is no API request) and, for a call that only reads, the
// answers to its GETs, so that nothing is fetched twice within it. Nothing
// outlives the call.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace common {

class CallRecord {
 public:
  // remember_reads: keep each GET's answer for the rest of the call.
  explicit CallRecord(bool remember_reads = false) : remember_reads_(remember_reads) {}
  CallRecord(const CallRecord&) = delete;
  CallRecord& operator=(const CallRecord&) = delete;

  void CountRequest() { requests_.fetch_add(1, std::memory_order_relaxed); }
  long requests() const { return requests_.load(std::memory_order_relaxed); }

  std::optional<std::string> Recalled(const std::string& url) const {
    if (!remember_reads_) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto it = reads_.find(url);
    if (it == reads_.end()) return std::nullopt;
    return it->second;
  }
  void Remember(const std::string& url, const std::string& body) {
    if (!remember_reads_) return;
    std::lock_guard lock(mutex_);
    reads_.insert_or_assign(url, body);
  }
  // After a write nothing read before it may be trusted.
  void Forget() {
    std::lock_guard lock(mutex_);
    reads_.clear();
  }

 private:
  const bool remember_reads_;
  std::atomic<long> requests_{0};
  mutable std::mutex mutex_;
  std::map<std::string, std::string> reads_;
};

namespace call_detail {
inline thread_local CallRecord* current = nullptr;
}  // namespace call_detail

// The record of the call the calling thread serves; null outside one.
inline CallRecord* CurrentCall() { return call_detail::current; }

// Makes `record` the calling thread's current one until the scope ends.
class CallScope {
 public:
  explicit CallScope(CallRecord* record) : previous_(call_detail::current) {
    call_detail::current = record;
  }
  ~CallScope() { call_detail::current = previous_; }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  CallRecord* previous_;
};

}  // namespace common
