// The board's flash loaded from and saved to Intel HEX files.
#include "hexio.h"

#include "board.h"
#include "hexfile.h"

#include <cstdio>

namespace {

constexpr uint32_t kBytesPerRecord = 16;

// Upper 16 address bits whose data records are loaded, as the programmer loads them:
// physical 0x1D000000 to 0x1D07FFFF (the board's own copy, see framing.h).
constexpr uint32_t kWindowFirst = 0x1D00;
constexpr uint32_t kWindowLast = 0x1D07;

// Stores one checked data record's bytes, those that fall in the flash.
void storeRecord(const HexLine& line, uint32_t address, uint8_t* memory, uint32_t size,
                 uint32_t* dropped) {
  for (uint32_t i = 0; i < line.fields.count; i++) {
    uint32_t byte = 0;
    const uint32_t offset = address + i - kFlashPhysical;
    if (offset < size && readHexField(line, kHexDataColumn + 2 * i, 2, &byte))
      memory[offset] = static_cast<uint8_t>(byte);
    else
      ++*dropped;
  }
}

// Loads the records, each checked again as it is read (the file may have changed since it was
// validated), and reads on past the end-of-file record. False at a line that fails.
bool readRecords(FILE* file, uint8_t* memory, uint32_t size, uint32_t* dropped) {
  HexLine line;
  uint32_t upper = 0;
  while (!feof(file)) {
    const int checked = readHexLine(file, &line);
    if (checked == kHexNoLine) return true;
    if (checked != kHexValid) return false;
    const HexFields& fields = line.fields;
    if (fields.type == kHexTypeExtendedLinear) readHexField(line, kHexDataColumn, 4, &upper);
    if (fields.type != kHexTypeData) continue;
    if (upper >= kWindowFirst && upper <= kWindowLast)
      storeRecord(line, upper << 16 | fields.offset, memory, size, dropped);
    else
      *dropped += fields.count;
  }
  return true;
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
  const bool loaded = readRecords(file, memory, size, dropped);
  fclose(file);
  return loaded ? kHexLoaded : kHexInvalid;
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
