/*
 * Checks that a long operation is reported again and again until it is done, while a quiet one
 * that ends at once yields no line. A Progress object calls back on its own while the test sleeps,
 * and the callback stores each formatted line in a collector that outlives it.
 */
#include "engine/progress.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cairn_lite {
namespace {

// Shared between the reporting callback and the test body, so each access takes the mutex. Get
// returns a copy, which lets the caller loop over it without holding the lock.
class Lines {
 public:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(line);
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  // Polls until `count` lines arrived (or gives up after ~20 s).
  bool WaitFor(std::size_t count) {
    for (int i = 0; i < 2000 && Get().size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Get().size() >= count;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST(Progress, ReportsLongOperationsUntilDoneAndQuickReadsNever) {
  Lines lines;
  {
    Progress progress(
        [&](const std::string& address, const std::string& verb, std::chrono::seconds elapsed) {
          lines.Add(StillText(address, verb, elapsed));
        },
        std::chrono::milliseconds(20), std::chrono::hours(1));
    const int quick = progress.Quietly("toy_item.fast", "reading");
    progress.Done(quick);
    const int slow = progress.Started("toy_item.slow", "creating");
    ASSERT_TRUE(lines.WaitFor(2));
    progress.Done(slow);
    const std::size_t at_done = lines.Get().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(lines.Get().size(), at_done + 1) << "nothing after Done but a line in flight";
  }
  // Each line must name toy_item.slow, so a single report about toy_item.fast fails here.
  for (const auto& l : lines.Get()) {
    EXPECT_EQ(l.rfind("toy_item.slow: Still creating... [", 0), 0u) << l;
    EXPECT_NE(l.find("s elapsed]"), std::string::npos) << l;
  }
}

}  // namespace
}  // namespace cairn_lite
