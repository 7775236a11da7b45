#include "hexrecord.h"

#include <cstring>

#include "hexfile.h"

namespace {

// Upper address halves that reach the program flash (0x1D00....) up to the boot flash.
constexpr uint32_t kWindowLow = 0x1D00;
constexpr uint32_t kWindowHigh = 0x1FC0;
constexpr uint32_t kKseg0Bit = 0x8000;

// 0 on a host that stores the least significant byte first, 3 on one that stores it last.
int byteOrderMask() {
  const int one = 1;
  return *reinterpret_cast<const unsigned char*>(&one) == 1 ? 0 : 3;
}

// The data bytes that the line holds, up to `wanted`: whole pairs of characters after the
// fixed fields, no more than the record's count.
uint32_t bytesPresent(unsigned length, uint32_t count, uint32_t wanted) {
  const uint32_t pairs = length > kHexDataColumn ? (length - kHexDataColumn) / 2 : 0;
  return count < wanted ? (count < pairs ? count : pairs) : (wanted < pairs ? wanted : pairs);
}

// Bytes that are missing or not hexadecimal read as 0.
void fillWords(const char* line, unsigned length, uint32_t count, HexRecord* record, int xorMask) {
  unsigned char bytes[4 * kMaxRecordWords];
  const uint32_t wanted = 4 * record->wordCount;
  const uint32_t present = bytesPresent(length, count, wanted);
  if (!readHexBytes(line + kHexDataColumn, present, bytes)) {
    for (uint32_t i = 0; i < present; ++i) {
      uint32_t byte = 0;
      bytes[i] =
          readHex(line + kHexDataColumn + 2 * i, 2, &byte) ? static_cast<unsigned char>(byte) : 0;
    }
  }
  memset(bytes + present, 0, wanted - present);
  memcpy(record->bytes, bytes, wanted);
  if (xorMask == 0) {
    memcpy(record->words, bytes, wanted);
    return;
  }
  unsigned char* words = reinterpret_cast<unsigned char*>(record->words);
  for (uint32_t i = 0; i < wanted; ++i)
    words[i ^ static_cast<uint32_t>(xorMask)] = bytes[i];
}

} // namespace

int HexRecordReader::importHexRecord(FILE* file, HexRecord* record) {
  char line[kRecordLineSize];
  if (fgets(line, sizeof line, file) == nullptr) return 1;
  const unsigned length = cutcrlf(line);

  record->wordCount = 0;
  HexFields fields;
  if (!readHexFields(line, &fields)) return 0;
  if (fields.type == kHexTypeExtendedLinear) {
    readHex(line + kHexDataColumn, 4, &recordExtendedAddress_);
  } else if (fields.type == kHexTypeData && recordExtendedAddress_ >= kWindowLow &&
             recordExtendedAddress_ <= kWindowHigh) {
    const uint32_t words = (fields.count + 3) / 4;
    record->wordCount = words < kMaxRecordWords ? words : kMaxRecordWords;
    record->byteCount = fields.count < 4 * record->wordCount ? fields.count : 4 * record->wordCount;
    record->address = ((recordExtendedAddress_ | kKseg0Bit) << 16) + fields.offset;
    fillWords(line, length, fields.count, record, byteOrderMask());
  }
  return 0;
}
