// The branch and jump targets of the first pass, and their labels.
#include "listing/targets.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <sys/random.h>
#include <unistd.h>

#include "isa/textwriters.h"
#include "symbols/radixsort.h"

namespace {

constexpr uint32_t kProgramFlashBits = (kProgramFlash.end - kProgramFlash.start) / 2;

bool within(const FlashRange& range, uint32_t address) {
  return address - range.start < range.end - range.start;
}

// The bit of an even flash address; false for any other address.
bool flashBit(uint32_t address, uint32_t* bit) {
  if (within(kProgramFlash, address)) {
    *bit = (address - kProgramFlash.start) / 2;
    return address % 2 == 0;
  }
  if (within(kBootFlash, address)) {
    *bit = kProgramFlashBits + (address - kBootFlash.start) / 2;
    return address % 2 == 0;
  }
  return false;
}

uint32_t flashAddress(uint32_t bit) {
  return bit < kProgramFlashBits ? kProgramFlash.start + 2 * bit
                                 : kBootFlash.start + 2 * (bit - kProgramFlashBits);
}

// The bits of the flash halfwords below `address`: where its bit is or would be.
uint32_t flashBitsBelow(uint32_t address) {
  if (address <= kProgramFlash.start) return 0;
  if (address < kProgramFlash.end) return (address - kProgramFlash.start + 1) / 2;
  if (address <= kBootFlash.start) return kProgramFlashBits;
  if (address < kBootFlash.end) return kProgramFlashBits + (address - kBootFlash.start + 1) / 2;
  return kFlashBits;
}

bool isSet(const uint64_t* bits, uint32_t bit) {
  return ((bits[bit / 64] >> (bit % 64)) & 1) != 0;
}

void setBit(uint64_t* bits, uint32_t bit) {
  bits[bit / 64] |= uint64_t{1} << (bit % 64);
}

// The flash targets below bit `bit` of a sorted table.
uint32_t flashTargetsBefore(const AddressTable& table, uint32_t bit) {
  const uint32_t word = bit / 64;
  const uint64_t below = (uint64_t{1} << (bit % 64)) - 1;
  if (below == 0) return table.flashBefore[word]; // also the end, where no word follows
  return table.flashBefore[word] +
         static_cast<uint32_t>(__builtin_popcountll(table.flash[word] & below));
}

uint32_t sortedBelow(const AddressTable& table, uint32_t address) {
  return static_cast<uint32_t>(std::lower_bound(table.other, table.other + table.sorted, address) -
                               table.other);
}

bool sortedHolds(const AddressTable& table, uint32_t address) {
  const uint32_t place = sortedBelow(table, address);
  return place < table.sorted && table.other[place] == address;
}

// Simple tabulation: the keys of the address's four bytes combined. With random keys the
// probes stay short on average for any set of addresses, however they were chosen.
uint32_t homeBucket(const BatchSet& set, uint32_t address) {
  const uint32_t mixed = set.key[0][address & 0xFF] ^ set.key[1][(address >> 8) & 0xFF] ^
                         set.key[2][(address >> 16) & 0xFF] ^ set.key[3][address >> 24];
  return mixed >> (32 - kBatchBucketBits);
}

// A stand-in for the system's random bytes where they cannot be had.
uint64_t splitMix64(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

void drawKeys(BatchSet* set) {
  if (getrandom(set->key, sizeof set->key, 0) != static_cast<ssize_t>(sizeof set->key)) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t state = static_cast<uint64_t>(now.tv_sec) * 1000000000u +
                     static_cast<uint64_t>(now.tv_nsec) + static_cast<uint64_t>(getpid());
    for (auto& byteKeys : set->key)
      for (uint32_t& key : byteKeys)
        key = static_cast<uint32_t>(splitMix64(&state) >> 32);
  }
  set->keyed = true;
}

// The bucket that holds `address`, or the empty one where it belongs. The set fills at most
// half the buckets, so the probe ends.
uint32_t findBucket(const BatchSet& set, uint32_t address) {
  uint32_t bucket = homeBucket(set, address);
  while (isSet(set.used, bucket) && set.address[bucket] != address)
    bucket = (bucket + 1) % kBatchBuckets;
  return bucket;
}

// Sorts the batch, each address once, into the sorted targets.
void sortBatch(AddressTable* table) {
  if (table->batched == 0) return;
  uint32_t* other = table->other;
  uint32_t* batch = other + table->sorted;
  radixSort(batch, table->scratch, table->batched, [](uint32_t a) { return a; });
  const uint32_t taken = static_cast<uint32_t>(std::unique(batch, batch + table->batched) - batch);
  table->batched = 0;
  if (table->sorted == 0) {
    table->sorted = taken;
    return;
  }
  // From the back, so that no sorted target is overwritten before it is placed; an address in
  // both leaves a gap at the front, closed at the end.
  memcpy(table->scratch, batch, taken * sizeof *batch);
  batch = table->scratch;
  uint32_t end = table->sorted + taken;
  uint32_t from = table->sorted;
  for (uint32_t left = taken; left > 0;) {
    const uint32_t next = batch[left - 1];
    if (from > 0 && other[from - 1] >= next) {
      if (other[from - 1] == next) --left;
      other[--end] = other[--from];
    } else {
      other[--end] = batch[--left];
    }
  }
  const uint32_t gap = end - from;
  const uint32_t merged = table->sorted + taken - gap;
  if (gap > 0) memmove(other + from, other + end, (merged - from) * sizeof *other);
  table->sorted = merged;
}

// The span of an address at or above the directory's base.
uint64_t spanOf(const SpanDirectory& directory, uint32_t address) {
  return uint64_t{address - directory.base} >> directory.shift;
}

uint32_t bound(const AddressTable& table) {
  return table.flashCount + table.sorted + table.batched;
}

// Whether one more target fits. Counting repeats too, the batch may reach the capacity first:
// it is sorted in, and the count is exact from when fewer than kExactMargin targets still fit.
bool roomForOne(AddressTable* table) {
  if (bound(*table) < kMaxTargets) return true;
  if (table->exact) return false;
  sortBatch(table);
  if (kMaxTargets - bound(*table) < kExactMargin) {
    table->exact = true;
    BatchSet* set = &table->batchSet; // it holds the batch from now on, empty as the batch
    if (!set->keyed) drawKeys(set);
    memset(set->used, 0, sizeof set->used);
  }
  return bound(*table) < kMaxTargets;
}

void insertInFlash(AddressTable* table, uint32_t bit) {
  if (isSet(table->flash, bit)) return;
  if (!roomForOne(table)) {
    table->overflowed = true;
    return;
  }
  setBit(table->flash, bit);
  ++table->flashCount;
}

void batch(AddressTable* table, uint32_t address) {
  table->other[table->sorted + table->batched++] = address;
}

// Near the capacity: the target is batched only when neither the batch nor the sorted targets
// hold it.
void insertExactly(AddressTable* table, uint32_t address) {
  BatchSet* set = &table->batchSet;
  const uint32_t bucket = findBucket(*set, address);
  if (isSet(set->used, bucket) || sortedHolds(*table, address)) return;
  if (bound(*table) >= kMaxTargets) {
    table->overflowed = true;
    return;
  }
  setBit(set->used, bucket);
  set->address[bucket] = address;
  batch(table, address);
}

void insertOther(AddressTable* table, uint32_t address) {
  if (!table->exact && roomForOne(table) && !table->exact)
    batch(table, address); // a repeat falls out when the batch is sorted in
  else
    insertExactly(table, address);
}

// Where the spans of the sorted other targets begin.
void buildDirectory(AddressTable* table) {
  SpanDirectory* directory = &table->directory;
  const uint32_t count = table->sorted;
  directory->spans = 1;
  while (directory->spans < kMaxSpans && directory->spans < count)
    directory->spans *= 2;
  directory->base = count > 0 ? table->other[0] : 0;
  const uint64_t range = count > 0 ? uint64_t{table->other[count - 1]} - directory->base : 0;
  directory->shift = 0;
  while ((range >> directory->shift) >= directory->spans)
    ++directory->shift;
  uint32_t place = 0;
  for (uint32_t span = 0; span < directory->spans; ++span) {
    while (place < count && spanOf(*directory, table->other[place]) < span)
      ++place;
    directory->first[span] = place;
  }
  directory->first[directory->spans] = count;
}

// The place of the first sorted other target not below `address`: the hint's or the one after
// it when it is there, else found in the address's span.
uint32_t otherPlace(const AddressTable& table, uint32_t address, uint32_t hint) {
  const uint32_t* other = table.other;
  for (uint32_t place = hint; place <= hint + 1 && place <= table.sorted; ++place)
    if ((place == table.sorted || other[place] >= address) &&
        (place == 0 || other[place - 1] < address))
      return place;
  const SpanDirectory& directory = table.directory;
  if (table.sorted == 0 || address <= directory.base) return 0;
  const uint64_t span = spanOf(directory, address);
  if (span >= directory.spans) return table.sorted;
  const uint32_t* first = other + directory.first[span];
  const uint32_t* end = other + directory.first[span + 1];
  return static_cast<uint32_t>(std::lower_bound(first, end, address) - other);
}

// "@L" and the label's number in decimal, not terminated; returns where it ends.
char* putLabelNumber(char* text, uint32_t number) {
  *text++ = '@';
  *text++ = 'L';
  return putUnsigned(text, number);
}

// The label of a flash target at `bit`.
char* putFlashLabel(char* text, const AddressTable& table, uint32_t address, uint32_t bit) {
  const uint32_t otherBelow = table.otherInFlash        ? sortedBelow(table, address)
                              : bit < kProgramFlashBits ? table.otherBefore[0]
                                                        : table.otherBefore[1];
  return putLabelNumber(text, otherBelow + flashTargetsBefore(table, bit));
}

// The label of an address outside the flash, if it is a target, found from the cursor.
char* putOtherLabel(char* text, const AddressTable& table, uint32_t address, LabelCursor* cursor) {
  const uint32_t place = otherPlace(table, address, cursor->place);
  cursor->place = place;
  if (place == table.sorted || table.other[place] != address) return text;
  cursor->place = place + 1; // the next address of an ascending walk lies beyond this target
  return putLabelNumber(text, place + flashTargetsBefore(table, flashBitsBelow(address)));
}

} // namespace

