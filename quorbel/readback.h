// A flash read back, saved as an Intel HEX file that appears only complete: written beside its
// final name and renamed over it at the end, so that a failed read leaves no file behind and
// an existing file of that name untouched.
#pragma once

#include <cstdint>

#include "replacement.h"

constexpr uint32_t kRowSize = 16; // bytes per data record

// Creates the temporary file beside `finalName`, as a read-back's (see createReplacement): with
// the mode of an existing file of that name. False, with errno set, when it cannot.
bool createBeside(const char* finalName, Replacement* file);
// Writes `size` bytes of program flash from physical 0x1D000000 on as Intel HEX: an extended
// linear address record for 0x1D00 and at every 64 KiB, one data record for every 16-byte row
// that holds a byte other than 0xFF, the end-of-file record. False, with errno set, on failure.
bool writeFlashHex(int fd, const uint8_t* flash, uint32_t size);
