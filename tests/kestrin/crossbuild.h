// The cross compiler that tests build programs of their own with, and the last step of their
// build: the HEX file of the linked ELF's code and constants at their physical addresses.
#pragma once

#include <gtest/gtest.h>

#include "testsupport.h"

inline constexpr const char* kCrossGcc = "mipsel-linux-gnu-gcc";

#define SKIP_WITHOUT_CROSS_GCC()                                                                   \
  do {                                                                                             \
    if (findOnPath(kCrossGcc).empty())                                                             \
      GTEST_SKIP() << kCrossGcc << " is not installed (Debian package gcc-mipsel-linux-gnu)";      \
  } while (0)

// The end of a bash build script that has linked prog.elf (with ${cross} the tools' prefix):
// prog.hex of its .text and .rodata, each at its kseg0 address less 0x80000000.
inline constexpr const char* kHexOfElfScript = R"sh(
lma=()
while read -r section vma; do
  lma+=(--change-section-lma "$section=$(printf '0x%08x' $((0x$vma - 0x80000000)))")
done < <("${cross}objdump" -h prog.elf | awk '$2 == ".text" || $2 == ".rodata" { print $2, $4 }')
"${cross}objcopy" -O ihex -j .text -j .rodata "${lma[@]}" --set-start 0 prog.elf prog.hex
)sh";
