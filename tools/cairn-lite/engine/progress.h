// Reports operations that take long ("Still creating... [10s elapsed]"), and
// reads once they take longer than a moment. What a report looks like is the
// caller's business: text for a person or a JSON line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace cairn_lite {

class Progress {
 public:
  using Clock = std::chrono::steady_clock;
  // `what` is the label the operation was started with.
  using Report = std::function<void(const std::string& address, const std::string& what,
                                    std::chrono::seconds elapsed)>;
  using Now = std::function<Clock::time_point()>;

  // `every`: how often a long operation is reported; `quiet_for`: how long
  // an operation started with Quietly() may run before it is reported, so
  // that a slow tenant does not make every read speak.
  explicit Progress(Report report, Clock::duration every = std::chrono::seconds(10),
                    Clock::duration quiet_for = std::chrono::seconds(10));
  // Reads the time from `now` and runs no thread of its own: the caller
  // calls ReportDue() (tests, with a clock they move by hand).
  Progress(Report report, Now now, Clock::duration every = std::chrono::seconds(10),
           Clock::duration quiet_for = std::chrono::seconds(10));
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // An operation whose start was shown: reported every `every`. `what` is
  // e.g. "create". Returns a ticket for Done.
  int Started(const std::string& address, const std::string& what);
  // An operation reported only once it has run for `quiet_for`, then every
  // `every`.
  int Quietly(const std::string& address, const std::string& what);
  void Done(int ticket);

  // Reports every operation that is due; the thread calls it as each falls due.
  void ReportDue();

 private:
  struct Operation {
    std::string address;
    std::string what;
    Clock::time_point start;
    Clock::time_point next;
  };
  int Add(const std::string& address, const std::string& what, Clock::duration first);
  void ReportDueLocked(Clock::time_point now);
  void Loop();

  Report report_;
  Clock::duration every_;
  Clock::duration quiet_for_;
  Now now_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int, Operation> running_;
  // When the thread will wake next; an operation due later needs no wake-up.
  Clock::time_point next_wake_ = Clock::time_point::max();
  int next_ticket_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

// "ADDRESS: Still VERB... [Ns elapsed]", the address made printable.
std::string StillText(const std::string& address, const std::string& verb,
                      std::chrono::seconds elapsed);

// Done() when the scope ends.
class ProgressScope {
 public:
  ProgressScope(Progress* progress, int ticket) : progress_(progress), ticket_(ticket) {}
  ~ProgressScope() {
    if (progress_) progress_->Done(ticket_);
  }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  Progress* progress_;
  int ticket_;
};

}  // namespace cairn_lite
