// Worker threads fed from a bounded queue. Workers are started as tasks
// arrive and none is idle, up to a limit, so a plug-in that is only asked for
// its schema never starts more than one, and start-up costs no threads.
//
// A task goes straight to one idle worker, the one idle for the shortest
// time, which is woken alone: no worker wakes to find the task taken, and
// none waits for a lock its waker still holds.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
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
  // Hands a task to an idle worker, starts a worker for it when none is idle,
  // or queues it, waiting while the queue is full. Tasks must not throw.
  // Returns false once the pool is closed; the task is then not run. When no
  // worker can be started at all, the task runs on the calling thread.
  bool Submit(std::function<void()> task);
  // Drops every queued task that has not started.
  void DiscardQueued();
  // Stops taking tasks, runs the queued ones, and joins the workers.
  void Close();

  std::size_t started_workers() const;

 private:
  // Each worker sleeps on its own condition, so waking one wakes no other.
  // (std::binary_semaphore yields while it waits, which a loaded machine
  // pays for in preemptions.)
  struct Worker {
    std::mutex mutex;
    std::condition_variable woken;
    bool has_task = false;  // `task` is set, or the pool closed
    std::function<void()> task;
    std::thread thread;
    void Wake(std::function<void()> next);  // empty when the pool closes
    std::function<void()> Await();
  };
  void Work(Worker& self);

  const std::size_t max_queued_;
  std::size_t max_threads_ = 1;
  mutable std::mutex mutex_;
  std::condition_variable has_room_;
  std::deque<std::function<void()>> queue_;
  std::vector<Worker*> idle_;  // the last one in went idle last
  bool closed_ = false;
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace plugin_server
