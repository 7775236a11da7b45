#include "targets.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <sys/random.h>
#include <unistd.h>

#include "search.h"
#include "textwriters.h"

namespace {

constexpr uint32_t kFirstHashBits = 10; // 1024 buckets before the first target

uint32_t bucketCount(const TargetHash& hash) {
  return 1u << hash.bits;
}

// Simple tabulation: the keys of the address's four bytes combined. With random keys the
// probes stay short on average for any set of addresses, however they were chosen.
uint32_t homeBucket(const TargetHash& hash, uint32_t address) {
  const uint32_t mixed = hash.key[0][address & 0xFF] ^ hash.key[1][(address >> 8) & 0xFF] ^
                         hash.key[2][(address >> 16) & 0xFF] ^ hash.key[3][address >> 24];
  return mixed >> (32 - hash.bits);
}

// A stand-in for the system's random bytes where they cannot be had.
uint64_t splitMix64(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

void drawKeys(TargetHash* hash) {
  if (getrandom(hash->key, sizeof hash->key, 0) != static_cast<ssize_t>(sizeof hash->key)) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t state = static_cast<uint64_t>(now.tv_sec) * 1000000000u +
                     static_cast<uint64_t>(now.tv_nsec) + static_cast<uint64_t>(getpid());
    for (auto& byteKeys : hash->key)
      for (uint32_t& key : byteKeys)
        key = static_cast<uint32_t>(splitMix64(&state) >> 32);
  }
  hash->keyed = true;
}

bool isUsed(const TargetHash& hash, uint32_t bucket) {
  return ((hash.used[bucket / 64] >> (bucket % 64)) & 1) != 0;
}

// The bucket that holds `address`, or the empty one where it belongs. At least half the
// buckets in use are always empty, so the probe ends.
uint32_t findBucket(const TargetHash& hash, uint32_t address) {
  const uint32_t mask = bucketCount(hash) - 1;
  uint32_t bucket = homeBucket(hash, address);
  while (isUsed(hash, bucket) && hash.address[bucket] != address)
    bucket = (bucket + 1) & mask;
  return bucket;
}

void addToHash(TargetHash* hash, uint32_t address) {
  const uint32_t bucket = findBucket(*hash, address);
  if (isUsed(*hash, bucket)) return;
  hash->used[bucket / 64] |= uint64_t{1} << (bucket % 64);
  hash->address[bucket] = address;
  ++hash->occupied;
}

// Builds the set afresh from the table's addresses, using only as many buckets as `entries`
// need at half load: a small program touches little memory, and emptying the set is cheap.
void rebuildHash(AddressTable* table, uint32_t entries) {
  TargetHash* hash = &table->hash;
  if (!hash->keyed) drawKeys(hash);
  if (hash->bits != 0) memset(hash->used, 0, bucketCount(*hash) / 64 * sizeof hash->used[0]);
  hash->bits = kFirstHashBits;
  while (bucketCount(*hash) < 2 * entries)
    ++hash->bits;
  hash->occupied = 0;
  const uint32_t count = std::min(table->slot[0], kMaxTargets);
  for (uint32_t i = 1; i <= count; ++i)
    addToHash(hash, table->slot[i]);
  hash->mirrored = table->slot[0];
}

} // namespace

void insertAddressInTable(AddressTable* table, uint32_t address) {
  TargetHash* hash = &table->hash;
  uint32_t& count = table->slot[0];
  // The set follows the table while only this function adds to it. A count changed behind its
  // back (the driver empties the table by setting it to 0) builds it again.
  if (hash->bits == 0 || hash->mirrored != count) {
    rebuildHash(table, std::min(count, kMaxTargets));
    table->overflowed = false;
  }
  if (isUsed(*hash, findBucket(*hash, address))) return;
  if (count >= kMaxTargets) {
    table->overflowed = true;
    return;
  }
  if (2 * (hash->occupied + 1) > bucketCount(*hash)) rebuildHash(table, count + 1);
  addToHash(hash, address);
  table->slot[++count] = address;
  hash->mirrored = count;
}

void addTargetOf(AddressTable* table, const Instruction& instruction) {
  if (instruction.branches) insertAddressInTable(table, instruction.target);
}

void findTargets(AddressTable* table, const MipsFields* fields, uint32_t address) {
  addTargetOf(table, decodeMips32(address, *fields, 0));
}

void updateAddressTable(AddressTable* table, uint32_t address, uint32_t word) {
  addTargetOf(table, decodeMips32(address, word));
}

// The targets are distinct, so any ascending sort gives the one order the labels count in.
void shellSort(uint32_t* first, uint32_t count) {
  if (count < 2) return;
  std::sort(first, first + count);
}

namespace {

// "@L" and the label's number in decimal, not terminated; returns where it ends.
char* putLabelNumber(char* text, uint32_t number) {
  *text++ = '@';
  *text++ = 'L';
  return putUnsigned(text, number);
}

} // namespace

char* putLabel(char* text, const AddressTable* table, uint32_t address, LabelCursor* cursor) {
  const uint32_t* first = &table->slot[1];
  const uint32_t count = std::min(table->slot[0], kMaxTargets);
  cursor->place = lowerBoundFrom(first, count, cursor->place, address, std::less<uint32_t>());
  if (cursor->place == count || first[cursor->place] != address) return text;
  return putLabelNumber(text, cursor->place);
}

void getLabel(const AddressTable* table, uint32_t address, char* label) {
  LabelCursor cursor{};
  *putLabel(label, table, address, &cursor) = '\0';
}
