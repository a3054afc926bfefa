// "Still creating... [10s elapsed]" for operations that take long, and one
// line for reads that take longer than a moment.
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
  using Print = std::function<void(const std::string& line)>;

  // `every`: how often a long operation is reported; `quiet_for`: how long
  // an operation started with Quietly() may run before it is reported.
  explicit Progress(Print print, Clock::duration every = std::chrono::seconds(10),
                    Clock::duration quiet_for = std::chrono::seconds(1));
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // An operation whose start was printed: "ADDRESS: Still VERB... [Ns elapsed]"
  // every `every`. `verb` is e.g. "creating". Returns a ticket for Done.
  int Started(const std::string& address, const std::string& verb);
  // An operation printed only once it has run for `quiet_for`
  // ("ADDRESS: Still reading... [1s elapsed]"), then every `every`.
  int Quietly(const std::string& address, const std::string& verb);
  void Done(int ticket);

 private:
  struct Operation {
    std::string address;
    std::string verb;
    Clock::time_point start;
    Clock::time_point next;
  };
  int Add(const std::string& address, const std::string& verb, Clock::duration first);
  void Loop();

  Print print_;
  Clock::duration every_;
  Clock::duration quiet_for_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int, Operation> running_;
  int next_ticket_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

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
