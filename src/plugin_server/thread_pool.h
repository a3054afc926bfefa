// Worker threads fed from a bounded queue. Workers are started as tasks
// arrive and none is idle, up to a limit, so a plug-in that is only asked for
// its schema never starts more than one, and start-up costs no threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/status.h"

namespace plugin_server {

class ThreadPool {
 public:
  explicit ThreadPool(std::size_t max_queued);
  ~ThreadPool();  // Same as Close().
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Allows up to `threads` workers (at least one); none is started yet.
  common::Status Start(std::size_t threads);
  // Queues a task, waiting while the queue is full, and starts a worker when
  // the waiting tasks outnumber the idle ones. Tasks must not throw. Returns
  // false once the pool is closed; the task is then not run. When no worker
  // can be started at all, the task runs on the calling thread.
  bool Submit(std::function<void()> task);
  // Drops every queued task that has not started.
  void DiscardQueued();
  // Stops taking tasks, runs the queued ones, and joins the workers.
  void Close();

  std::size_t started_workers() const;

 private:
  void Work();

  const std::size_t max_queued_;
  std::size_t max_threads_ = 1;
  mutable std::mutex mutex_;
  std::condition_variable has_task_;
  std::condition_variable has_room_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  bool closed_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace plugin_server
