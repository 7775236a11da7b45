// A whole listing through kestrin's own pipeline: the input is a HEX file and a map file
// separated by the first form feed (no form feed: no map).
#include <cstdio>
#include <cstring>

#include "fuzzinput.h"
#include "hexfile.h"
#include "listing.h"
#include "mapfile.h"

namespace {

// As large as the driver's tables, and static like them.
AddressTable table;
MapTable map;

FILE* listingSink() {
  static FILE* sink = fopen("/dev/null", "wb");
  return sink;
}

// Labels are numbered by place, so the sorted targets must be distinct and ascending, and
// each must have the label of its place.
void checkSortedTargets() {
  static uint32_t targets[kMaxTargets];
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
  if (collectTargets(input, &table)) {
    checkSortedTargets();
    rewind(input);
    writeListing(input, listingSink(), &table, &map);
    FUZZ_CHECK(ferror(listingSink()) == 0);
  }
  fclose(input);
  return 0;
}
