#include "regions.h"

#include <algorithm>

#include "addresses.h"
#include "search.h"

void clearRegions(IsaRegions* regions) {
  regions->count = 0;
  regions->defaultSet = InstructionSet::kMips32;
  regions->microMipsReset = false;
}

void addRegion(IsaRegions* regions, uint32_t start, uint32_t end, InstructionSet set) {
  const uint32_t size = end - start;
  start = physicalAddress(start);
  end = start + size;
  if (size == 0 || end < start || regions->count == kMaxRegions) return;
  regions->region[regions->count++] = {start, end, set};
}

void sealRegions(IsaRegions* regions) {
  IsaRegion* first = regions->region;
  std::stable_sort(first, first + regions->count,
                   [](const IsaRegion& a, const IsaRegion& b) { return a.start < b.start; });
  // A region that runs into the next one ends where that one starts.
  for (unsigned i = 0; i + 1 < regions->count; ++i)
    first[i].end = std::min(first[i].end, first[i + 1].start);
}

bool regionSetAt(const IsaRegions& regions, uint32_t address, RegionCursor* cursor,
                 InstructionSet* set, uint32_t* end) {
  const uint32_t physical = physicalAddress(address);
  const uint32_t segment = address & ~kPhysicalAddressMask;
  const auto below = [](const IsaRegion& region, uint32_t key) { return region.end <= key; };
  cursor->place = lowerBoundFrom(regions.region, regions.count, cursor->place, physical, below);
  const IsaRegion* next = cursor->place < regions.count ? &regions.region[cursor->place] : nullptr;
  if (next != nullptr && next->start <= physical) {
    *set = next->set;
    *end = segment | next->end;
    return true;
  }
  *end = next != nullptr ? segment | next->start : 0;
  return false;
}

InstructionSet setAt(const IsaRegions& regions, uint32_t address, RegionCursor* cursor,
                     uint32_t* end) {
  InstructionSet set = regions.defaultSet;
  regionSetAt(regions, address, cursor, &set, end);
  if (!regions.microMipsReset) return set;
  const uint32_t physical = physicalAddress(address);
  const uint32_t segment = address & ~kPhysicalAddressMask;
  if (physical >= kResetMicroMipsStart && physical < kResetMicroMipsEnd) {
    *end = segment | kResetMicroMipsEnd;
    return InstructionSet::kMicroMips;
  }
  const uint32_t changes = *end & kPhysicalAddressMask;
  if (physical < kResetMicroMipsStart && (*end == 0 || changes > kResetMicroMipsStart))
    *end = segment | kResetMicroMipsStart;
  return set;
}
