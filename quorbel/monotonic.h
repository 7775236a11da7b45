// The programmer's one clock for deadlines and paces: it never steps back when the system's
// time of day is set.
#pragma once

#include <cstdint>
#include <time.h>

inline int64_t monotonicMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
