// The HEX record reader of one pass: lines from 64 KiB blocks, checked where asked.
#include "input/hexrecord.h"

#include <algorithm>
#include <cstring>

#include "hexfile.h"

namespace {

// Upper address halves that reach the program flash (0x1D00....) up to the boot flash.
constexpr uint32_t kWindowLow = 0x1D00;
constexpr uint32_t kWindowHigh = 0x1FC0;
constexpr uint32_t kKseg0Bit = 0x8000;
constexpr unsigned kExtendedAddressDigits = 4;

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

// Every pair of characters, the first in the low byte of the index (so that on most hosts the
// index is the pair as it lies in memory, in one load), as the byte that its two hexadecimal
// digits (either case) make, or with bit 8 set when either is no digit: a byte of a record
// costs one look-up.
struct PairValues {
  uint16_t value[1 << 16];
};

constexpr int digitValue(int c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                : -1;
}

constexpr PairValues makePairValues() {
  PairValues pairs{};
  for (int high = 0; high < 256; ++high)
    for (int low = 0; low < 256; ++low) {
      const bool digits = digitValue(high) >= 0 && digitValue(low) >= 0;
      pairs.value[low << 8 | high] =
          static_cast<uint16_t>(digits ? digitValue(high) << 4 | digitValue(low) : 0x100);
    }
  return pairs;
}

constexpr PairValues pairValues = makePairValues();

// The value of the pair of characters at `digits`.
unsigned pairValue(const unsigned char* digits) {
  return pairValues.value[digits[0] | digits[1] << 8];
}

// Reads `count` bytes of two hexadecimal digits each at `text` into `bytes`, adding them to
// `sum` on the way (for a checksum, which then needs no loop of its own); false when a
// character is not a digit.
bool readPairs(const char* text, uint32_t count, unsigned char* bytes, unsigned* sum) {
  const unsigned char* digits = reinterpret_cast<const unsigned char*>(text);
  unsigned none = 0;
  unsigned total = 0;
  // Four bytes a turn: the loop's own count and test cost as much as a byte's look-up.
#pragma GCC unroll 4
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned value = pairValue(digits + 2 * i);
    none |= value;
    total += value;
    bytes[i] = static_cast<unsigned char>(value);
  }
  *sum = total;
  return (none & 0x100) == 0;
}

// Bytes that are missing or not hexadecimal read as 0 (a pair of no digits reads as 0x100).
void readBytes(const char* data, uint32_t present, uint32_t wanted, unsigned char* bytes) {
  unsigned unused = 0;
  readPairs(data, present, bytes, &unused);
  if (present < wanted) memset(bytes + present, 0, wanted - present);
}

// The words of a record from its bytes, in the host's order.
void wordsFromBytes(HexRecord* record, int xorMask) {
  const uint32_t wanted = 4 * record->wordCount;
  unsigned char* words = reinterpret_cast<unsigned char*>(record->words);
  if (xorMask == 0) {
    memcpy(words, record->bytes, wanted);
    return;
  }
  for (uint32_t i = 0; i < wanted; ++i)
    words[i ^ static_cast<uint32_t>(xorMask)] = record->bytes[i];
}

void fillBytes(const char* line, unsigned length, uint32_t count, HexRecord* record) {
  const uint32_t wanted = 4 * record->wordCount;
  readBytes(line + kHexDataColumn, bytesPresent(length, count, wanted), wanted, record->bytes);
}

// The length of a record line that holds exactly the pairs its count calls for: count,
// offset, type, data and checksum after the start code. Longer than any record when the count
// is no pair of digits.
unsigned plainRecordLength(const char* line) {
  const unsigned char* digits = reinterpret_cast<const unsigned char*>(line);
  return 2 * pairValue(digits + 1) + kHexDataColumn + 2;
}

// A line of exactly the pairs its count calls for, all of them hexadecimal, read into `bytes`
// in one sweep, their sum into `sum`. Such a line is read as it stands.
bool readPlainRecord(const char* line, unsigned length, unsigned char* bytes, unsigned* sum) {
  if (length < kHexDataColumn + 2 || length > kHexLongestRecord) return false;
  return length == plainRecordLength(line) && readPairs(line + 1, (length - 1) / 2, bytes, sum);
}

HexFields fieldsOf(const unsigned char* bytes) {
  return HexFields{bytes[0], static_cast<uint32_t>(bytes[1] << 8 | bytes[2]), bytes[3]};
}

// Whether a plain record is one that validation passes: it begins with the start code, its
// fields fit, and its checksum holds (`sum`: of its bytes from the count to the checksum).
bool passesAsPlain(const char* line, const unsigned char* bytes, unsigned sum) {
  const uint32_t count = bytes[0];
  return line[0] == ':' &&
         checkHexFields(2 * count + kHexDataColumn + 2, fieldsOf(bytes)) == kHexValid &&
         (sum & 0xFF) == 0;
}

} // namespace

