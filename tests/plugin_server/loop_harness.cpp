#include "loop_harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

#include "plugin_server/answer_writer.h"
#include "plugin_server/message_loop.h"

namespace plugin_server_testing {
namespace {

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

LoopHarness::LoopHarness(Handler handler, plugin_server::ServeOptions options)
    : dispatcher_(std::move(handler)) {
  // As the process entry does: a keep-alive line written after the test
  // closed its end must fail, not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  if (::pipe2(in_, O_CLOEXEC) != 0 || ::pipe2(out_, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  reader_.emplace(out_[0]);
  const int in_fd = in_[0];
  const int out_fd = out_[1];
  result_ = std::async(std::launch::async, [this, options, in_fd, out_fd] {
    plugin_server::MessageLoop loop(dispatcher_, options);
    common::Status status = loop.Run(in_fd, out_fd);
    ::close(out_fd);  // lets the reader see end of output
    return status;
  });
  out_[1] = -1;  // owned by the loop thread now
}

LoopHarness::~LoopHarness() {
  CloseInput();
  CloseOutput();
  // The input is closed before this wait, since a loop still reading would otherwise keep the
  // destructor blocked. The future is no longer valid once Finish has taken its result.
  if (result_.valid()) result_.wait();
  // Closed last, because the loop thread reads from this descriptor until it ends.
  CloseFd(in_[0]);
}

void LoopHarness::Send(const std::string& data) {
  if (!plugin_server::WriteAll(in_[1], data).ok()) {
    throw std::runtime_error("writing to the loop failed");
  }
}

void LoopHarness::CloseInput() { CloseFd(in_[1]); }

void LoopHarness::CloseOutput() { CloseFd(out_[0]); }

std::optional<nlohmann::json> LoopHarness::ReadAnswer() {
  while (true) {
    auto line = reader_->ReadLine(kPatience);
    if (!line) return std::nullopt;
    if (line->empty()) {
      ++empty_lines_;  // the loop's sign of life
      continue;
    }
    return nlohmann::json::parse(*line);
  }
}

std::vector<nlohmann::json> LoopHarness::Drain() {
  // Without end of input the loop would stay open and the last ReadAnswer would wait out
  // kPatience.
  CloseInput();
  std::vector<nlohmann::json> answers;
  while (auto answer = ReadAnswer()) answers.push_back(std::move(*answer));
  return answers;
}

std::optional<common::Status> LoopHarness::Finish() {
  if (!finished_) {
    if (result_.wait_for(kPatience) != std::future_status::ready) return std::nullopt;
    finished_ = result_.get();
  }
  return finished_;
}

std::string Request(const nlohmann::json& id, const std::string& method,
                    const nlohmann::json& params) {
  return nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}
      .dump();
}

}  // namespace plugin_server_testing
