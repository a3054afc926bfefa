/*
 * Runs a callback for each node of a dependency graph on a fixed set of threads. Each node carries
 * a count of unfinished dependencies and joins the ready queue when that reaches zero; workers
 * take from the queue, run the work unlocked and settle the outcome under one mutex. The graph
 * must have no cycle, since nodes on one never become ready and the workers would keep waiting.
 */
#include "engine/graph_walker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace cairn_lite {

std::size_t WalkGraph(const DependencyMap& deps, int parallelism,
                      const std::function<bool(const std::string&)>& work,
                      const std::function<void(const std::string&, const std::string&)>& skipped,
                      const std::atomic<bool>* stop) {
  const auto stopping = [stop] { return stop != nullptr && stop->load(); };
  std::map<std::string, size_t> waiting;
  DependencyMap dependents;
  for (const auto& [node, needs] : deps) {
    // For a: {}, b: {a}, c: {a, b, x} with x not a node, the counts are a 0, b 1, c 2, and a
    // starts first.
    waiting[node] = 0;
    for (const auto& n : needs) {
      if (deps.count(n) && n != node) {
        ++waiting[node];
        dependents[n].insert(node);
      }
    }
  }
  constexpr size_t kSkipped = static_cast<size_t>(-1);
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> ready;
  size_t remaining = deps.size();
  for (const auto& [node, count] : waiting) {
    if (count == 0) ready.push_back(node);
  }

  // Under `mu`: a finished node releases its dependents, or skips them and,
  // with a worklist rather than recursion, everything that waits on them.
  auto finish = [&](const std::string& node, bool ok) {
    --remaining;
    std::vector<std::string> failed;
    if (ok) {
      for (const auto& d : dependents[node]) {
        // The marker is tested before the decrement, which would otherwise turn it into an
        // ordinary count.
        if (waiting[d] != kSkipped && --waiting[d] == 0) ready.push_back(d);
      }
    } else {
      failed.push_back(node);
    }
    while (!failed.empty()) {
      std::string f = std::move(failed.back());
      failed.pop_back();
      for (const auto& d : dependents[f]) {
        if (waiting[d] == kSkipped) continue;
        waiting[d] = kSkipped;
        skipped(d, node);
        // A skipped node counts as settled, or `remaining` would never reach zero and the workers
        // would not end.
        --remaining;
        failed.push_back(d);
      }
    }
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
  // Ten workers for three nodes become three; an empty graph starts none and returns 0.
  if (static_cast<size_t>(n) > deps.size()) n = static_cast<int>(deps.size());
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  return remaining;
}

}  // namespace cairn_lite
