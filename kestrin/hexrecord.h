// Reads an Intel HEX file one line at a time as 32-bit words at their kseg0 addresses.
#pragma once

#include <cstdint>
#include <cstdio>

// Intel HEX allows 255 data bytes a record: 64 words, the last one short of a byte.
constexpr unsigned kMaxRecordWords = 64;
// Such a record is 521 characters; with CR LF and the terminator it is read whole.
constexpr unsigned kRecordLineSize = 521 + 3;

struct HexRecord {
  uint32_t wordCount; // 0 for a line that carries no words
  uint32_t byteCount; // the data bytes of the words, the last word's missing ones not counted
  uint32_t address;   // kseg0 address of words[0]
  uint32_t words[kMaxRecordWords];
  uint8_t bytes[4 * kMaxRecordWords]; // the same, in the order the file gives them
};

// One pass over a HEX file: it remembers the extended address from line to line, so each pass
// from the start of the file takes a reader of its own and every pass sees the same words.
class HexRecordReader {
public:
  // Reads the next line into `record`: 0 when a line was read, 1 at the end of the file.
  int importHexRecord(FILE* file, HexRecord* record);

private:
  uint32_t recordExtendedAddress_ = 0;
};
