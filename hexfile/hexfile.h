// Intel HEX lines as both tools accept them, and the check of a whole file.
#pragma once

#include <cstdint>
#include <cstdio>

// The longest record: 255 data bytes between the 11 characters of its fixed fields. A line is
// read whole up to that and its CR LF; a longer one comes in pieces, and fails the check.
constexpr unsigned kHexMaxDataBytes = 255;
constexpr unsigned kHexLongestRecord = 2 * kHexMaxDataBytes + 11;
constexpr int kHexLineBufferSize = static_cast<int>(kHexLongestRecord) + 3; // CR LF, terminator

// Result codes of validateHexFile.
enum HexValidation : int {
  kHexValid = 0,
  kHexBadLength = 1,   // shorter than 11, length or count unfit for its type, a non-hex digit,
                       // or anything after the record but its line end
  kHexBadType = 2,     // record type 2 or 3
  kHexNoStartCode = 3, // the line does not begin with ':'
  kHexBadChecksum = 4,
};

// Record types, and the column where a record's data begin (after ":nnaaaatt").
constexpr uint32_t kHexTypeData = 0x00;
constexpr uint32_t kHexTypeEndOfFile = 0x01;
constexpr uint32_t kHexTypeExtendedSegment = 0x02;
constexpr uint32_t kHexTypeStartSegment = 0x03;
constexpr uint32_t kHexTypeExtendedLinear = 0x04; // upper 16 bits of the addresses that follow
constexpr uint32_t kHexTypeStartLinear = 0x05;    // an entry address: no data for the image
constexpr int kHexDataColumn = 9;

// The fixed fields in front of a record's data.
struct HexFields {
  uint32_t count;  // data bytes
  uint32_t offset; // 16-bit address of the first data byte
  uint32_t type;
};

// One line of a HEX file as the check reads it: the longest record and its line end at most,
// cut at its line end.
struct HexLine {
  char text[kHexLineBufferSize];
  unsigned length;  // after the cut
  HexFields fields; // read when the line passed its check
};

// readHexLine's result when no further line can be read.
constexpr int kHexNoLine = -1;

// Ends the line at its first CR or LF and returns the length of what remains.
unsigned cutcrlf(char* line);

// Checks the `count` characters at the start of `line->text`, NUL-terminated after them (a
// NUL among them included), as validateHexFile checks the piece of a line it read: their
// validation code. Cuts the line at its line end.
int checkHexLine(HexLine* line, unsigned count);

// The check's code for a record line of `length` characters by its fields alone: whether its
// type is taken and its count fits the type and the length (its digits and checksum aside).
int checkHexFields(unsigned length, const HexFields& fields);

// Reads the next line (a piece of at most 523 characters, as fgets reads) and checks it as
// validateHexFile does: its validation code, or kHexNoLine when no line can be read. A loader
// that reads only lines that pass loads nothing unchecked, even from a file that changed.
int readHexLine(FILE* file, HexLine* line);

// Reads as fgets does (up to and including a LF, at most size - 1 characters), but tells how
// many characters came, a NUL among them included. 0 when none could be read.
unsigned readPiece(FILE* file, char* line, unsigned size);

// Checks the file from its current position to its end, line by line, and returns the code
// of the first line that fails (0 when none does). Leaves the file after that line.
int validateHexFile(FILE* file);

// Reads the fields of a record line; false when one of them is not hexadecimal.
bool readHexFields(const char* line, HexFields* fields);

// Opens a HEX file by its name as typed, else with one trailing "." dropped and ".hex"
// appended, written back into `name` (a buffer of `size` bytes). A directory does not count.
// nullptr when neither opens; *tooLong is set when the second name does not fit.
FILE* openHexFile(char* name, size_t size, bool* tooLong);

// Reads `digits` hexadecimal digits (either case) at `text`. False when one is not a digit.
bool readHex(const char* text, int digits, uint32_t* value);

// Reads `count` bytes of two hexadecimal digits each (either case) at `text` into `bytes`.
// False when a character is not a digit; the bytes before it are filled.
bool readHexBytes(const char* text, unsigned count, unsigned char* bytes);

// readHex at `column` of a line; false when the digits would reach beyond its length.
bool readHexField(const HexLine& line, unsigned column, int digits, uint32_t* value);
