#include "plugin_server/answer_writer.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace plugin_server {
namespace {

int Buffered(int fd) {
  int n = 0;
  ::ioctl(fd, FIONREAD, &n);
  return n;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  return text;
}

// A line that becomes ready while another is being written is not held up
// behind it: it is queued, and the writing thread sends it before it stops.
TEST(AnswerWriterConcurrencyTest, ALineReadyDuringAWriteJoinsItWithoutWaiting) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int capacity = ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  AnswerWriter writer(fds[1]);
  const std::string long_line = std::string(capacity * 2, 'a') + "\n";

  std::thread first([&] { EXPECT_TRUE(writer.Write(long_line).ok()); });
  while (Buffered(fds[0]) < capacity) std::this_thread::yield();  // the first is stuck in write()
  EXPECT_TRUE(writer.Write("{\"id\":2}\n").ok());
  EXPECT_TRUE(writer.Write("\n").ok());
  EXPECT_EQ(Buffered(fds[0]), capacity);  // queued, not written by this thread

  std::string output;
  std::thread reader([&] { output = ReadAll(fds[0]); });
  first.join();
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(output, long_line + "{\"id\":2}\n\n");
}

}  // namespace
}  // namespace plugin_server
