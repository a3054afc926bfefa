/*
 * Sends the requests for actions and for the bindings that attach them to triggers, building each
 * URL from the shared management client and returning failures as statuses. Create and Update use
 * the caller's record as both request body and destination for the answer, while the read calls
 * return a fresh record. Deploy hands back the version it made without waiting for a build;
 * WaitUntilBuilt is the one call here that loops, repeating Read until the status settles.
 */
#include "management/action.h"

#include <algorithm>

#include "management/management.h"
#include "management/read_record.h"
#include "transport/context.h"

namespace management {
namespace {

constexpr const char* kActions = "actions";

#define OSSEL_ACTION_BINDINGS_BODY_FIELDS(X) \
  X(wire::List<ActionBinding>, Bindings, "bindings", kAlways)

// kAlways keeps "bindings" in the body even when the list is empty, so an empty vector still
// reaches the service as a replacement and clears the trigger.
struct ActionBindingsBody {
  OSSEL_RECORD_BODY(ActionBindingsBody, OSSEL_ACTION_BINDINGS_BODY_FIELDS)
};

// With id a1 and name greet this gives: action "greet" (a1). Without a name it gives: action a1.
std::string Named(const std::string& id, const std::string& name) {
  return name.empty() ? "action " + id : "action \"" + name + "\" (" + id + ")";
}

}  // namespace

const std::vector<std::string>& ActionTriggers() {
  static const std::vector<std::string> triggers = {
      "post-login",
      "credentials-exchange",
      "pre-user-registration",
      "post-user-registration",
      "post-change-password",
      "send-phone-message",
      "password-reset-post-challenge",
  };
  return triggers;
}

common::Status ActionManager::Create(Action& action) const {
  return management_.request("POST", management_.uri(kActions, kActions), &action);
}

common::StatusOr<Action> ActionManager::Read(const std::string& id) const {
  return ReadRecord<Action>(management_, management_.uri(kActions, kActions, id));
}

common::Status ActionManager::Update(const std::string& id, Action& action) const {
  return management_.request("PATCH", management_.uri(kActions, kActions, id), &action);
}

common::Status ActionManager::Delete(const std::string& id, bool force) const {
  std::string url = management_.uri(kActions, kActions, id);
  if (force) url += q({Parameter("force", "true")});
  return management_.request("DELETE", url, nullptr);
}

common::StatusOr<ActionList> ActionManager::List(std::vector<ListOption> options) const {
  return ReadRecord<ActionList>(management_,
                                management_.uri(kActions, kActions) + q(defaults(options)));
}

common::StatusOr<ActionVersion> ActionManager::Deploy(const std::string& id) const {
  return ReadNewRecord<ActionVersion>(management_, "POST",
                                      management_.uri(kActions, kActions, id, "deploy"));
}

common::StatusOr<Action> ActionManager::WaitUntilBuilt(const std::string& id,
                                                       const std::string& name,
                                                       std::chrono::milliseconds timeout) const {
  const transport::Context& context = management_.context();
  // The deadline is fixed before the first read, so time spent in requests counts against the
  // timeout too. Even a zero timeout gets one read.
  const auto deadline = context.clock().Now() + timeout;
  transport::Clock::Duration wait = kFirstBuildPoll;
  for (;;) {
    auto action = Read(id);
    if (!action.ok()) return action.status();
    const std::string status = action->GetStatus();
    if (status == "built") return action;
    // Any status other than "built" or "failed", an empty one included, counts as still in
    // progress.
    if (status == "failed") {
      return common::Status::Error(Named(id, name) + ": the build ended with status \"failed\"");
    }
    const auto now = context.clock().Now();
    if (now >= deadline) {
      return common::Status::Error(Named(id, name) + ": the build is still \"" +
                                       (status.empty() ? "pending" : status) + "\" after " +
                                       transport::FormatDuration(timeout) +
                                       " (the provider setting action_build_timeout)",
                                   common::ErrorKind::kDeadlineExceeded);
    }
    // Cutting the last sleep to the time left gives one more read at about the deadline. With a 1
    // s timeout and instant requests, reads fall at 0, 100, 300, 700 and 1000 ms.
    context.SleepFor(std::min(wait, deadline - now));
    // Checked straight after the sleep, so a cancelled wait ends here and sends no further read.
    if (auto ended = context.Err(); !ended.ok()) return ended;
    wait = std::min<transport::Clock::Duration>(wait * 2, kMaxBuildPoll);
  }
}

common::StatusOr<ActionBindingList> ActionManager::Bindings(const std::string& trigger,
                                                            std::vector<ListOption> options) const {
  return ReadRecord<ActionBindingList>(
      management_,
      management_.uri(kActions, "triggers", trigger, "bindings") + q(defaults(options)));
}

common::Status ActionManager::UpdateBindings(const std::string& trigger,
                                             const std::vector<ActionBinding>& bindings) const {
  // The body holds its own copy, so the caller's list stays unchanged whatever the request writes
  // into the body.
  ActionBindingsBody body{.Bindings = bindings};
  return management_.request("PATCH", management_.uri(kActions, "triggers", trigger, "bindings"),
                             &body);
}

}  // namespace management