void clearAddressTable(AddressTable* table) {
  memset(table->flash, 0, sizeof table->flash);
  table->flashCount = 0;
  table->sorted = 0;
  table->batched = 0;
  table->exact = false;
  table->overflowed = false;
}

void insertAddressInTable(AddressTable* table, uint32_t address) {
  uint32_t bit = 0;
  if (flashBit(address, &bit))
    insertInFlash(table, bit);
  else
    insertOther(table, address);
}

void addTargetOf(AddressTable* table, const Instruction& instruction) {
  if (instruction.hasTarget()) insertAddressInTable(table, instruction.target);
}

void sortAddressTable(AddressTable* table) {
  sortBatch(table);
  buildDirectory(table);
  uint32_t before = 0;
  for (uint32_t word = 0; word < kFlashWords; ++word) {
    table->flashBefore[word] = before;
    // Most of the window holds no program: a count only where a bit is set.
    if (table->flash[word] != 0)
      before += static_cast<uint32_t>(__builtin_popcountll(table->flash[word]));
  }
  table->flashBefore[kFlashWords] = before;
  table->otherBefore[0] = sortedBelow(*table, kProgramFlash.start);
  table->otherBefore[1] = sortedBelow(*table, kBootFlash.start);
  table->otherInFlash = sortedBelow(*table, kProgramFlash.end) != table->otherBefore[0] ||
                        sortedBelow(*table, kBootFlash.end) != table->otherBefore[1];
}

