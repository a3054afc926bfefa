/*
 * Runs one background thread that sleeps until the earliest due time among the running operations,
 * reports those that are due and sets their next time. Callers add and remove entries in running_
 * under mu_. The report callback runs with mu_ held, so it must not call back into the same
 * Progress.
 */
#include "engine/progress.h"

#include "text/display_text.h"

namespace cairn_lite {

Progress::Progress(Report report, Clock::duration every, Clock::duration quiet_for)
    : report_(std::move(report)), every_(every), quiet_for_(quiet_for) {
  thread_ = std::thread([this] { Loop(); });
}

Progress::~Progress() {
  {
    // Set under the lock so that it cannot fall between Loop's test and its wait, where the
    // wake-up would be lost.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

int Progress::Add(const std::string& address, const std::string& what, Clock::duration first) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto now = Clock::now();
  const int ticket = next_ticket_++;
  running_[ticket] = Operation{address, what, now, now + first};
  // The new operation may be due sooner than the time the thread now sleeps until.
  cv_.notify_all();
  return ticket;
}

int Progress::Started(const std::string& address, const std::string& what) {
  return Add(address, what, every_);
}

int Progress::Quietly(const std::string& address, const std::string& what) {
  return Add(address, what, quiet_for_);
}

void Progress::Done(int ticket) {
  std::lock_guard<std::mutex> lock(mu_);
  running_.erase(ticket);
}

void Progress::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    auto wake = Clock::time_point::max();
    for (const auto& [_, op] : running_) wake = std::min(wake, op.next);
    if (wake == Clock::time_point::max()) {
      cv_.wait(lock);
      continue;
    }
    cv_.wait_until(lock, wake);
    const auto now = Clock::now();
    for (auto& [_, op] : running_) {
      if (op.next > now) continue;
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - op.start);
      // Counted from now, not from the missed due time, so a late wake-up causes no burst of
      // reports.
      op.next = now + every_;
      report_(op.address, op.what, seconds);
    }
  }
}

std::string StillText(const std::string& address, const std::string& verb,
                      std::chrono::seconds elapsed) {
  return Printable(address) + ": Still " + verb + "... [" + std::to_string(elapsed.count()) +
         "s elapsed]";
}

}  // namespace cairn_lite
