#include "hexfile.h"

#include <cstring>

namespace {

// :nnaaaatt[dd...]cc -- the fixed fields around n data bytes take 11 characters.
constexpr unsigned kRecordOverhead = 11;

constexpr uint32_t kTypeData = 0x00;
constexpr uint32_t kTypeEndOfFile = 0x01;
constexpr uint32_t kTypeExtendedSegment = 0x02;
constexpr uint32_t kTypeStartSegment = 0x03;
constexpr uint32_t kTypeExtendedLinear = 0x04;
constexpr uint32_t kTypeStartLinear = 0x05;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool lengthFitsType(unsigned length, uint32_t count, uint32_t type) {
  switch (type) {
  case kTypeData: return length == 2 * count + kRecordOverhead;
  case kTypeEndOfFile: return length == kRecordOverhead;
  case kTypeExtendedLinear: return length == kRecordOverhead + 4;
  default: return true;
  }
}

int validateHexLine(char* line) {
  const unsigned length = cutcrlf(line);
  if (length < kRecordOverhead) return kHexBadLength;
  if (line[0] != ':') return kHexNoStartCode;

  uint32_t count = 0;
  uint32_t type = 0;
  if (!readHex(line + 1, 2, &count) || !readHex(line + 7, 2, &type)) return kHexBadLength;
  if (!lengthFitsType(length, count, type)) return kHexBadLength;
  if (type == kTypeExtendedSegment || type == kTypeStartSegment || type == kTypeStartLinear)
    return kHexBadType;
  // Types without a length rule may still claim more bytes than the line holds.
  if (2 * count + kRecordOverhead > length) return kHexBadLength;

  uint32_t sum = 0;
  for (uint32_t i = 0; i < count + 5; ++i) {
    uint32_t byte = 0;
    if (!readHex(line + 1 + 2 * i, 2, &byte)) return kHexBadLength;
    sum += byte;
  }
  return (sum & 0xFF) == 0 ? kHexValid : kHexBadChecksum;
}

} // namespace

unsigned cutcrlf(char* line) {
  line[strcspn(line, "\r\n")] = '\0';
  return static_cast<unsigned>(strlen(line));
}

bool readHex(const char* text, int digits, uint32_t* value) {
  uint32_t result = 0;
  for (int i = 0; i < digits; ++i) {
    const int digit = hexDigit(text[i]);
    if (digit < 0) return false;
    result = result << 4 | static_cast<uint32_t>(digit);
  }
  *value = result;
  return true;
}

int validateHexFile(FILE* file) {
  char line[kHexLineBufferSize];
  while (!feof(file) && fgets(line, sizeof line, file) != nullptr) {
    const int code = validateHexLine(line);
    if (code != kHexValid) return code;
  }
  return kHexValid;
}
