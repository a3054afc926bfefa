/*
 * Runs submitted tasks on threads that are started on demand. Submit prefers an idle worker, then
 * a new one, then the queue; a worker that finishes a task takes the next from the queue and goes
 * idle only when that is empty. The pool's mutex guards the queue and both worker lists, while
 * each worker's own mutex guards the task handed to it.
 */
#include "plugin_server/thread_pool.h"

#include <system_error>
#include <utility>

namespace plugin_server {

// A limit of zero becomes one, as Submit would otherwise wait for room until the pool closed.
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
  if (!idle_.empty()) {
    // Once off the idle list, this worker can be given no second task before it has run this one.
    Worker* worker = idle_.back();
    idle_.pop_back();
    lock.unlock();
    worker->Wake(std::move(task));
    return true;
  }
  if (workers_.size() < max_threads_) {
    auto worker = std::make_unique<Worker>();
    worker->task = std::move(task);
    try {
      worker->thread = std::thread([this, started = worker.get()] { Work(*started); });
      workers_.push_back(std::move(worker));
      return true;
    } catch (const std::system_error&) {
      // Takes the task back from the worker that could not start, so it can run here or be queued
      // for the others.
      task = std::move(worker->task);
      if (workers_.empty()) {
        // Better slow than never: with no worker at all, run it here.
        lock.unlock();
        task();
        return true;
      }
    }
  }
  queue_.push_back(std::move(task));
  return true;
}

void ThreadPool::DiscardQueued() {
  // Declared outside the locked block so that the tasks are destroyed after the mutex is released;
  // their destructors may run arbitrary code.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
  }
  has_room_.notify_all();
}

void ThreadPool::Close() {
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<Worker*> idle;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Swapped out because workers need the mutex to finish, so joining under it would deadlock. A
    // later call finds both lists empty.
    workers.swap(workers_);
    idle.swap(idle_);
  }
  // Woken without a task, an idle worker drains the queue and ends.
  for (Worker* worker : idle) worker->Wake({});
  has_room_.notify_all();
  for (auto& worker : workers) {
    if (worker->thread.joinable()) worker->thread.join();
  }
}

std::size_t ThreadPool::started_workers() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

// Notified after the lock is let go, so the woken worker does not wait for it.
void ThreadPool::Worker::Wake(std::function<void()> next) {
  {
    std::lock_guard lock(mutex);
    task = std::move(next);
    has_task = true;
  }
  woken.notify_one();
}

std::function<void()> ThreadPool::Worker::Await() {
  std::unique_lock lock(mutex);
  // The flag keeps a wake that comes before the wait, and filters out spurious ones.
  woken.wait(lock, [this] { return has_task; });
  has_task = false;
  return std::exchange(task, nullptr);
}

void ThreadPool::Work(Worker& self) {
  std::function<void()> task = std::move(self.task);
  for (;;) {
    if (task) {
      task();
      // Frees what the task captured before the worker looks for more work or sleeps.
      task = nullptr;
    }
    {
      std::unique_lock lock(mutex_);
      if (!queue_.empty()) {
        task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        has_room_.notify_one();
        continue;
      }
      if (closed_) return;  // closed and drained
      // Done under the same lock as the queue check, so no task can be queued between the two and
      // left with this worker asleep.
      idle_.push_back(&self);
    }
    task = self.Await();
  }
}

}  // namespace plugin_server
