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

// The thread sleeps until the earliest operation is due; one due sooner,
// started while it sleeps, must wake it (later ones need not).
TEST(Progress, AnOperationDueSoonerThanTheNextWakeIsReported) {
  Lines lines;
  Progress progress(
      [&](const std::string& address, const std::string& verb, std::chrono::seconds elapsed) {
        lines.Add(StillText(address, verb, elapsed));
      },
      std::chrono::milliseconds(20), std::chrono::hours(1));
  const int quiet = progress.Quietly("toy_item.quiet", "reading");
  // Gives the thread time to settle into its hour-long wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int slow = progress.Started("toy_item.slow", "creating");
  const int later = progress.Quietly("toy_item.later", "reading");
  ASSERT_TRUE(lines.WaitFor(1));
  progress.Done(slow);
  progress.Done(later);
  progress.Done(quiet);
  EXPECT_EQ(lines.Get()[0].rfind("toy_item.slow: Still creating... [", 0), 0u) << lines.Get()[0];
}

// A slow tenant makes every read slow: a read is told of only once it has
// run for ten seconds, then every ten, so short delays stay silent.
TEST(Progress, ReadsSpeakAfterTenSecondsThenEveryTen) {
  Progress::Clock::time_point now{};
  std::vector<std::string> lines;
  Progress progress(
      [&](const std::string& address, const std::string& verb, std::chrono::seconds elapsed) {
        lines.push_back(StillText(address, verb, elapsed));
      },
      [&] { return now; });
  const int done_early = progress.Quietly("toy_item.quick", "reading");
  const int slow = progress.Quietly("toy_item.slow", "reading");
  using std::chrono::milliseconds;
  for (int step = 0; step < 99; ++step) {  // 9.9 s
    now += milliseconds(100);
    progress.ReportDue();
  }
  EXPECT_TRUE(lines.empty()) << lines.size() << " lines before 10 s";
  progress.Done(done_early);
  now += milliseconds(100);
  progress.ReportDue();
  ASSERT_EQ(lines, std::vector<std::string>{"toy_item.slow: Still reading... [10s elapsed]"});
  // A late wake-up reports once, and the next report keeps to the grid.
  now += milliseconds(25'500);
  progress.ReportDue();
  now += milliseconds(4'500);
  progress.ReportDue();
  EXPECT_EQ(lines, (std::vector<std::string>{"toy_item.slow: Still reading... [10s elapsed]",
                                             "toy_item.slow: Still reading... [35s elapsed]",
                                             "toy_item.slow: Still reading... [40s elapsed]"}));
  progress.Done(slow);
  now += std::chrono::seconds(60);
  progress.ReportDue();
  EXPECT_EQ(lines.size(), 3u);
}

}  // namespace
}  // namespace cairn_lite
