/*
 * Runs work on the nodes of a graph in dependency order with a pool of threads. waiting counts the
 * unfinished needs of each node; a node enters ready when its count reaches 0, and finish lowers
 * the counts of its dependents or skips them after a failure. This state is guarded by mu, and
 * skipped is called with it held. work runs without the lock, so calls for different nodes may
 * overlap.
 */
#include "graph_walker.h"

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
    waiting[node] = 0;
    for (const auto& n : needs) {
      // Needs outside the graph and self-references are not counted, as no finish could bring them
      // down in time.
      if (deps.count(n) && n != node) {
        ++waiting[node];
        dependents[n].insert(node);
      }
    }
  }
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> ready;
  size_t remaining = deps.size();
  for (const auto& [node, count] : waiting) {
    if (count == 0) ready.push_back(node);
  }

  // Under `mu`: a finished node releases or skips its dependents.
  std::function<void(const std::string&, bool, const std::string&)> finish =
      [&](const std::string& node, bool ok, const std::string& cause) {
        --remaining;
        for (const auto& d : dependents[node]) {
          // With b and c needing a, and d needing both, a failure of a skips d through b; the mark
          // keeps c from skipping d again and lowering remaining twice.
          if (waiting[d] == static_cast<size_t>(-1)) continue;  // already skipped
          if (!ok) {
            waiting[d] = static_cast<size_t>(-1);
            skipped(d, cause);
            finish(d, false, cause);
          } else if (--waiting[d] == 0) {
            ready.push_back(d);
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
      finish(node, ok, node);
    }
  };
  int n = parallelism < 1 ? 1 : parallelism;
  // An empty graph starts no thread and returns 0.
  if (static_cast<size_t>(n) > deps.size()) n = static_cast<int>(deps.size());
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  // Not 0 when a stop left nodes neither run nor skipped.
  return remaining;
}

}  // namespace cairn_lite
