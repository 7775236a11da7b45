// The table of headings, its index and the code-or-data rule.
#include "symbols/headings.h"

#include <algorithm>
#include <cstring>

#include "symbols/addresses.h"
#include "symbols/radixsort.h"
#include "symbols/search.h"

namespace {

// A function object rather than a function, so that the search inlines it.
struct IndexRowBefore {
  bool operator()(const MapIndexRow& a, const MapIndexRow& b) const {
    return a.address != b.address ? a.address < b.address : a.entry < b.entry;
  }
};
constexpr IndexRowBefore indexRowBefore{};

} // namespace

void indexMapTable(MapTable* map) {
  for (unsigned i = 0; i < map->count; ++i)
    map->index[i] = {physicalAddress(map->entry[i].address), i};
  // Stable, so that the rows of one address keep their order in the table.
  radixSort(map->index, map->sortScratch, map->count,
            [](const MapIndexRow& row) { return row.address; });
  for (unsigned row = 0; row < map->count; ++row)
    map->rowOf[map->index[row].entry] = row;
}

int checkMapInfo(const MapTable* map, uint32_t address, unsigned start) {
  if (start >= map->count) return -1;
  const MapIndexRow* end = map->index + map->count;
  const uint32_t physical = physicalAddress(address);
  // Asked for the entry after one at this address (the headings of a word, one after the
  // other), the answer is in the index row after that one's.
  if (start > 0) {
    const unsigned previous = map->rowOf[start - 1];
    if (map->index[previous].address == physical) {
      const unsigned next = previous + 1;
      const bool found = next < map->count && map->index[next].address == physical;
      return found ? static_cast<int>(map->index[next].entry) : -1;
    }
  }
  const MapIndexRow* row =
      std::lower_bound(map->index, end, MapIndexRow{physical, start}, indexRowBefore);
  if (row == end || row->address != physical) return -1;
  return static_cast<int>(row->entry);
}

bool hasMapEntry(const MapTable* map, uint32_t address, MapCursor* cursor) {
  if (map->count == 0) return false;
  const uint32_t physical = physicalAddress(address);
  const MapIndexRow* index = map->index;
  const unsigned row = cursor->row;
  // Most words of an ascending walk lie between the entry before the cursor and the one at it.
  if (row < map->count && index[row].address > physical &&
      (row == 0 || index[row - 1].address < physical))
    return false;
  // kNoEntryAfter is no physical address: the end of the entries is never a match.
  return nextMapEntry(map, address, cursor) == physical;
}

uint32_t nextMapEntry(const MapTable* map, uint32_t address, MapCursor* cursor) {
  const auto below = [](const MapIndexRow& row, uint32_t key) { return row.address < key; };
  cursor->row =
      lowerBoundFrom(map->index, map->count, cursor->row, physicalAddress(address), below);
  return cursor->row < map->count ? map->index[cursor->row].address : kNoEntryAfter;
}

const MapEntry* nextEntryAt(const MapTable* map, uint32_t address, MapCursor* walk) {
  if (walk->row >= map->count || map->index[walk->row].address != physicalAddress(address))
    return nullptr;
  return &map->entry[map->index[walk->row++].entry];
}

uint32_t nextElfHeading(const ElfHeadings& headings, uint32_t address, unsigned* cursor) {
  const auto below = [](const ElfHeadingRow& row, uint32_t key) { return row.address < key; };
  *cursor = lowerBoundFrom(headings.row, headings.count, *cursor, physicalAddress(address), below);
  return *cursor < headings.count ? headings.row[*cursor].address : kNoEntryAfter;
}

bool hasElfHeading(const ElfHeadings& headings, uint32_t address, unsigned* cursor) {
  // kNoEntryAfter is no physical address: the end of the headings is never a match.
  return nextElfHeading(headings, address, cursor) == physicalAddress(address);
}

const char* nextElfHeadingAt(const ElfHeadings& headings, uint32_t address, unsigned* walk) {
  if (*walk >= headings.count || headings.row[*walk].address != physicalAddress(address))
    return nullptr;
  return headings.symbols->symbol[headings.row[(*walk)++].symbol].name;
}

namespace {

struct DataSection {
  const char* name;
  bool prefix; // the name and a dot begin the names of its parts (".rodata.str1.4")
};

// Sections whose bytes in flash are no instructions: constants, the start-up code's table of
// initial values, and what the compiler and linker record for the run time (ABI flags, unwind
// tables, constructor lists).
constexpr DataSection kDataSections[] = {
    {".rodata", true},         {".data", true},
    {".dinit", false},         {".MIPS.abiflags", false},
    {".sdata2", true},         {".eh_frame", false},
    {".eh_frame_hdr", false},  {".gcc_except_table", true},
    {".ctors", true},          {".dtors", true},
    {".init_array", true},     {".fini_array", true},
    {".preinit_array", false}, {".jcr", false},
};

bool isNamed(const char* name, const DataSection& section) {
  // Every name of the table is a dot and a letter: most headings differ there already.
  if (name[0] != section.name[0] || name[1] != section.name[1]) return false;
  const size_t length = strlen(section.name);
  if (strncmp(name, section.name, length) != 0) return false;
  return name[length] == '\0' || (section.prefix && name[length] == '.');
}

} // namespace

bool isDataSection(const char* name) {
  for (const DataSection& section : kDataSections)
    if (isNamed(name, section)) return true;
  return false;
}

void addDataSections(const MapTable& map, std::vector<CodeSpan>* spans) {
  // Physical addresses beyond every flash byte: the end of a span that runs to the top.
  constexpr uint32_t kTop = kPhysicalAddressMask + 1;
  bool inData = false;
  uint32_t from = 0;
  for (unsigned row = 0; row < map.count; ++row) {
    const MapEntry& entry = map.entry[map.index[row].entry];
    if (entry.kind != EntryKind::kSection) continue;
    const uint32_t at = map.index[row].address;
    const bool data = isDataSection(entry.name);
    if (inData && !data && at > from) spans->push_back({from, at});
    if (data && !inData) from = at;
    inData = data;
  }
  if (inData) spans->push_back({from, kTop});
}
