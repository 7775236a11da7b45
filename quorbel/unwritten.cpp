// The bytes the bootloader cannot reach: their runs by region, and the note that names them.
#include "unwritten.h"

#include <algorithm>

namespace {

struct Region {
  uint32_t first;
  uint32_t last;
  const char* name;
};

// The PIC32MX's boot flash, whose last 16 bytes are the configuration words; one row each.
constexpr Region kRegions[] = {
    {0x1FC00000, 0x1FC02FEF, "boot flash"},
    {0x1FC02FF0, 0x1FC02FFF, "configuration words"},
};

constexpr Region kOther = {0, 0xFFFFFFFF, "other"};

// The region of `address`; kOther outside every row.
const Region& regionOf(uint32_t address) {
  for (const Region& region : kRegions)
    if (address >= region.first && address <= region.last) return region;
  return kOther;
}

// The end of the run of `address` that stays in its region: other ends before the next region.
uint32_t regionEnd(uint32_t address) {
  const Region& region = regionOf(address);
  if (&region != &kOther) return region.last;
  uint32_t end = kOther.last;
  for (const Region& next : kRegions)
    if (next.first > address && next.first - 1 < end) end = next.first - 1;
  return end;
}

std::vector<AddressRun> sortedAndJoined(std::vector<AddressRun> runs) {
  std::sort(runs.begin(), runs.end(),
            [](const AddressRun& a, const AddressRun& b) { return a.first < b.first; });
  std::vector<AddressRun> joined;
  for (const AddressRun& run : runs) {
    if (!joined.empty() &&
        (joined.back().last == UINT32_MAX || run.first <= joined.back().last + 1))
      joined.back().last = std::max(joined.back().last, run.last);
    else
      joined.push_back(run);
  }
  return joined;
}

void printRun(FILE* out, const AddressRun& run) {
  if (run.first == run.last)
    fprintf(out, "0x%08X", run.first);
  else
    fprintf(out, "0x%08X-0x%08X", run.first, run.last);
  fprintf(out, " (%s)", regionName(run.first));
}

} // namespace

const char* regionName(uint32_t address) {
  return regionOf(address).name;
}

void UnwrittenBytes::add(uint32_t first, uint32_t count) {
  if (count == 0) return;
  const uint32_t last = first + (count - 1);
  if (last < first) { // past the top of the address space, on from 0
    runs.push_back({first, UINT32_MAX});
    runs.push_back({0, last});
    return;
  }
  runs.push_back({first, last});
}

std::vector<AddressRun> UnwrittenBytes::byRegion() const {
  std::vector<AddressRun> split;
  for (const AddressRun& run : sortedAndJoined(runs)) {
    uint32_t first = run.first;
    for (;;) {
      const uint32_t end = std::min(regionEnd(first), run.last);
      split.push_back({first, end});
      if (end == run.last) break;
      first = end + 1;
    }
  }
  return split;
}

uint32_t UnwrittenBytes::byteCount() const {
  uint64_t count = 0;
  for (const AddressRun& run : sortedAndJoined(runs))
    count += uint64_t{run.last} - run.first + 1;
  return count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count);
}

void UnwrittenBytes::report(FILE* out, const char* verb) const {
  if (runs.empty()) return;
  const uint32_t count = byteCount();
  fprintf(out, "quorbel: %u %s outside program flash %s not %s: ", count,
          count == 1 ? "byte" : "bytes", count == 1 ? "is" : "are", verb);
  const std::vector<AddressRun> split = byRegion();
  for (size_t i = 0; i < split.size(); ++i) {
    if (i != 0) fputs(", ", out);
    printRun(out, split[i]);
  }
  fprintf(out, "; the bootloader cannot reach %s\n", count == 1 ? "it" : "them");
}
