#include "hexio.h"

#include "board.h"
#include "hexfile.h"

#include <cstdio>

namespace {

constexpr uint32_t kPhysicalMask = 0x1FFFFFFF; // folds kseg0 and kseg1 onto physical
constexpr uint32_t kBytesPerRecord = 16;

// Stores one data record's bytes, those that fall in the flash.
void storeRecord(const char* line, uint32_t count, uint32_t address, uint8_t* memory, uint32_t size,
                 uint32_t* dropped) {
  for (uint32_t i = 0; i < count; i++) {
    uint32_t byte = 0;
    readHex(line + kHexDataColumn + 2 * i, 2, &byte);
    const uint32_t physical = (address + i) & kPhysicalMask;
    if (physical >= kFlashPhysical && physical - kFlashPhysical < size)
      memory[physical - kFlashPhysical] = static_cast<uint8_t>(byte);
    else
      ++*dropped;
  }
}

void readRecords(FILE* file, uint8_t* memory, uint32_t size, uint32_t* dropped) {
  char line[kHexLineBufferSize];
  uint32_t upper = 0;
  while (fgets(line, sizeof line, file) != nullptr) {
    cutcrlf(line);
    HexFields fields;
    if (!readHexFields(line, &fields)) continue;
    if (fields.type == kHexTypeEndOfFile) return;
    if (fields.type == kHexTypeExtendedLinear) readHex(line + kHexDataColumn, 4, &upper);
    if (fields.type == kHexTypeData)
      storeRecord(line, fields.count, upper << 16 | fields.offset, memory, size, dropped);
  }
}

bool rowIsErased(const uint8_t* row, uint32_t length) {
  for (uint32_t i = 0; i < length; i++)
    if (row[i] != kErased) return false;
  return true;
}

void writeRecord(FILE* file, uint32_t type, uint32_t offset, const uint8_t* data, uint32_t length) {
  uint32_t sum = length + (offset >> 8) + (offset & 0xFF) + type;
  fprintf(file, ":%02X%04X%02X", length, offset, type);
  for (uint32_t i = 0; i < length; i++) {
    fprintf(file, "%02X", data[i]);
    sum += data[i];
  }
  fprintf(file, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
}

} // namespace

int loadHexFile(const char* path, uint8_t* memory, uint32_t size, uint32_t* dropped) {
  *dropped = 0;
  FILE* file = fopen(path, "r");
  if (file == nullptr) return kHexCannotOpen;
  if (validateHexFile(file) != kHexValid) {
    fclose(file);
    return kHexInvalid;
  }
  rewind(file);
  readRecords(file, memory, size, dropped);
  fclose(file);
  return kHexLoaded;
}

bool saveHexFile(const char* path, const uint8_t* memory, uint32_t size) {
  FILE* file = fopen(path, "w");
  if (file == nullptr) return false;
  uint32_t upperWritten = 0xFFFFFFFF; // no extended address written yet
  for (uint32_t at = 0; at < size; at += kBytesPerRecord) {
    const uint32_t length = size - at < kBytesPerRecord ? size - at : kBytesPerRecord;
    if (rowIsErased(memory + at, length)) continue;
    const uint32_t physical = kFlashPhysical + at;
    if (physical >> 16 != upperWritten) {
      upperWritten = physical >> 16;
      const uint8_t upper[2] = {static_cast<uint8_t>(upperWritten >> 8),
                                static_cast<uint8_t>(upperWritten)};
      writeRecord(file, kHexTypeExtendedLinear, 0, upper, 2);
    }
    writeRecord(file, kHexTypeData, physical & 0xFFFF, memory + at, length);
  }
  writeRecord(file, kHexTypeEndOfFile, 0, nullptr, 0);
  return fclose(file) == 0;
}
