// The simulated flash memory to and from Intel HEX files.
#pragma once

#include <cstdint>

// Outcome of loadHexFile.
enum HexLoad : int {
  kHexLoaded = 0,
  kHexCannotOpen = -1,
  kHexInvalid = -2, // the file failed validation
};

// Stores the data records that land in the program flash into `memory` by the programmer's
// rules (physical addresses 0x1D000000 to 0x1D07FFFF, records after the end-of-file record
// included); the bytes of other data records are counted in `dropped`.
int loadHexFile(const char* path, uint8_t* memory, uint32_t size, uint32_t* dropped);

// Writes `memory` as 16-byte data records, leaving out rows that are wholly erased.
// False when the file cannot be written.
bool saveHexFile(const char* path, const uint8_t* memory, uint32_t size);
