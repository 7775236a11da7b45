// Branch and jump targets found in the first pass, and their "@L" labels.
#pragma once

#include <cstdint>

constexpr uint32_t kMaxTargets = 1048575;
constexpr unsigned kLabelSize = 10; // "@L" and up to seven digits

// slot[0] holds the count, slot[1..count] the distinct targets.
struct AddressTable {
  uint32_t slot[kMaxTargets + 1];
};

void updateAddressTable(AddressTable* table, uint32_t address, uint32_t word);
void shellSort(uint32_t* first, uint32_t count);
void getLabel(const AddressTable* table, uint32_t address, char* label);
