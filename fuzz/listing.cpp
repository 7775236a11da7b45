// A whole listing: the input is a HEX file and a map file separated by the first form feed
// (no form feed: no map). The steps are kestrin's own, in its order: validation, the map, the
// first pass collecting targets, the sort, the second pass writing headings and lines.
#include <cstring>

#include "decoder.h"
#include "fuzzinput.h"
#include "hexfile.h"
#include "hexrecord.h"
#include "mapfile.h"
#include "targets.h"

namespace {

// As large as the driver's tables, and static like them.
AddressTable table;
MapTable map;
HexRecord record;

void collectTargets(FILE* input) {
  table.slot[0] = 0;
  while (!feof(input) && importHexRecord(input, &record) == 0)
    for (uint32_t i = 0; i < record.wordCount; ++i)
      updateAddressTable(&table, record.address + 4 * i, record.words[i]);
  FUZZ_CHECK(table.slot[0] <= kMaxTargets);
  shellSort(&table.slot[1], table.slot[0]);
  // getLabel relies on distinct targets in ascending order.
  for (uint32_t i = 2; i <= table.slot[0]; ++i)
    FUZZ_CHECK(table.slot[i - 1] < table.slot[i]);
}

bool isDataSection(const char* name) {
  return strcmp(name, ".data") == 0 || strcmp(name, ".rodata") == 0 ||
         strcmp(name, ".dinit") == 0 || strncmp(name, ".data.", 6) == 0 ||
         strncmp(name, ".rodata.", 8) == 0;
}

void printHeadings(FILE* out, uint32_t address, bool* dataMode) {
  unsigned visited = 0;
  for (int i = checkMapInfo(&map, address, 0); i >= 0;
       i = checkMapInfo(&map, address, static_cast<unsigned>(i) + 1)) {
    FUZZ_CHECK(static_cast<unsigned>(i) < map.count && ++visited <= map.count);
    const MapEntry& entry = map.entry[i];
    FUZZ_CHECK((entry.address & 0x1FFFFFFF) == (address & 0x1FFFFFFF));
    if (strcmp(entry.description, "PRG_LAB") == 0) {
      fprintf(out, "\n%s:\n", entry.name);
    } else if (entry.description[0] == '\0') {
      fprintf(out, "\n%s\n\n", entry.name);
      *dataMode = isDataSection(entry.name);
    } else {
      fprintf(out, "\n%s (%s)\n\n", entry.name, entry.description);
      *dataMode = isDataSection(entry.name);
    }
  }
}

void writeListing(FILE* input, FILE* out) {
  bool dataMode = false;
  while (!feof(input) && importHexRecord(input, &record) == 0) {
    for (uint32_t p = 0; p < record.wordCount; ++p) {
      const uint32_t address = record.address + 4 * p;
      printHeadings(out, address, &dataMode);
      if (dataMode)
        printData(out, address, record.words[p]);
      else
        printInstruction(out, address, record.words[p], &table);
    }
  }
}

FILE* listingSink() {
  static FILE* sink = fopen("/dev/null", "wb");
  return sink;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* separator =
      size != 0 ? static_cast<const uint8_t*>(memchr(data, '\f', size)) : nullptr;
  const size_t hexSize = separator != nullptr ? static_cast<size_t>(separator - data) : size;
  FILE* input = streamOf(data, hexSize);
  if (input == nullptr || listingSink() == nullptr) return 0;

  if (validateHexFile(input) != 0) {
    fclose(input);
    return 0;
  }
  map.count = 0;
  if (separator != nullptr) {
    if (FILE* mapFile = streamOf(separator + 1, size - hexSize - 1)) {
      parseFile(mapFile, &map, "fuzz.map");
      fclose(mapFile);
    }
  }

  rewind(input);
  collectTargets(input);
  rewind(input);
  writeListing(input, listingSink());
  FUZZ_CHECK(ferror(listingSink()) == 0);
  fclose(input);
  return 0;
}
