/*
 * Runs a CurlTransport request on an event loop and delivers the answer by callback, to a blocked
 * thread or to a suspended fiber. StartOnLoop does the work on the loop's thread, and DoOnLoop and
 * DoOnFiber wrap it in their own kind of wait. The loop's completion callback keeps the shared
 * LoopTransfer alive, while completion and cancellation both go through Finish, whose flag lets
 * just one of them answer.
 */
#include "transport/loop_transport.h"

#include <future>
#include <memory>
#include <optional>
#include <utility>

namespace transport {
namespace {

// What one request keeps while libcurl runs it: the exchange points into
// the request and context.
struct LoopTransfer {
  LoopTransfer(EventLoop& l, Request r, Context c, ResponseCallback d)
      : loop(l), request(std::move(r)), context(std::move(c)), done(std::move(d)) {}
  ~LoopTransfer() { ForgetWaker(); }
  LoopTransfer(const LoopTransfer&) = delete;
  LoopTransfer& operator=(const LoopTransfer&) = delete;

  // Once removed, the cancellation no longer reaches this transfer (or the loop).
  void ForgetWaker() {
    if (waker >= 0) context.cancellation()->RemoveWaker(waker);
    waker = -1;
  }

  EventLoop& loop;
  Request request;
  Context context;
  ResponseCallback done;
  // Declared after the request and context it points into, so it is destroyed before them.
  std::unique_ptr<CurlExchange> exchange;
  // -1 while no waker is registered.
  int waker = -1;
  bool finished = false;
};

void Finish(const std::shared_ptr<LoopTransfer>& transfer, CURLcode code) {
  if (transfer->finished) return;
  // Set before anything else, so a cancellation already posted to the loop finds the transfer
  // ended and does nothing.
  transfer->finished = true;
  transfer->ForgetWaker();
  common::StatusOr<Response> response = transfer->exchange->Finish(code);
  transfer->exchange.reset();  // the easy handle goes back for the next request
  ResponseCallback done = std::move(transfer->done);
  done(std::move(response));
}

}  // namespace

// Call it on the loop's thread. If the transfer cannot begin, `done` runs before this returns,
// which DoOnFiber has to allow for.
void StartOnLoop(EventLoop& loop, CurlTransport& transport, Request request, Context context,
                 ResponseCallback done) {
  auto transfer =
      std::make_shared<LoopTransfer>(loop, std::move(request), std::move(context), std::move(done));
  auto begun = transport.Begin(transfer->request, transfer->context);
  if (!begun.ok()) {
    ResponseCallback failed = std::move(transfer->done);
    failed(begun.status());
    return;
  }
  transfer->exchange = std::move(*begun);
  CURL* easy = transfer->exchange->easy();
  if (auto status = loop.AddTransfer(easy, [transfer](CURLcode code) { Finish(transfer, code); });
      !status.ok()) {
    // Released before the callback, as in Finish, so the handle is free if the callback starts
    // another request.
    transfer->exchange.reset();
    ResponseCallback failed = std::move(transfer->done);
    failed(status);
    return;
  }
  if (const auto& cancellation = transfer->context.cancellation()) {
    // Runs on the cancelling thread; the transfer ends on the loop, at once
    // rather than at libcurl's next progress call.
    std::weak_ptr<LoopTransfer> weak = transfer;
    // A weak pointer, so that a registered waker does not keep the transfer alive through the
    // cancellation its own context holds.
    transfer->waker = cancellation->AddWaker([&loop, weak] {
      loop.Post([weak] {
        auto cancelled = weak.lock();
        if (!cancelled || cancelled->finished) return;
        // Removed from the loop before Finish gives the easy handle back. This drops the loop's
        // hold on the transfer, and `cancelled` keeps it alive meanwhile.
        cancelled->loop.RemoveTransfer(cancelled->exchange->easy());
        Finish(cancelled, CURLE_ABORTED_BY_CALLBACK);
      });
    });
  }
}

// For threads other than the loop's: on that one, the wait would block the very thread that has to
// run the task. The captured references hold because this frame stays until the answer arrives.
common::StatusOr<Response> DoOnLoop(EventLoop& loop, CurlTransport& transport,
                                    const Request& request, const Context& context) {
  std::promise<common::StatusOr<Response>> answered;
  auto answer = answered.get_future();
  loop.Post([&] {
    StartOnLoop(loop, transport, request, context,
                [&answered](common::StatusOr<Response> response) {
                  answered.set_value(std::move(response));
                });
  });
  return answer.get();
}

common::StatusOr<Response> DoOnFiber(Fiber& fiber, CurlTransport& transport, const Request& request,
                                     const Context& context) {
  std::optional<common::StatusOr<Response>> answer;
  bool suspended = false;
  StartOnLoop(FiberLoop(fiber), transport, request, context,
              [&](common::StatusOr<Response> response) {
                answer = std::move(response);
                if (suspended) ResumeFiber(&fiber);  // otherwise it failed before the wait
              });
  // Fiber and loop share one thread, so no callback can slip in between this check and the
  // suspension, and plain variables suffice. An early failure has already filled `answer`, and the
  // wait is skipped.
  if (!answer) {
    suspended = true;
    SuspendFiber();
  }
  return std::move(*answer);
}

}  // namespace transport
