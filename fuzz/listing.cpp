// A whole listing through kestrin's own pipeline: the input is a HEX file and a map file
// separated by the first form feed (no form feed: no map).
#include <cstring>

#include "fuzzinput.h"
#include "hexfile.h"
#include "listing.h"
#include "mapfile.h"

namespace {

// As large as the driver's tables, and static like them.
ListingTables tables;

FILE* listingSink() {
  static FILE* sink = fopen("/dev/null", "wb");
  return sink;
}

// Labels are numbered by place, so the sorted targets must be distinct and ascending.
void checkSortedTargets() {
  const AddressTable& table = tables.targets;
  FUZZ_CHECK(table.slot[0] <= kMaxTargets);
  for (uint32_t i = 2; i <= table.slot[0]; ++i)
    FUZZ_CHECK(table.slot[i - 1] < table.slot[i]);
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
  clearListingTables(&tables);
  if (separator != nullptr) {
    if (FILE* mapFile = streamOf(separator + 1, size - hexSize - 1)) {
      parseFile(mapFile, &tables.map, "fuzz.map", &tables.regions);
      fclose(mapFile);
    }
  }

  rewind(input);
  if (collectTargets(input, &tables)) {
    checkSortedTargets();
    rewind(input);
    writeListing(input, listingSink(), tables);
    FUZZ_CHECK(ferror(listingSink()) == 0);
  }
  fclose(input);
  return 0;
}
