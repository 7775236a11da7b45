// Reads an Intel HEX file one line at a time: each data record's bytes at their kseg0 address.
#pragma once

#include <cstdint>
#include <cstdio>

#include "hexfile.h"
#include "input/textblocks.h"

// Intel HEX allows 255 data bytes a record: 64 words, the last one short of a byte.
constexpr unsigned kMaxRecordWords = 64;

struct HexRecord {
  uint32_t wordCount; // 0 for a line that carries no words
  uint32_t byteCount; // the data bytes of the words, the last word's missing ones not counted
  uint32_t address;   // kseg0 address of the first byte
  // The words, in the host's order: filled only by a reader made to fill them, since the
  // listing's passes read the bytes.
  uint32_t words[kMaxRecordWords];
  uint8_t bytes[4 * kMaxRecordWords]; // the words' bytes, in the order the file gives them
};

// Whether a reader fills each record's `words` besides its bytes.
enum class RecordWords : uint8_t { kLeftAlone, kFilled };

// The file is read in blocks, whose lines are taken where they lie. A line longer than a block
// comes in pieces of a block each, every piece read as a line.
constexpr unsigned kHexBlockSize = 1u << 16;

// One pass over a HEX file: it remembers the extended address from line to line, so each pass
// from the start of the file takes a reader of its own and every pass sees the same words.
// Reading ahead to the file's end leaves its end-of-file indicator off, so that a caller may
// loop while the file is not at its end and still get every line.
//
// A validating reader also checks every line as validateHexFile would, and ends its pass at the
// first that fails, with that line's code: the first pass validates the file as it reads it.
class HexRecordReader {
public:
  HexRecordReader() = default;
  explicit HexRecordReader(bool validating, RecordWords words = RecordWords::kLeftAlone)
      : validating_(validating), fillsWords_(words == RecordWords::kFilled) {}

  // Reads the next line into `record`: 0 when a line was read, 1 at the end of the file (or, when
  // validating, at a line that fails).
  int importHexRecord(FILE* file, HexRecord* record);

  // validateHexFile's code for the lines read so far.
  int validation() const { return validation_; }

private:
  // The next line without its line end, or nullptr at the end of the file; `lineEnd` tells
  // how many characters of a line end followed it (0, LF 1, CR LF 2).
  const char* nextLine(FILE* file, unsigned* length, unsigned* lineEnd);
  // The next line, found without a search for its end, when it is a record of exactly the
  // pairs its count calls for, all of them read into `bytes` (count, offset, type, data,
  // checksum) and their sum into `sum`; nullptr for any other line, and where the record may
  // reach past what was read.
  const char* nextPlainRecord(unsigned char* bytes, unsigned* sum, unsigned* length,
                              unsigned* lineEnd);
  // Whether the line passes validation (it does when `knownToPass`); a failure's code is kept.
  bool passes(const char* line, unsigned length, unsigned lineEnd, bool knownToPass);
  // Sets the record's counts and address for a data record in the flash; false for any other.
  bool beginWords(const HexFields& fields, HexRecord* record) const;
  // The record's words from its bytes, when this reader fills them.
  void arrangeWords(HexRecord* record) const;

  bool validating_ = false;
  bool fillsWords_ = false;
  int validation_ = 0;
  uint32_t recordExtendedAddress_ = 0;
  TextBlocks<kHexBlockSize> blocks_;
};
