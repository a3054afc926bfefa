/*
 * Keeps a table of running operations and passes the overdue ones to a callback, from a background
 * thread or from a caller's ReportDue(). Add() files an operation with its first due time, Done()
 * removes it, and Loop() sleeps until the earliest due time. One mutex guards the table and is
 * held during the callback, so a callback must not call back into the same object.
 */
#include "engine/progress.h"

#include <algorithm>

#include "text/display_text.h"

namespace cairn_lite {

// The interval is at least one clock tick, since ReportDueLocked() steps by it and would never end
// on zero.
Progress::Progress(Report report, Clock::duration every, Clock::duration quiet_for)
    : report_(std::move(report)),
      every_(std::max(every, Clock::duration(1))),
      quiet_for_(quiet_for),
      now_(&Clock::now) {
  thread_ = std::thread([this] { Loop(); });
}

Progress::Progress(Report report, Now now, Clock::duration every, Clock::duration quiet_for)
    : report_(std::move(report)),
      every_(std::max(every, Clock::duration(1))),
      quiet_for_(quiet_for),
      now_(std::move(now)) {}

Progress::~Progress() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under the lock so that Loop() cannot miss it between its check and its wait.
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

int Progress::Add(const std::string& address, const std::string& what, Clock::duration first) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto now = now_();
  const int ticket = next_ticket_++;
  const auto next = now + first;
  running_[ticket] = Operation{address, what, now, next};
  // Most operations end long before they are due: waking the thread for
  // each start would cost a switch per operation for nothing.
  if (next < next_wake_) {
    next_wake_ = next;
    cv_.notify_all();
  }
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

void Progress::ReportDue() {
  std::lock_guard<std::mutex> lock(mu_);
  ReportDueLocked(now_());
}

void Progress::ReportDueLocked(Clock::time_point now) {
  for (auto& [_, op] : running_) {
    if (op.next > now) continue;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - op.start);
    // On the grid of `every` from the first report, however late this wake-up
    // is, and once however many were missed.
    while (op.next <= now) op.next += every_;
    // With a 10s interval and a wake-up at 34s, an operation due at 10s moves to 40s and is
    // reported once, as 34s.
    report_(op.address, op.what, seconds);
  }
}

void Progress::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    auto wake = Clock::time_point::max();
    for (const auto& [_, op] : running_) wake = std::min(wake, op.next);
    next_wake_ = wake;
    if (wake == Clock::time_point::max()) {
      cv_.wait(lock);
      continue;
    }
    // Done() does not wake the thread, so it may find nothing due here and simply recompute.
    cv_.wait_until(lock, wake);
    if (!stopping_) ReportDueLocked(now_());
  }
}

std::string StillText(const std::string& address, const std::string& verb,
                      std::chrono::seconds elapsed) {
  return Printable(address) + ": Still " + verb + "... [" + std::to_string(elapsed.count()) +
         "s elapsed]";
}

}  // namespace cairn_lite