uint32_t targetCount(const AddressTable* table) {
  return bound(*table);
}

uint32_t copyTargets(const AddressTable* table, uint32_t* out) {
  uint32_t count = 0;
  uint32_t place = 0;
  for (uint32_t word = 0; word < kFlashWords; ++word) {
    for (uint64_t bits = table->flash[word]; bits != 0; bits &= bits - 1) {
      const uint32_t address =
          flashAddress(64 * word + static_cast<uint32_t>(__builtin_ctzll(bits)));
      while (place < table->sorted && table->other[place] < address)
        out[count++] = table->other[place++];
      out[count++] = address;
    }
  }
  while (place < table->sorted)
    out[count++] = table->other[place++];
  return count;
}

// The targets are distinct, so any ascending sort gives the one order the labels count in.
void shellSort(uint32_t* first, uint32_t count) {
  if (count < 2) return;
  std::sort(first, first + count);
}

char* putTargetLabel(char* text, const AddressTable* table, uint32_t address, LabelCursor* cursor) {
  uint32_t bit = 0;
  if (flashBit(address, &bit))
    return isSet(table->flash, bit) ? putFlashLabel(text, *table, address, bit) : text;
  return putOtherLabel(text, *table, address, cursor);
}

void getLabel(const AddressTable* table, uint32_t address, char* label) {
  LabelCursor cursor{};
  *putLabel(label, table, address, &cursor) = '\0';
}
