#include "hexrecord.h"

#include "hexfile.h"

namespace {

constexpr uint32_t kTypeData = 0x00;
constexpr uint32_t kTypeExtendedLinear = 0x04;

// Upper address halves that reach the program flash (0x1D00....) up to the boot flash.
constexpr uint32_t kWindowLow = 0x1D00;
constexpr uint32_t kWindowHigh = 0x1FC0;
constexpr uint32_t kKseg0Bit = 0x8000;

// Data bytes start after ":nnaaaatt".
constexpr int kDataColumn = 9;

// 0 on a host that stores the least significant byte first, 3 on one that stores it last.
int probeByteOrder() {
  const int one = 1;
  return *reinterpret_cast<const unsigned char*>(&one) == 1 ? 0 : 3;
}

void fillWords(const char* line, unsigned length, uint32_t count, HexRecord* record, int xorMask) {
  unsigned char* bytes = reinterpret_cast<unsigned char*>(record->words);
  for (uint32_t i = 0; i < 4 * record->wordCount; ++i) {
    uint32_t byte = 0;
    const unsigned column = kDataColumn + 2 * i;
    if (i >= count || column + 2 > length || !readHex(line + column, 2, &byte)) byte = 0;
    bytes[i ^ static_cast<uint32_t>(xorMask)] = static_cast<unsigned char>(byte);
  }
}

} // namespace

int importHexRecord(FILE* file, HexRecord* record) {
  static uint32_t recordExtendedAddress = 0;
  static int xorMask = -1;

  if (xorMask < 0) xorMask = probeByteOrder();
  // Both passes over a file must see the same words, so each starts afresh.
  if (ftell(file) == 0) recordExtendedAddress = 0;

  char line[kHexLineBufferSize];
  if (fgets(line, sizeof line, file) == nullptr) return 1;
  const unsigned length = cutcrlf(line);

  uint32_t count = 0, offset = 0, type = 0xFF;
  if (length >= 9) {
    readHex(line + 1, 2, &count);
    readHex(line + 3, 4, &offset);
    readHex(line + 7, 2, &type);
  }

  record->wordCount = 0;
  if (type == kTypeExtendedLinear) {
    readHex(line + kDataColumn, 4, &recordExtendedAddress);
  } else if (type == kTypeData && recordExtendedAddress >= kWindowLow &&
             recordExtendedAddress <= kWindowHigh) {
    const uint32_t words = (count + 3) / 4;
    record->wordCount = words < kMaxRecordWords ? words : kMaxRecordWords;
    record->address = ((recordExtendedAddress | kKseg0Bit) << 16) + offset;
    fillWords(line, length, count, record, xorMask);
  }
  return 0;
}
