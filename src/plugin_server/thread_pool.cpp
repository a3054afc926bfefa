#include "plugin_server/thread_pool.h"

#include <system_error>
#include <utility>

namespace plugin_server {

ThreadPool::ThreadPool(std::size_t max_queued) : max_queued_(max_queued == 0 ? 1 : max_queued) {}

ThreadPool::~ThreadPool() { Close(); }

common::Status ThreadPool::Start(std::size_t threads) {
  std::lock_guard lock(mutex_);
  max_threads_ = threads == 0 ? 1 : threads;
  return {};
}

bool ThreadPool::Submit(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  has_room_.wait(lock, [this] { return closed_ || queue_.size() < max_queued_; });
  if (closed_) return false;
  queue_.push_back(std::move(task));
  if (queue_.size() > idle_ && workers_.size() < max_threads_) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      if (workers_.empty()) {
        // Better slow than never: with no worker at all, run it here.
        std::function<void()> now = std::move(queue_.back());
        queue_.pop_back();
        lock.unlock();
        now();
        return true;
      }
    }
  }
  has_task_.notify_one();
  return true;
}

void ThreadPool::DiscardQueued() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
  }
  has_room_.notify_all();
}

void ThreadPool::Close() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    workers.swap(workers_);
  }
  has_task_.notify_all();
  has_room_.notify_all();
  for (auto& worker : workers) {
    if (worker.joinable()) worker.join();
  }
}

std::size_t ThreadPool::started_workers() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void ThreadPool::Work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      has_task_.wait(lock, [this] { return closed_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;  // closed and drained
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    has_room_.notify_one();
    task();
  }
}

}  // namespace plugin_server
