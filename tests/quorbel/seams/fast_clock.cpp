// Loaded with LD_PRELOAD into the programmer: its monotonic clock runs a whole number of times
// as fast as the real one, and the timeouts of its polls shrink as much, so that a silence
// limit of seconds passes in milliseconds while every message keeps its seconds.
//
// Environment:
//   TALVORIN_CLOCK_SPEED  how many times as fast (1 when unset)
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <poll.h>
#include <time.h>

namespace {

using ClockFunction = int (*)(clockid_t, timespec*);
using PollFunction = int (*)(pollfd*, nfds_t, int);

constexpr int64_t kNanosecondsPerSecond = 1000000000;

int64_t speed() {
  static const int64_t factor = [] {
    const char* text = getenv("TALVORIN_CLOCK_SPEED");
    const long value = text != nullptr ? strtol(text, nullptr, 10) : 1;
    return value > 1 ? static_cast<int64_t>(value) : int64_t{1};
  }();
  return factor;
}

int64_t nanoseconds(const timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * kNanosecondsPerSecond + time.tv_nsec;
}

} // namespace

// The fast clock starts at the real one's time of its first reading, and never steps back.
extern "C" int clock_gettime(clockid_t clock, timespec* now) {
  static const ClockFunction real =
      reinterpret_cast<ClockFunction>(dlsym(RTLD_NEXT, "clock_gettime"));
  const int result = real(clock, now);
  if (result != 0 || clock != CLOCK_MONOTONIC || speed() == 1) return result;
  static const int64_t start = nanoseconds(*now);
  const int64_t fast = start + (nanoseconds(*now) - start) * speed();
  now->tv_sec = static_cast<time_t>(fast / kNanosecondsPerSecond);
  now->tv_nsec = static_cast<long>(fast % kNanosecondsPerSecond);
  return result;
}

// Rounded up: a wait that ends early would find its deadline not yet passed.
extern "C" int poll(pollfd* fds, nfds_t count, int timeout) {
  static const PollFunction real = reinterpret_cast<PollFunction>(dlsym(RTLD_NEXT, "poll"));
  if (timeout > 0) timeout = static_cast<int>((timeout + speed() - 1) / speed());
  return real(fds, count, timeout);
}
