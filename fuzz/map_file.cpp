// Any bytes as a linker map: read into entries, then every entry looked up by its address as
// the listing does, word by word, and by the same word's other address (kseg0 or kseg1).
#include <cstring>

#include "fuzzinput.h"
#include "symbols/mapfile.h"

namespace {

MapTable map; // as large as the driver's; static like the driver's

constexpr uint32_t kPhysical = 0x1FFFFFFF;
constexpr uint32_t kKseg1Bit = 0x20000000; // between a kseg0 address and its kseg1 twin

// The lookup from `start` must give the first entry at or after it for the same physical word.
int firstMatchFrom(uint32_t address, unsigned start) {
  for (unsigned i = start; i < map.count; ++i)
    if ((map.entry[i].address & kPhysical) == (address & kPhysical)) return static_cast<int>(i);
  return -1;
}

void checkEntryText(const MapEntry& entry) {
  FUZZ_CHECK(memchr(entry.name, '\0', sizeof entry.name) != nullptr);
  FUZZ_CHECK(memchr(entry.description, '\0', sizeof entry.description) != nullptr);
  FUZZ_CHECK(entry.name[0] != '\0');
}

// Visits the entries of `address` as the driver does, and compares each step with a plain scan.
void checkLookups(uint32_t address) {
  unsigned start = 0;
  int found = checkMapInfo(&map, address, start);
  for (unsigned steps = 0;; ++steps) {
    FUZZ_CHECK(found == firstMatchFrom(address, start));
    if (found < 0) break;
    FUZZ_CHECK(steps < map.count);
    start = static_cast<unsigned>(found) + 1;
    found = checkMapInfo(&map, address, start);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = streamOf(data, size);
  if (file == nullptr) return 0;
  memset(map.entry, 0xA5, sizeof map.entry[0]); // the count must not rely on a clean table
  const unsigned count = parseFile(file, &map);
  fclose(file);

  FUZZ_CHECK(count == map.count);
  FUZZ_CHECK(count <= kMaxMapEntries);
  // Lookups are checked for a spread of at most about 64 addresses, to keep each run quick.
  const unsigned stride = count / 64 + 1;
  for (unsigned i = 0; i < count; ++i) {
    checkEntryText(map.entry[i]);
    if (i % stride != 0) continue;
    checkLookups(map.entry[i].address);
    checkLookups(map.entry[i].address ^ kKseg1Bit);
    checkLookups(map.entry[i].address + 4); // a neighbouring word, usually without entries
  }
  FUZZ_CHECK(checkMapInfo(&map, 0x9D000000u, count) == -1);
  FUZZ_CHECK(checkMapInfo(&map, 0x9D000000u, ~0u) == -1);
  return 0;
}
