// The board's end of the line on its own: what it hands to write() while a throttled reply
// is not yet due.
#include "line.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The largest count that the code under test handed to write() since the last reset.
size_t& largestWrite() {
  static size_t largest = 0;
  return largest;
}

} // namespace

// Watches every write of this test program on its way to the kernel.
extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  if (count > largestWrite()) largestWrite() = count;
  return syscall(SYS_write, fd, buffer, count);
}

namespace {

TEST(SimLine, ReplyNotYetDueIsNotWritten) {
  Line line;
  ASSERT_TRUE(line.open());
  const int slave = open(line.slavePath(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(slave, 0);
  const uint8_t reply[] = {0x55, 0x55, 0x55, 0x55, 0x00, 0x04};
  struct Case {
    uint32_t bytesPerSecond;
    uint32_t turnaroundUs;
    const char* why;
  };
  const Case cases[] = {
      {1000000, 1000000, "a turnaround of many byte times"},
      {11520, 1000, "115200 baud and a USB adapter's turnaround"},
      {1000, 0, "the request's own last byte still on its way"},
  };
  for (const Case& c : cases) {
    line.discard();
    line.throttle(c.bytesPerSecond, c.turnaroundUs);
    const int64_t now = monotonicNanoseconds();
    // The request ended 5 byte times from now, on the line as throttled.
    const int64_t requestEnd = now + 5 * (1000000000 / c.bytesPerSecond);
    ASSERT_TRUE(line.reply(reply, sizeof reply, requestEnd)) << c.why;
    largestWrite() = 0;
    const int64_t wakeAt = line.flush(now);
    EXPECT_LE(largestWrite(), sizeof reply) << c.why;
    EXPECT_FALSE(line.idle()) << c.why << ": nothing may leave before it is due";
    EXPECT_GT(wakeAt, requestEnd) << c.why;
  }
  close(slave);
}

} // namespace
