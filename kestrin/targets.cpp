#include "targets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "decoder.h"

namespace {

constexpr uint32_t kFirstHashBits = 10; // 1024 buckets before the first target

uint32_t bucketCount(const TargetHash& hash) {
  return 1u << hash.bits;
}

// Fibonacci hashing spreads the word-aligned addresses of nearby targets over all buckets.
uint32_t homeBucket(const TargetHash& hash, uint32_t address) {
  return (address * 0x9E3779B1u) >> (32 - hash.bits);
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

bool isRegimmBranch(uint32_t rt) {
  return rt == 0 || rt == 1 || rt == 16 || rt == 17;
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

void findTargets(AddressTable* table, const MipsFields* fields, uint32_t address) {
  switch (fields->opcode) {
  case 1: // bltz, bgez, bltzal, bgezal
    if (isRegimmBranch(fields->rt))
      insertAddressInTable(table, branchTarget(address, fields->immediate));
    break;
  case 2: // j
  case 3: // jal
    insertAddressInTable(table, jumpTarget(address, fields->target));
    break;
  case 4:  // beq
  case 5:  // bne
  case 6:  // blez, whatever rt holds
  case 7:  // bgtz
  case 20: // beql
  case 21: // bnel
  case 22: // blezl
  case 23: // bgtzl
    insertAddressInTable(table, branchTarget(address, fields->immediate));
    break;
  default: break;
  }
}

void updateAddressTable(AddressTable* table, uint32_t address, uint32_t word) {
  static MipsFields fields;
  splitMIPSCode(word, &fields);
  if (fields.opcode == 0) return;
  findTargets(table, &fields, address);
}

// The targets are distinct, so any ascending sort gives the one order the labels count in.
void shellSort(uint32_t* first, uint32_t count) {
  if (count < 2) return;
  std::sort(first, first + count);
}

void getLabel(const AddressTable* table, uint32_t address, char* label) {
  const uint32_t* first = &table->slot[1];
  const uint32_t* last = first + std::min(table->slot[0], kMaxTargets);
  const uint32_t* found = std::lower_bound(first, last, address);
  if (found != last && *found == address)
    snprintf(label, kLabelSize, "@L%u", static_cast<unsigned>(found - first));
  else
    label[0] = '\0';
}
