#include "targets.h"

// Placeholder until the decoder lands: no word yields a target.
void updateAddressTable(AddressTable*, uint32_t, uint32_t) {}
void shellSort(uint32_t*, uint32_t) {}
void getLabel(const AddressTable*, uint32_t, char* label) { label[0] = '\0'; }
