#include "engine/graph_walker.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace cairn_lite {

namespace {

// The nodes' countdown of the dependencies they wait for; guarded by the
// walker's lock.
class Countdown {
 public:
  explicit Countdown(const DependencyMap& deps) : remaining(deps.size()) {
    for (const auto& [node, needs] : deps) {
      waiting_[node] = 0;
      for (const auto& n : needs) {
        if (deps.count(n) && n != node) {
          ++waiting_[node];
          dependents_[n].insert(node);
        }
      }
    }
    for (const auto& [node, count] : waiting_) {
      if (count == 0) ready.push_back(node);
    }
  }

  // A finished node releases its dependents, or skips them and, with a
  // worklist rather than recursion, everything that waits on them.
  void Finish(const std::string& node, bool ok,
              const std::function<void(const std::string&, const std::string&)>& skipped) {
    --remaining;
    std::vector<std::string> failed;
    if (ok) {
      for (const auto& d : dependents_[node]) {
        if (waiting_[d] != kSkipped && --waiting_[d] == 0) ready.push_back(d);
      }
    } else {
      failed.push_back(node);
    }
    while (!failed.empty()) {
      std::string f = std::move(failed.back());
      failed.pop_back();
      for (const auto& d : dependents_[f]) {
        if (waiting_[d] == kSkipped) continue;
        waiting_[d] = kSkipped;
        skipped(d, node);
        --remaining;
        failed.push_back(d);
      }
    }
  }

  std::deque<std::string> ready;
  size_t remaining;  // neither done nor skipped

 private:
  static constexpr size_t kSkipped = static_cast<size_t>(-1);
  std::map<std::string, size_t> waiting_;
  DependencyMap dependents_;
};

}  // namespace

std::size_t WalkGraph(const DependencyMap& deps, int parallelism,
                      const std::function<bool(const std::string&)>& work,
                      const std::function<void(const std::string&, const std::string&)>& skipped,
                      const std::atomic<bool>* stop) {
  const auto stopping = [stop] { return stop != nullptr && stop->load(); };
  Countdown countdown(deps);
  std::deque<std::string>& ready = countdown.ready;
  size_t& remaining = countdown.remaining;
  std::mutex mu;
  std::condition_variable cv;

  // Under `mu`.
  auto finish = [&](const std::string& node, bool ok) {
    countdown.Finish(node, ok, skipped);
    cv.notify_all();
  };

  auto worker = [&] {
    std::unique_lock<std::mutex> lock(mu);
    while (true) {
      // A node finishing wakes everyone, so a stop is seen without a signal
      // of its own.
      cv.wait(lock, [&] { return stopping() || !ready.empty() || remaining == 0; });
      if (stopping() || ready.empty()) {
        cv.notify_all();
        return;
      }
      std::string node = ready.front();
      ready.pop_front();
      lock.unlock();
      bool ok = work(node);
      lock.lock();
      finish(node, ok);
    }
  };
  int n = parallelism < 1 ? 1 : parallelism;
  if (static_cast<size_t>(n) > deps.size()) n = static_cast<int>(deps.size());
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  return remaining;
}

std::size_t WalkGraphAsync(
    const DependencyMap& deps, int parallelism,
    const std::function<void(const std::string&, NodeDone)>& start,
    const std::function<bool()>& idle,
    const std::function<void(const std::string&, const std::string&)>& skipped,
    const std::atomic<bool>* stop) {
  const auto stopping = [stop] { return stop != nullptr && stop->load(); };
  Countdown countdown(deps);
  std::deque<std::string>& ready = countdown.ready;
  size_t& remaining = countdown.remaining;
  std::mutex mu;
  std::condition_variable cv;
  size_t running = 0;   // started and not done
  bool idling = false;  // a thread is in `idle`, and starts what gets ready when it returns
  size_t sleepers = 0;  // threads waiting on `cv`
  int n = parallelism < 1 ? 1 : parallelism;
  if (static_cast<size_t>(n) > deps.size()) n = static_cast<int>(deps.size());
  const size_t limit = static_cast<size_t>(n);

  // Runs on whichever thread finishes the node. A sleeping thread is woken
  // only when nobody in `idle` will pick up what got ready.
  auto finish = [&](const std::string& node, bool ok) {
    std::lock_guard<std::mutex> lock(mu);
    --running;
    countdown.Finish(node, ok, skipped);
    if (sleepers == 0) return;
    if (remaining == 0 || (running == 0 && (stopping() || ready.empty()))) {
      cv.notify_all();
    } else if (!idling && !ready.empty()) {
      cv.notify_one();
    }
  };

  auto worker = [&] {
    std::unique_lock<std::mutex> lock(mu);
    while (true) {
      if (remaining == 0 || (running == 0 && (stopping() || ready.empty()))) {
        cv.notify_all();
        return;
      }
      if (!stopping() && !ready.empty() && running < limit) {
        std::string node = std::move(ready.front());
        ready.pop_front();
        ++running;
        lock.unlock();
        start(node, [&finish, node](bool ok) { finish(node, ok); });
        lock.lock();
        continue;
      }
      if (!idling) {
        idling = true;
        lock.unlock();
        const bool waited = idle();
        lock.lock();
        idling = false;
        if (waited) continue;
      }
      // Woken by a finish; the time limit lets a stop be seen.
      ++sleepers;
      cv.wait_for(lock, std::chrono::milliseconds(100));
      --sleepers;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < n; ++i) threads.emplace_back(worker);
  worker();
  for (auto& t : threads) t.join();
  return remaining;
}

}  // namespace cairn_lite
