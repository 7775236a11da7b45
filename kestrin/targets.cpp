#include "targets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "decoder.h"

namespace {

constexpr uint32_t kBucketMask = kTargetHashSize - 1;

// Fibonacci hashing spreads the word-aligned addresses of nearby targets over all buckets.
uint32_t homeBucket(uint32_t address) {
  return (address * 0x9E3779B1u) >> (32 - kTargetHashBits);
}

bool isUsed(const TargetHash& hash, uint32_t bucket) {
  return ((hash.used[bucket / 64] >> (bucket % 64)) & 1) != 0;
}

void setUsed(TargetHash* hash, uint32_t bucket, bool used) {
  const uint64_t bit = uint64_t{1} << (bucket % 64);
  if (used)
    hash->used[bucket / 64] |= bit;
  else
    hash->used[bucket / 64] &= ~bit;
}

// The bucket that holds `address`, or the empty one where it belongs. At least half the
// buckets are always empty, so the probe ends.
uint32_t findBucket(const TargetHash& hash, uint32_t address) {
  uint32_t bucket = homeBucket(address);
  while (isUsed(hash, bucket) && hash.address[bucket] != address)
    bucket = (bucket + 1) & kBucketMask;
  return bucket;
}

// Adds `address` to the set; false when it was there already.
bool addToHash(TargetHash* hash, uint32_t address) {
  const uint32_t bucket = findBucket(*hash, address);
  if (isUsed(*hash, bucket)) return false;
  setUsed(hash, bucket, true);
  hash->address[bucket] = address;
  ++hash->occupied;
  return true;
}

// Every bucket in use lies in an unbroken run that begins at the home bucket of one of the
// addresses the set was built from, so clearing those runs empties it at the cost of its own
// size. Only when the slots were rewritten by hand does something stay behind.
void clearHash(TargetHash* hash, const uint32_t* addresses, uint32_t count) {
  for (uint32_t i = 0; i < count && hash->occupied != 0; ++i) {
    for (uint32_t bucket = homeBucket(addresses[i]); isUsed(*hash, bucket);
         bucket = (bucket + 1) & kBucketMask) {
      setUsed(hash, bucket, false);
      --hash->occupied;
    }
  }
  if (hash->occupied != 0) {
    memset(hash->used, 0, sizeof hash->used);
    hash->occupied = 0;
  }
}

// The set follows the table while only insertAddressInTable adds to it. A count that changed
// behind its back (the driver empties the table by setting it to 0) builds it again.
void mirrorTable(AddressTable* table) {
  TargetHash* hash = &table->hash;
  const uint32_t count = std::min(table->slot[0], kMaxTargets);
  if (hash->mirrored == table->slot[0]) return;
  clearHash(hash, &table->slot[1], std::min(hash->mirrored, kMaxTargets));
  for (uint32_t i = 1; i <= count; ++i)
    addToHash(hash, table->slot[i]);
  hash->mirrored = table->slot[0];
  table->overflowed = false;
}

bool isRegimmBranch(uint32_t rt) {
  return rt == 0 || rt == 1 || rt == 16 || rt == 17;
}

} // namespace

void insertAddressInTable(AddressTable* table, uint32_t address) {
  mirrorTable(table);
  TargetHash* hash = &table->hash;
  uint32_t& count = table->slot[0];
  if (isUsed(*hash, findBucket(*hash, address))) return;
  if (count >= kMaxTargets) {
    table->overflowed = true;
    return;
  }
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
