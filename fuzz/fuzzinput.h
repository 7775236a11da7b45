// What the harnesses share: fuzz bytes as a stream that the code under test can read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A read-only stream over `size` bytes at `data`, as a file would read; closed by the caller.
inline FILE* streamOf(const uint8_t* data, size_t size) {
  static uint8_t empty[1];
  return fmemopen(size == 0 ? empty : const_cast<uint8_t*>(data), size, "rb");
}

// Stops the run with a report naming the broken property; libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                      \
  do {                                                                                             \
    if (!(condition)) {                                                                            \
      fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition);             \
      __builtin_trap();                                                                            \
    }                                                                                              \
  } while (0)
