// MIPS32 words to listing lines.
#pragma once

#include <cstdint>
#include <cstdio>

#include "targets.h"

void printInstruction(FILE* out, uint32_t address, uint32_t word, const AddressTable* table);
void printData(FILE* out, uint32_t address, uint32_t word);
