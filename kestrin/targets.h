// Branch and jump targets found in the first pass, and their "@L" labels.
#pragma once

#include <cstdint>

#include "instruction.h"

constexpr uint32_t kMaxTargets = 1048575; // labels up to @L1048574
constexpr unsigned kLabelSize = 10;       // "@L" and up to seven digits

// The targets again as a set, so that the first pass finds a target without a scan: linear
// probing over the first 2^bits buckets, doubled whenever half of them would be in use, so
// that even a full table leaves half of the 2^21 buckets empty. An address's bucket comes from
// random keys drawn at the first target, so no input can choose addresses that collide.
constexpr uint32_t kTargetHashBits = 21;
constexpr uint32_t kTargetHashSize = 1u << kTargetHashBits;

struct TargetHash {
  uint32_t address[kTargetHashSize];
  uint64_t used[kTargetHashSize / 64]; // one bit per bucket: any address is a valid target
  uint32_t bits;                       // buckets in use: 2^bits; 0 before the first target
  uint32_t occupied;                   // buckets holding an address
  uint32_t mirrored;                   // the table's count when the set last matched it
  uint32_t key[4][256];                // a random word for each value of each address byte
  bool keyed;
};

// slot[0] holds the count, slot[1..count] the distinct targets: in order of discovery during
// the first pass, ascending once sorted. Setting the count to 0 empties the table.
struct AddressTable {
  uint32_t slot[kMaxTargets + 1];
  bool overflowed; // a new target was offered when the table was full
  TargetHash hash;
};

// Adds `address` unless the table holds it already; a full table sets `overflowed` instead.
void insertAddressInTable(AddressTable* table, uint32_t address);

// Adds the target of an instruction that branches.
void addTargetOf(AddressTable* table, const Instruction& instruction);

// Adds the target of a branch or jump word split into `fields`, found at `address`.
void findTargets(AddressTable* table, const MipsFields* fields, uint32_t address);

// The first pass's entry for every word of the file, code and data alike.
void updateAddressTable(AddressTable* table, uint32_t address, uint32_t word);

// Sorts `count` addresses from `first` into ascending unsigned order.
void shellSort(uint32_t* first, uint32_t count);

// Writes "@L" and the address's place in the sorted table into `label` (kLabelSize
// characters), or the empty string when the table does not hold the address.
void getLabel(const AddressTable* table, uint32_t address, char* label);

// Where the last label lookup in the sorted table ended: the place of the first target not
// below the address looked up. A lookup starting there takes steps in the logarithm of the
// distance, so that nearby addresses cost a step or two. Zero starts anywhere.
struct LabelCursor {
  uint32_t place;
};

// Writes the label of `address` as getLabel does at `text`, without a terminator, searching
// from `cursor` and leaving it at the address; returns where the label ends.
char* putLabel(char* text, const AddressTable* table, uint32_t address, LabelCursor* cursor);
