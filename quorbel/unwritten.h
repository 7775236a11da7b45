// The bytes of a HEX file that the loader leaves out of the flash image, kept as runs of
// addresses, and the note that names them by region before the board is written or verified.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

struct AddressRun {
  uint32_t first = 0;
  uint32_t last = 0; // included
};

class UnwrittenBytes {
public:
  void clear() { runs.clear(); }
  // `count` bytes from `first`, in full 32-bit arithmetic as the loader places them.
  void add(uint32_t first, uint32_t count);
  // The runs in ascending order, overlaps and neighbours in one region joined, each within
  // one region.
  std::vector<AddressRun> byRegion() const;
  uint32_t byteCount() const;
  // The note's one line on `out`, or nothing when no byte was left out. `verb` is what
  // becomes of the bytes: "written" or "verified".
  void report(FILE* out, const char* verb) const;

private:
  std::vector<AddressRun> runs; // one a record, in the file's order
};

// "boot flash", "configuration words" or "other": where a byte left out lies.
const char* regionName(uint32_t address);
