#include "hexrecord.h"

#include "hexfile.h"

namespace {

// Upper address halves that reach the program flash (0x1D00....) up to the boot flash.
constexpr uint32_t kWindowLow = 0x1D00;
constexpr uint32_t kWindowHigh = 0x1FC0;
constexpr uint32_t kKseg0Bit = 0x8000;

// 0 on a host that stores the least significant byte first, 3 on one that stores it last.
int probeByteOrder() {
  const int one = 1;
  return *reinterpret_cast<const unsigned char*>(&one) == 1 ? 0 : 3;
}

void fillWords(const char* line, unsigned length, uint32_t count, HexRecord* record, int xorMask) {
  unsigned char* bytes = reinterpret_cast<unsigned char*>(record->words);
  for (uint32_t i = 0; i < 4 * record->wordCount; ++i) {
    uint32_t byte = 0;
    const unsigned column = kHexDataColumn + 2 * i;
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

  record->wordCount = 0;
  HexFields fields;
  if (!readHexFields(line, &fields)) return 0;
  if (fields.type == kHexTypeExtendedLinear) {
    readHex(line + kHexDataColumn, 4, &recordExtendedAddress);
  } else if (fields.type == kHexTypeData && recordExtendedAddress >= kWindowLow &&
             recordExtendedAddress <= kWindowHigh) {
    const uint32_t words = (fields.count + 3) / 4;
    record->wordCount = words < kMaxRecordWords ? words : kMaxRecordWords;
    record->address = ((recordExtendedAddress | kKseg0Bit) << 16) + fields.offset;
    fillWords(line, length, fields.count, record, xorMask);
  }
  return 0;
}
