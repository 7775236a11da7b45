// What the harnesses share: fuzz bytes as a stream that the code under test can read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include <sanitizer/common_interface_defs.h>

// A read-only stream over `size` bytes at `data`, as a file would read; closed by the caller.
inline FILE* streamOf(const uint8_t* data, size_t size) {
  static uint8_t empty[1];
  return fmemopen(size == 0 ? empty : const_cast<uint8_t*>(data), size, "rb");
}

// The lines of a HEX text, each without its line end, through `visit(line, length)`.
template <class Visit> void forEachLine(const uint8_t* data, size_t size, Visit visit) {
  for (size_t start = 0; start < size;) {
    size_t end = start;
    while (end < size && data[end] != '\n')
      ++end;
    size_t length = end - start;
    if (length > 0 && data[start + length - 1] == '\r') --length;
    visit(reinterpret_cast<const char*>(data + start), length);
    start = end + 1;
  }
}

// A record line of the type given by the two digits `type` (upper case, as the tools write).
inline bool hasType(const char* line, size_t length, const char* type) {
  return length >= 9 && line[0] == ':' && line[7] == type[0] && line[8] == type[1];
}

// The text without its start linear address records (type 5), which carry no data: a reader
// must see the same bytes in both.
inline std::string withoutStartAddresses(const uint8_t* data, size_t size) {
  std::string rest;
  forEachLine(data, size, [&](const char* line, size_t length) {
    if (hasType(line, length, "05")) return;
    rest.append(line, length);
    rest += '\n';
  });
  return rest;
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

// A descriptor of a file in memory that holds the `size` bytes at `data`, for readers that
// take one; the same file for every input of the run.
inline int descriptorOf(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("fuzz.input", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  FUZZ_CHECK(size == 0 || pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  return fd;
}
