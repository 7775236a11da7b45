// A whole listing through kestrin's own pipeline: the input is a HEX file and a map file
// separated by the first form feed (no form feed: no map). The map's memory map chooses the
// instruction sets (MIPS32, MIPS16e, microMIPS), and every byte of the HEX file must stand on
// one line of the listing: no byte lost, none listed twice (a line that a record's end cuts
// short is padded with up to three zeros, as the record reader pads a short word).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzzinput.h"
#include "hexfile.h"
#include "input/hexrecord.h"
#include "listing/listing.h"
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* separator =
      size != 0 ? static_cast<const uint8_t*>(memchr(data, '\f', size)) : nullptr;
  const size_t hexSize = separator != nullptr ? static_cast<size_t>(separator - data) : size;
  FILE* input = streamOf(data, hexSize);
  if (input == nullptr) return 0;

  const int validation = validateHexFile(input);
  clearListingTables(&tables);
  if (separator != nullptr) {
    if (FILE* mapFile = streamOf(separator + 1, size - hexSize - 1)) {
      parseFile(mapFile, &tables.map, &tables.regions);
      fclose(mapFile);
    }
  }

  // The first pass validates the file as it reads it: as the check of the whole file does.
  rewind(input);
  const FirstPass pass = collectTargets(input, tables, &findings);
  FUZZ_CHECK((pass == FirstPass::kInvalidHex) == (validation != kHexValid));
  if (pass == FirstPass::kCollected) {
    checkSortedTargets();
    rewind(input);
    char* text = nullptr;
    size_t size = 0;
    FILE* listing = open_memstream(&text, &size);
    FUZZ_CHECK(listing != nullptr);
    writeListing(input, listing, tables, findings, &listingText);
    FUZZ_CHECK(ferror(listing) == 0);
    fclose(listing);
    rewind(input);
    const size_t listed = listedBytes(text, size);
    const RecordBytes given = recordBytes(input);
    FUZZ_CHECK(listed >= given.bytes && listed <= given.bytes + 3 * given.records);
    free(text);
  }
  fclose(input);
  return 0;
}
