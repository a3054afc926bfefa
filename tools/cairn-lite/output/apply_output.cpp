/*
 * Tells the progress of an apply or destroy on standard output, as text for a person or as JSON
 * lines. Both classes turn an event into finished text and hand it to their own SharedStdout,
 * which queues it under a lock and lets one thread write for the others. A run ends with a closing
 * text or a `summary` object.
 */
#include "output/apply_output.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "engine/progress.h"
#include "output/json_lines.h"
#include "text/display_text.h"

namespace cairn_lite {

namespace {

// {"a", "b"} gives "a, b"; an empty list gives no text. Each item goes through Printable by
// itself.
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + Printable(item);
  return out;
}

// One decimal: 12.34 gives "12.3s". A number too long for the buffer would be cut by snprintf, not
// written past its end.
std::string Seconds(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1fs", seconds);
  return buf;
}

// Standard output shared by the threads of a run. A thread that finds
// nobody writing writes every text waiting, those added meanwhile
// included, and returns once none is left; the others add theirs and go
// on without waiting for the terminal. So lines that come together leave
// in one write, and none is left unwritten while its thread goes on to wait
// for the plug-in.
class SharedStdout {
 public:
  void Write(const std::string& text) {
    std::unique_lock<std::mutex> lock(mu_);
    waiting_ += text;
    if (writing_) return;
    writing_ = true;
    std::string batch;
    while (!waiting_.empty()) {
      batch.clear();
      // Leaves an empty queue for the other threads and takes its text out, so that the slow write
      // below needs no lock.
      batch.swap(waiting_);
      lock.unlock();
      std::fwrite(batch.data(), 1, batch.size(), stdout);
      std::fflush(stdout);
      // Held again from the test of `waiting_` until `writing_` is cleared. A text added during
      // the write is therefore seen by that test, and a thread that gets the lock later finds
      // `writing_` false and writes for itself. Clearing the flag outside the lock could strand a
      // text in the queue.
      lock.lock();
    }
    writing_ = false;
  }

 private:
  // Guards the two fields below, and is free while a batch is being written.
  std::mutex mu_;
  std::string waiting_;
  bool writing_ = false;
};

// Whatever is not a create, delete or read, a replace included, is called "modifying".
const char* Progressive(PlanAction action) {
  if (action == PlanAction::kCreate) return "creating";
  if (action == PlanAction::kDelete) return "destroying";
  if (action == PlanAction::kRead) return "reading";
  return "modifying";
}

// The style serves the plan and the drift only; the event lines are plain text, with addresses and
// ids passed through Printable.
class HumanApplyOutput : public ApplyOutput {
 public:
  explicit HumanApplyOutput(const RenderStyle& style) : style_(style) {}

  void Plan(const std::vector<Change>& changes, const ProviderSchema& schema,
            const State& before_refresh, const State& after_refresh) override {
    // Drift and plan go out in a single Write, so no line of another thread can fall between them.
    std::string text = RenderDrift(before_refresh, after_refresh, schema, style_, changes);
    text += RenderPlan(changes, schema, style_);
    PlanCounts counts = CountChanges(changes);
    if (counts.add + counts.change + counts.destroy > 0) text += "\n";
    Write(text);
  }

  // A create or a read is announced without an id; the other actions name the object they are
  // about to touch.
  void Started(const std::string& address, PlanAction action, const std::string& id) override {
    if (action == PlanAction::kCreate) return Line(Printable(address) + ": Creating...");
    if (action == PlanAction::kRead) return Line(Printable(address) + ": Reading...");
    Line(Printable(address) +
         (action == PlanAction::kDelete ? ": Destroying..." : ": Modifying...") +
         " [id=" + Printable(id) + "]");
  }

  void StillRunning(const std::string& address, PlanAction action,
                    std::chrono::seconds elapsed) override {
    Line(StillText(address, Progressive(action), elapsed));
  }

  void Completed(const std::string& address, PlanAction action, const std::string& id,
                 double elapsed_seconds) override {
    const std::string after = " after " + Seconds(elapsed_seconds);
    // The object is gone, so this line carries no id, unlike the other completions.
    if (action == PlanAction::kDelete)
      return Line(Printable(address) + ": Destruction complete" + after);
    if (action == PlanAction::kRead) {
      return Line(Printable(address) + ": Read complete" + after + " [id=" + Printable(id) + "]");
    }
    Line(Printable(address) +
         (action == PlanAction::kCreate ? ": Creation complete" : ": Modifications complete") +
         after + " [id=" + Printable(id) + "]");
  }

  // The errors are listed together once the run is over.
  void Errored(const std::string&, PlanAction, const std::string&) override {}

  void Skipped(const std::string& address, const std::string& cause) override {
    Line(Printable(address) + ": skipped because " + Printable(cause) + " failed");
  }

