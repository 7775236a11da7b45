// What the harnesses share: fuzz bytes as a stream that the code under test can read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <sanitizer/common_interface_defs.h>

// A read-only stream over `size` bytes at `data`, as a file would read; closed by the caller.
inline FILE* streamOf(const uint8_t* data, size_t size) {
  static uint8_t empty[1];
  return fmemopen(size == 0 ? empty : const_cast<uint8_t*>(data), size, "rb");
}

// Stops the run with a report naming the broken property; libFuzzer keeps the input. The
// report goes where the sanitizers write, which stays open when fuzz/run closes stderr.
#define FUZZ_TEXT(x) #x
#define FUZZ_LINE(x) FUZZ_TEXT(x)
#define FUZZ_CHECK(condition)                                                                      \
  do {                                                                                             \
    if (!(condition)) {                                                                            \
      __sanitizer_report_error_summary(__FILE__                                                    \
                                       ":" FUZZ_LINE(__LINE__) ": property failed: " #condition);  \
      __builtin_trap();                                                                            \
    }                                                                                              \
  } while (0)