const char* HexRecordReader::nextLine(FILE* file, unsigned* length, unsigned* lineEnd) {
  const void* newline = nullptr;
  const char* line = blocks_.lineAhead(file, &newline);
  if (blocks_.begin == blocks_.end) return nullptr;
  const unsigned rest = blocks_.end - blocks_.begin;
  unsigned size = newline != nullptr
                      ? static_cast<unsigned>(static_cast<const char*>(newline) - line)
                      : rest; // the file's last line, without a line end
  *lineEnd = 0;
  if (size > kHexBlockSize) {
    size = kHexBlockSize;
    blocks_.begin += size;
  } else if (newline != nullptr) {
    blocks_.begin += size + 1;
    *lineEnd = 1;
    if (size > 0 && line[size - 1] == '\r') {
      --size;
      *lineEnd = 2;
    }
  } else {
    blocks_.begin += size;
  }
  *length = size;
  return line;
}

bool HexRecordReader::passes(const char* line, unsigned length, unsigned lineEnd,
                             bool knownToPass) {
  if (knownToPass) return true;
  // The piece of the line that validation reads, as fgets would: up to its LF, at most a
  // line buffer's worth.
  HexLine piece;
  const unsigned count = std::min(length + lineEnd, static_cast<unsigned>(kHexLineBufferSize) - 1);
  memcpy(piece.text, line, count);
  piece.text[count] = '\0';
  validation_ = checkHexLine(&piece, count);
  return validation_ == kHexValid;
}

bool HexRecordReader::beginWords(const HexFields& fields, HexRecord* record) const {
  if (fields.type != kHexTypeData || recordExtendedAddress_ < kWindowLow ||
      recordExtendedAddress_ > kWindowHigh)
    return false;
  const uint32_t words = (fields.count + 3) / 4;
  record->wordCount = words < kMaxRecordWords ? words : kMaxRecordWords;
  record->byteCount = fields.count < 4 * record->wordCount ? fields.count : 4 * record->wordCount;
  record->address = ((recordExtendedAddress_ | kKseg0Bit) << 16) + fields.offset;
  return true;
}

void HexRecordReader::arrangeWords(HexRecord* record) const {
  if (fillsWords_) wordsFromBytes(record, byteOrderMask());
}

const char* HexRecordReader::nextPlainRecord(unsigned char* bytes, unsigned* sum, unsigned* length,
                                             unsigned* lineEnd) {
  const char* line = blocks_.text + blocks_.begin;
  const unsigned rest = blocks_.end - blocks_.begin;
  if (rest <= kHexDataColumn + 2) return nullptr;
  const unsigned size = plainRecordLength(line);
  if (size > kHexLongestRecord || size >= rest) return nullptr;
  if (line[size] == '\n') {
    *lineEnd = 1;
  } else if (line[size] == '\r' && size + 1 < rest && line[size + 1] == '\n') {
    *lineEnd = 2;
  } else {
    return nullptr;
  }
  // Only hexadecimal digits after the first character: the line end is the first.
  if (line[0] == '\n' || !readPlainRecord(line, size, bytes, sum)) return nullptr;
  blocks_.begin += size + *lineEnd;
  *length = size;
  return line;
}

int HexRecordReader::importHexRecord(FILE* file, HexRecord* record) {
  record->wordCount = 0;
  unsigned char bytes[kHexMaxDataBytes + 5];
  unsigned length = 0;
  unsigned lineEnd = 0;
  unsigned sum = 0;
  const char* line = nextPlainRecord(bytes, &sum, &length, &lineEnd);
  bool plain = line != nullptr;
  if (!plain) {
    line = nextLine(file, &length, &lineEnd);
    if (line == nullptr) return 1;
    plain = readPlainRecord(line, length, bytes, &sum);
  }
  if (validating_ && !passes(line, length, lineEnd, plain && passesAsPlain(line, bytes, sum)))
    return 1;
  if (plain) {
    const HexFields fields = fieldsOf(bytes);
    const unsigned char* data = bytes + 4;
    if (fields.type == kHexTypeExtendedLinear) {
      // Four digits after the fields, the checksum's among them for a record of one byte.
      if (fields.count >= 1) recordExtendedAddress_ = static_cast<uint32_t>(data[0] << 8 | data[1]);
    } else if (beginWords(fields, record)) {
      memcpy(record->bytes, data, fields.count);
      // Most records hold whole words: no short one to pad.
      if (fields.count % 4 != 0)
        memset(record->bytes + fields.count, 0, 4 * record->wordCount - fields.count);
      arrangeWords(record);
    }
    return 0;
  }

  HexFields fields{};
  if (length < kHexDataColumn || !readHexFields(line, &fields)) return 0;
  if (fields.type == kHexTypeExtendedLinear) {
    if (length >= kHexDataColumn + kExtendedAddressDigits)
      readHex(line + kHexDataColumn, kExtendedAddressDigits, &recordExtendedAddress_);
  } else if (beginWords(fields, record)) {
    fillBytes(line, length, fields.count, record);
    arrangeWords(record);
  }
  return 0;
}
