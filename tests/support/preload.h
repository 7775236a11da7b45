// A library loaded with LD_PRELOAD into a program the tests run, beside any the environment
// already preloads.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport.h"

// `env` with `library` added to its LD_PRELOAD. A preloaded library comes before the
// sanitizer's runtime, which must be told to accept that.
inline std::vector<std::string> withPreload(std::vector<std::string> env, const char* library) {
  constexpr const char* kAcceptOrder = "verify_asan_link_order=0";
  bool preloads = false;
  bool sanitized = false;
  for (std::string& setting : env) {
    if (setting.rfind("LD_PRELOAD=", 0) == 0) {
      setting += std::string(" ") + library;
      preloads = true;
    } else if (setting.rfind("ASAN_OPTIONS=", 0) == 0) {
      const bool empty = setting.size() == sizeof "ASAN_OPTIONS=" - 1;
      if (setting.find(kAcceptOrder) == std::string::npos)
        setting += (empty ? "" : ":") + std::string(kAcceptOrder);
      sanitized = true;
    }
  }
  if (!preloads) env.push_back(std::string("LD_PRELOAD=") + library);
  if (!sanitized) {
    const char* asan = getenv("ASAN_OPTIONS");
    const std::string options = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "";
    env.push_back("ASAN_OPTIONS=" + options + kAcceptOrder);
  }
  return env;
}

// Runs the current test alone in a fresh copy of this program, with `env` added.
inline RunResult rerunThisTest(const std::vector<std::string>& env) {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  return runProgram({"/proc/self/exe", filter}, "", "", env);
}
