#include "decoder.h"

// Placeholder until the decoder lands.
void printInstruction(FILE* out, uint32_t address, uint32_t word, const AddressTable*) {
  fprintf(out, "0x%08X\t0x%08X\t%s\n", address, word, "???");
}

void printData(FILE* out, uint32_t address, uint32_t word) {
  fprintf(out, "0x%08X\t0x%08X\t....\n", address, word);
}