  void Finished(const ApplyResult& r, bool destroy) override {
    // Any error selects this text and returns, so "complete" is printed only for a run whose
    // `errors` is empty. One failure after two creates reads "Apply stopped: 2 added, 0 changed, 0
    // destroyed; 1 failed (ADDRESS)."; the parentheses go when `failed` is empty.
    if (!r.errors.empty()) {
      std::string text = std::string("\n") + (destroy ? "Destroy" : "Apply") +
                         " stopped: " + std::to_string(r.added) + " added, " +
                         std::to_string(r.changed) + " changed, " + std::to_string(r.destroyed) +
                         " destroyed; " + std::to_string(r.failed.size()) + " failed" +
                         (r.failed.empty() ? "" : " (" + Join(r.failed) + ")") + ".\n";
      if (!r.skipped.empty()) {
        text += "Skipped because something they need failed: " + Join(r.skipped) + ".\n";
      }
      return Write(text);
    }
    if (destroy) {
      return Write("\nDestroy complete! Resources: " + std::to_string(r.destroyed) +
                   " destroyed.\n");
    }
    Write("\nApply complete! Resources: " + std::to_string(r.added) + " added, " +
          std::to_string(r.changed) + " changed, " + std::to_string(r.destroyed) + " destroyed.\n");
  }

  // The caller prints the error.
  void Failed(const std::string&) override {}

 private:
  void Line(const std::string& line) { Write(line + "\n"); }

  void Write(const std::string& text) { out_.Write(text); }

  RenderStyle style_;
  SharedStdout out_;
};

// Addresses, ids and errors go in as they are, without the Printable the human form applies.
class JsonApplyOutput : public ApplyOutput {
 public:
  void Plan(const std::vector<Change>& changes, const ProviderSchema&, const State&,
            const State&) override {
    for (const auto& c : changes) {
      if (!IsChange(c)) continue;
      Emit({{"type", "planned_change"},
            {"address", c.address},
            {"action", ActionText(c.action)},
            {"requires_replace", JsonLine(c.requires_replace)}});
    }
  }

  void Started(const std::string& address, PlanAction action, const std::string& id) override {
    JsonLine line = {{"type", "apply_start"}, {"address", address}, {"action", ActionText(action)}};
    // A missing id is left out of the object, so a reader has to treat the key as optional here.
    if (!id.empty()) line["id"] = id;
    Emit(line);
  }

  void StillRunning(const std::string& address, PlanAction action,
                    std::chrono::seconds elapsed) override {
    Emit({{"type", "apply_progress"},
          {"address", address},
          {"action", ActionText(action)},
          {"elapsed_seconds", elapsed.count()}});
  }

  void Completed(const std::string& address, PlanAction action, const std::string& id,
                 double elapsed_seconds) override {
    // Time is kept to the millisecond: 1.23456 becomes 1234.56, rounds to 1235 and is written as
    // 1.235.
    Emit({{"type", "apply_complete"},
          {"address", address},
          {"action", ActionText(action)},
          {"id", id},
          {"elapsed_seconds", std::round(elapsed_seconds * 1000) / 1000}});
  }

  void Errored(const std::string& address, PlanAction action, const std::string& error) override {
    Emit({{"type", "apply_errored"},
          {"address", address},
          {"action", ActionText(action)},
          {"error", error}});
  }

  void Skipped(const std::string& address, const std::string& cause) override {
    Emit({{"type", "apply_skipped"}, {"address", address}, {"cause", cause}});
  }

  void Finished(const ApplyResult& r, bool) override {
    // Written ahead of the summary, which stays the last object of a finished run.
    if (r.interrupted > 0) {
      Emit({{"type", "interrupted"},
            {"not_started", r.interrupted},
            {"message", InterruptedMessage(r.interrupted)}});
    }
    Summary(r.added, r.changed, r.destroyed, r.failed, r.skipped, r.errors.empty());
  }

  // One diagnostic per failure, as `Error:` lines are printed.
  void Failed(const std::string& message) override {
    for (const auto& failure : Failures(message)) Emit(DiagnosticLine("", failure));
    // The same closing object as after a finished run, with zero counts, empty lists and `ok`
    // false, so a reader finds one in both cases.
    Summary(0, 0, 0, {}, {}, false);
  }

 private:
  void Summary(int added, int changed, int destroyed, const std::vector<std::string>& failed,
               const std::vector<std::string>& skipped, bool ok) {
    Emit({{"type", "summary"},
          {"add", added},
          {"change", changed},
          {"destroy", destroyed},
          {"failed", failed},
          {"skipped", skipped},
          {"ok", ok}});
  }

  // The object is handed over as one text, which keeps the lines of different threads from mixing.
  void Emit(const JsonLine& line) { out_.Write(LineText(line)); }

  SharedStdout out_;
};

}  // namespace

std::unique_ptr<ApplyOutput> NewHumanApplyOutput(const RenderStyle& style) {
  return std::make_unique<HumanApplyOutput>(style);
}

std::unique_ptr<ApplyOutput> NewJsonApplyOutput() { return std::make_unique<JsonApplyOutput>(); }

}  // namespace cairn_lite
