// The index of names: built once from the readers' candidates, searched by address.
#include "naming/names.h"

#include <algorithm>
#include <cstring>

#include "symbols/addresses.h"

namespace {

// The end of the flash region holding `physical`, where an unsized name's range may run on to
// the next name; an address in none names only itself, and so does one in RAM, where an object
// without its size may be followed by anything.
uint32_t memoryEnd(uint32_t physical) {
  for (const FlashRegion& region : kFlashRegions)
    if (physical >= region.start && physical < region.start + region.size)
      return region.start + region.size;
  return physical + 1;
}

bool before(const NameCandidate& a, const NameCandidate& b) {
  const uint32_t left = physicalAddress(a.address);
  const uint32_t right = physicalAddress(b.address);
  if (left != right) return left < right;
  if (a.rank != b.rank) return a.rank < b.rank;
  return a.order < b.order;
}

bool endsInBits(const char* name) {
  const size_t length = strlen(name);
  return length >= 4 && strcmp(name + length - 4, "bits") == 0;
}

// Whether register name `a` is chosen before `b` at one address.
bool preferredRegister(const char* a, const char* b) {
  const bool aBits = endsInBits(a);
  if (aBits != endsInBits(b)) return !aBits;
  const size_t aLength = strlen(a);
  const size_t bLength = strlen(b);
  if (aLength != bLength) return aLength < bLength;
  return strcmp(a, b) < 0;
}

void buildRanges(NameSources* sources, NameIndex* index) {
  std::vector<NameCandidate>& all = sources->symbols;
  std::sort(all.begin(), all.end(), before);
  index->ranges.clear();
  index->starts.clear();
  for (size_t i = 0; i < all.size();) {
    const uint32_t start = physicalAddress(all[i].address);
    uint64_t end = start;
    // The chosen name tells whether an odd word points to it: an object's is no code.
    const bool code = all[i].rank != NameRank::kObject;
    size_t j = i;
    for (; j < all.size() && physicalAddress(all[j].address) == start; ++j)
      end = std::max<uint64_t>(end, uint64_t{start} + all[j].size);
    if (end == start) {
      const uint32_t next = j < all.size() ? physicalAddress(all[j].address) : ~0u;
      end = std::min(next, memoryEnd(start));
    }
    const uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(end, 0xFFFFFFFF));
    index->ranges.push_back({start, last, all[i].name, code});
    index->starts.push_back(start);
    i = j;
  }
  index->ranges.shrink_to_fit();
  index->starts.shrink_to_fit();
}

// The bucket of `physical`, which is at or above the first start.
size_t bucketOf(const NameIndex& index, uint32_t physical) {
  const size_t bucket = (physical - index.starts.front()) >> index.bucketShift;
  return bucket < index.buckets.size() - 1 ? bucket : index.buckets.size() - 2;
}

void buildBuckets(NameIndex* index) {
  index->buckets.clear();
  index->bucketShift = 0;
  if (index->starts.empty()) return;
  const uint64_t span = uint64_t{index->starts.back()} - index->starts.front() + 1;
  while ((span >> index->bucketShift) > 2 * index->starts.size())
    ++index->bucketShift;
  const size_t count = static_cast<size_t>((span - 1) >> index->bucketShift) + 1;
  index->buckets.resize(count + 1);
  size_t at = 0;
  for (size_t bucket = 0; bucket < count; ++bucket) {
    const uint64_t base = index->starts.front() + (uint64_t{bucket} << index->bucketShift);
    while (at < index->starts.size() && index->starts[at] < base)
      ++at;
    index->buckets[bucket] = static_cast<uint32_t>(at);
  }
  index->buckets[count] = static_cast<uint32_t>(index->starts.size());
  index->buckets.shrink_to_fit();
}

void buildRegisters(NameSources* sources, NameIndex* index) {
  std::vector<NameCandidate>& all = sources->registers;
  const std::string& pool = sources->pool;
  std::sort(all.begin(), all.end(), [&pool](const NameCandidate& a, const NameCandidate& b) {
    if (a.address != b.address) return a.address < b.address;
    return preferredRegister(pool.c_str() + a.name, pool.c_str() + b.name);
  });
  index->registers.clear();
  for (const NameCandidate& candidate : all)
    if (index->registers.empty() || index->registers.back().address != candidate.address)
      index->registers.push_back({candidate.address, candidate.name});
  index->registers.shrink_to_fit();
}

// The last range that starts at or below `physical`, or nullptr.
const NamedRange* rangeFrom(const NameIndex& index, uint32_t physical) {
  if (index.starts.empty() || physical < index.starts.front()) return nullptr;
  // The last start at or below `physical` is in its bucket, or the last of those below.
  const size_t bucket = bucketOf(index, physical);
  const uint32_t* first = index.starts.data();
  const uint32_t* after =
      std::upper_bound(first + index.buckets[bucket], first + index.buckets[bucket + 1], physical);
  return &index.ranges[static_cast<size_t>(after - first) - 1];
}

} // namespace

uint32_t NameSources::keep(const char* text) {
  const uint32_t at = static_cast<uint32_t>(pool.size());
  pool.append(text, strnlen(text, kMaxShownName));
  pool.push_back('\0');
  return at;
}

void buildNameIndex(NameSources* sources, NameIndex* index) {
  buildRanges(sources, index);
  buildBuckets(index);
  buildRegisters(sources, index);
  index->pool = std::move(sources->pool);
  *sources = {};
}

bool nameHolding(const NameIndex& index, uint32_t address, NameHit* hit) {
  const uint32_t physical = physicalAddress(address);
  const NamedRange* range = rangeFrom(index, physical);
  if (range == nullptr || physical >= range->end) return false;
  *hit = {index.text(range->name), physical - range->start};
  return true;
}

bool nameStartingAt(const NameIndex& index, uint32_t word, NameHit* hit) {
  if (!inKseg0Or1(word)) return false;
  const uint32_t physical = physicalAddress(word & ~1u);
  const NamedRange* range = rangeFrom(index, physical);
  if (range == nullptr || range->start != physical || (word % 2 == 1 && !range->code)) return false;
  *hit = {index.text(range->name), 0};
  return true;
}

bool registerHolding(const NameIndex& index, uint32_t address, NameHit* hit) {
  const auto after =
      std::upper_bound(index.registers.begin(), index.registers.end(), address,
                       [](uint32_t at, const NamedRegister& named) { return at < named.address; });
  if (after == index.registers.begin()) return false;
  const NamedRegister& named = *(after - 1);
  if (address - named.address >= 16) return false;
  *hit = {index.text(named.name), address - named.address};
  return true;
}

bool nameOfFormedAddress(const NameIndex& index, uint32_t address, NameHit* hit) {
  if (address >= kPeripheralStart && address < kPeripheralEnd)
    return registerHolding(index, address, hit);
  // A compressed function's address, as its callers form it, has its instruction-set bit set.
  if (address % 2 == 1 && nameStartingAt(index, address, hit)) return true;
  return inKseg0Or1(address) && nameHolding(index, address, hit);
}
