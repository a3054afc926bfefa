// A fixed set of worker threads fed from a bounded queue.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/status.h"

namespace framework::plugin_server {

class ThreadPool {
 public:
  explicit ThreadPool(std::size_t max_queued);
  ~ThreadPool();  // Same as Close().
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Starts the workers; fails when the system refuses a thread.
  common::Status Start(std::size_t threads);
  // Queues a task, waiting while the queue is full. Tasks must not throw.
  // Returns false once the pool is closed; the task is then not run.
  bool Submit(std::function<void()> task);
  // Drops every queued task that has not started.
  void DiscardQueued();
  // Stops taking tasks, runs the queued ones, and joins the workers.
  void Close();

 private:
  void Work();

  const std::size_t max_queued_;
  std::mutex mutex_;
  std::condition_variable has_task_;
  std::condition_variable has_room_;
  std::deque<std::function<void()>> queue_;
  bool closed_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace framework::plugin_server
