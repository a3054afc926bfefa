/*
 * Workers take tasks from one queue under a single mutex, with one condition for work and one for
 * room. Setting closed_ wakes both sides: waiting submitters give up, while workers finish the
 * queue before they return.
 */
#include "framework/plugin_server/thread_pool.h"

#include <system_error>
#include <utility>

namespace framework::plugin_server {

ThreadPool::ThreadPool(std::size_t max_queued) : max_queued_(max_queued == 0 ? 1 : max_queued) {}

ThreadPool::~ThreadPool() { Close(); }

common::Status ThreadPool::Start(std::size_t threads) {
  try {
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
  } catch (const std::system_error& e) {
    // Joins the workers already started and leaves the pool closed.
    Close();
    return common::Status::Error(std::string("cannot start a worker thread: ") + e.what());
  }
  return {};
}

bool ThreadPool::Submit(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  has_room_.wait(lock, [this] { return closed_ || queue_.size() < max_queued_; });
  if (closed_) return false;
  queue_.push_back(std::move(task));
  has_task_.notify_one();
  return true;
}

void ThreadPool::DiscardQueued() {
  // Declared outside the lock's scope, so the dropped tasks are destroyed after the mutex is
  // released.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
  }
  has_room_.notify_all();
}

// A task must not call this, as its worker would join itself.
void ThreadPool::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  has_task_.notify_all();
  has_room_.notify_all();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
}

void ThreadPool::Work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      has_task_.wait(lock, [this] { return closed_ || !queue_.empty(); });
      if (queue_.empty()) return;  // closed and drained
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    has_room_.notify_one();
    task();
  }
}

}  // namespace framework::plugin_server
