// Intel HEX lines as both tools accept them, and the check of a whole file.
#pragma once

#include <cstdint>
#include <cstdio>

// A HEX line is read at most 255 characters at a time; a longer line comes in pieces.
constexpr int kHexLineBufferSize = 256;

// Result codes of validateHexFile.
enum HexValidation : int {
  kHexValid = 0,
  kHexBadLength = 1,   // shorter than 11, length unfit for its type, or a non-hex digit
  kHexBadType = 2,     // record type 2, 3 or 5
  kHexNoStartCode = 3, // the line does not begin with ':'
  kHexBadChecksum = 4,
};

// Ends the line at its first CR or LF and returns the length of what remains.
unsigned cutcrlf(char* line);

// Checks the file from its current position to its end, line by line, and returns the code
// of the first line that fails (0 when none does). Leaves the file after that line.
int validateHexFile(FILE* file);

// Reads `digits` hexadecimal digits (either case) at `text`. False when one is not a digit.
bool readHex(const char* text, int digits, uint32_t* value);
