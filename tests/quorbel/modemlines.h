// Running a program, or this test program again, with the modem-line interposer loaded, so
// that RTS can be set and watched on a pseudo-terminal.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "preload.h"
#include "testsupport.h"

// The environment that loads the interposer, plus `extra`.
inline std::vector<std::string> modemLinesEnvironment(std::vector<std::string> extra = {}) {
  return withPreload(std::move(extra), MODEMLINES_LIB);
}

inline bool underModemLines() {
  const char* preload = getenv("LD_PRELOAD");
  return preload != nullptr && strstr(preload, MODEMLINES_LIB) != nullptr;
}

// Runs the current test alone in a fresh copy of this program under the interposer.
inline RunResult rerunUnderModemLines(const std::vector<std::string>& extra = {}) {
  return rerunThisTest(modemLinesEnvironment(extra));
}

struct ModemLineEvent {
  long long microseconds;
  std::string what; // "RTS 1", "RTS 0", "read", "write"
};

inline std::vector<ModemLineEvent> modemLineLog(const std::string& path) {
  std::vector<ModemLineEvent> events;
  std::ifstream log(path);
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    ModemLineEvent event;
    fields >> event.microseconds;
    std::getline(fields >> std::ws, event.what);
    events.push_back(event);
  }
  return events;
}
