// The programmer run with its clock sped up by the clock seam: a silence limit of seconds
// passes in a tenth of the time, and its messages keep their seconds.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "preload.h"

constexpr int kClockSpeed = 10;

// The time on the test's clock in which `seconds` pass on the programmer's.
constexpr double realSeconds(double seconds) {
  return seconds / kClockSpeed;
}

// `env` with the seam preloaded.
inline std::vector<std::string> fastClockEnvironment(std::vector<std::string> env = {}) {
  env = withPreload(std::move(env), CLOCK_SEAM_LIB);
  env.push_back("TALVORIN_CLOCK_SPEED=" + std::to_string(kClockSpeed));
  return env;
}

inline bool underFastClock() {
  return getenv("TALVORIN_CLOCK_SPEED") != nullptr;
}
