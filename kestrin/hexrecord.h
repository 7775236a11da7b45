// Reads an Intel HEX file one line at a time as 32-bit words at their kseg0 addresses.
#pragma once

#include <cstdint>
#include <cstdio>

// The longest data record that validation accepts carries 122 bytes: 31 words.
constexpr unsigned kMaxRecordWords = 31;

struct HexRecord {
  uint32_t wordCount; // 0 for a line that carries no words
  uint32_t address;   // kseg0 address of words[0]
  uint32_t words[kMaxRecordWords];
};

// The file is read in blocks, whose lines are taken where they lie. A line longer than a block
// comes in pieces of a block each, every piece read as a line.
constexpr unsigned kHexBlockSize = 1u << 16;

// One pass over a HEX file: it remembers the extended address from line to line, so each pass
// from the start of the file takes a reader of its own and every pass sees the same words.
// Reading ahead to the file's end leaves its end-of-file indicator off, so that a caller may
// loop while the file is not at its end and still get every line.
class HexRecordReader {
public:
  // Reads the next line into `record`: 0 when a line was read, 1 at the end of the file.
  int importHexRecord(FILE* file, HexRecord* record);

private:
  // The next line without its line end, or nullptr at the end of the file.
  const char* nextLine(FILE* file, unsigned* length);
  // Moves the unread text to the front and reads a block behind it.
  void refill(FILE* file);

  uint32_t recordExtendedAddress_ = 0;
  unsigned begin_ = 0; // the unread text: [begin_, end_) of text_
  unsigned end_ = 0;
  bool exhausted_ = false;            // the file has nothing more to read
  char text_[2 * kHexBlockSize] = {}; // a line's start left over from the last block, a block
};
