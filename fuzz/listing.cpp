// A whole listing through kestrin's own pipeline: the input is a HEX file and a map file
// separated by the first form feed (no form feed: no map). The map's memory map chooses the
// instruction sets (MIPS32, MIPS16e, microMIPS), and every byte of the HEX file must stand on
// one line of the listing: no byte lost, none listed twice (a line that a record's end cuts
// short is padded with up to three zeros, as the record reader pads a short word). Listed again
// with the map's names (those in the peripheral window as registers too), each line is the
// same line with only names added at its end. Each input is listed once more with the code
// follower's sets and data (kestrin -f).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "follow/fill.h"
#include "fuzzinput.h"
#include "hexfile.h"
#include "input/hexrecord.h"
#include "listing/listing.h"
#include "naming/elfnames.h"
#include "naming/names.h"
#include "symbols/mapfile.h"

namespace {

// As large as the driver's tables, and static like them.
ListingTables tables;
FirstPassFindings findings;
ListingText listingText;

struct RecordBytes {
  size_t bytes;
  size_t records;
};

// The bytes the HEX file's data records carry, as the passes read them.
RecordBytes recordBytes(FILE* input) {
  static HexRecord record;
  HexRecordReader reader;
  RecordBytes total{0, 0};
  while (reader.importHexRecord(input, &record) == 0) {
    if (record.wordCount == 0) continue;
    total.bytes += record.byteCount;
    ++total.records;
  }
  return total;
}

// The bytes the listing's lines stand for: a line of an address, its label and a tab, then
// "0x" and four digits (two bytes) or eight (four).
size_t listedBytes(const char* text, size_t size) {
  size_t bytes = 0;
  for (const char* line = text; line < text + size;) {
    const char* end = static_cast<const char*>(memchr(line, '\n', text + size - line));
    if (end == nullptr) end = text + size;
    const char* tab = static_cast<const char*>(memchr(line, '\t', end - line));
    if (line[0] == '0' && line[1] == 'x' && tab != nullptr && end - tab > 3 && tab[1] == '0') {
      const char* digits = tab + 3;
      size_t count = 0;
      while (digits + count < end && digits[count] != '\t')
        ++count;
      FUZZ_CHECK(count == 4 || count == 8);
      bytes += count / 2;
    }
    line = end + 1;
  }
  return bytes;
}

// Labels are numbered by place, so the sorted targets must be distinct and ascending, and
// each must have the label of its place.
void checkSortedTargets() {
  static uint32_t targets[kMaxTargets];
  const AddressTable& table = findings.targets;
  const uint32_t count = copyTargets(&table, targets);
  FUZZ_CHECK(count == targetCount(&table) && count <= kMaxTargets);
  LabelCursor cursor{};
  for (uint32_t i = 0; i < count; ++i) {
    FUZZ_CHECK(i == 0 || targets[i - 1] < targets[i]);
    char label[kLabelSize];
    *putLabel(label, &table, targets[i], &cursor) = '\0';
    char expected[kLabelSize];
    snprintf(expected, sizeof expected, "@L%u", i);
    FUZZ_CHECK(strcmp(label, expected) == 0);
  }
}

// The listing of `input` from its start, in a buffer of `*size` bytes that the caller frees.
char* listingOf(FILE* input, size_t* size) {
  rewind(input);
  char* text = nullptr;
  FILE* listing = open_memstream(&text, size);
  FUZZ_CHECK(listing != nullptr);
  writeListing(input, listing, tables, findings, &listingText);
  FUZZ_CHECK(ferror(listing) == 0);
  fclose(listing);
  return text;
}

// Whether `named` is `plain` with a name added to the end of some of its lines.
void checkOnlyNamesAdded(const char* plain, size_t plainSize, const char* named, size_t namedSize) {
  const char* p = plain;
  const char* n = named;
  while (p < plain + plainSize) {
    const char* end = static_cast<const char*>(memchr(p, '\n', plain + plainSize - p));
    FUZZ_CHECK(end != nullptr);
    const size_t length = static_cast<size_t>(end - p);
    FUZZ_CHECK(static_cast<size_t>(named + namedSize - n) > length);
    FUZZ_CHECK(memcmp(p, n, length) == 0);
    const char* namedEnd =
        static_cast<const char*>(memchr(n + length, '\n', named + namedSize - n - length));
    FUZZ_CHECK(namedEnd != nullptr);
    if (namedEnd != n + length)
      FUZZ_CHECK(memcmp(n + length, " <", 2) == 0 || memcmp(n + length, "\t# ", 3) == 0);
    p = end + 1;
    n = namedEnd + 1;
  }
  FUZZ_CHECK(n == named + namedSize);
}

// The map's names as -n takes them, and those in the peripheral window as registers.
void nameFromTheMap(NameIndex* index) {
  NameSources sources;
  addMapNames(tables.map, &sources);
  for (unsigned i = 0; i < tables.map.count; ++i) {
    const uint32_t address = tables.map.entry[i].address;
    if (address >= kPeripheralStart && address < kPeripheralEnd)
      sources.registers.push_back(
          {address, 0, NameRank::kObject, i, sources.keep(tables.map.entry[i].name)});
  }
  buildNameIndex(&sources, index);
}

// Both passes over `input` with the tables as they stand, and the check of every byte: the
// listing, which the caller frees, or nullptr where the first pass refused the input.
char* listAndCheck(FILE* input, int validation, size_t* size) {
  // The first pass validates the file as it reads it: as the check of the whole file does.
  rewind(input);
  const FirstPass pass = collectTargets(input, tables, &findings);
  FUZZ_CHECK((pass == FirstPass::kInvalidHex) == (validation != kHexValid));
  if (pass != FirstPass::kCollected) return nullptr;
  checkSortedTargets();
  char* text = listingOf(input, size);
  rewind(input);
  const size_t listed = listedBytes(text, *size);
  const RecordBytes given = recordBytes(input);
  FUZZ_CHECK(listed >= given.bytes && listed <= given.bytes + 3 * given.records);
  return text;
}

// The listing again with the map's names: `plain` with only names added.
void checkNamesAdded(FILE* input, const char* plain, size_t plainSize) {
  NameIndex index;
  nameFromTheMap(&index);
  tables.names = &index;
  rewind(input);
  FUZZ_CHECK(collectTargets(input, tables, &findings) == FirstPass::kCollected);
  size_t namedSize = 0;
  char* named = listingOf(input, &namedSize);
  checkOnlyNamesAdded(plain, plainSize, named, namedSize);
  tables.names = nullptr;
  free(named);
}

void readTables(const uint8_t* map, size_t mapSize) {
  clearListingTables(&tables);
  if (map == nullptr) return;
  if (FILE* mapFile = streamOf(map, mapSize)) {
    parseFile(mapFile, &tables.map, &tables.regions);
    fclose(mapFile);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* separator =
      size != 0 ? static_cast<const uint8_t*>(memchr(data, '\f', size)) : nullptr;
  const size_t hexSize = separator != nullptr ? static_cast<size_t>(separator - data) : size;
  FILE* input = streamOf(data, hexSize);
  if (input == nullptr) return 0;
  const int validation = validateHexFile(input);
  const uint8_t* map = separator != nullptr ? separator + 1 : nullptr;
  const size_t mapSize = separator != nullptr ? size - hexSize - 1 : 0;

  readTables(map, mapSize);
  size_t listingSize = 0;
  if (char* text = listAndCheck(input, validation, &listingSize)) {
    checkNamesAdded(input, text, listingSize);
    free(text);
  }

  readTables(map, mapSize);
  rewind(input);
  followInput(input, map != nullptr, &tables);
  free(listAndCheck(input, validation, &listingSize));
  fclose(input);
  return 0;
}
