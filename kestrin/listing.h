// The listing of a validated HEX file in two passes: the first collects the branch and jump
// targets, the second writes the headings and a line for every instruction or data word.
#pragma once

#include <cstdio>

#include "headings.h"
#include "targets.h"

// The first pass, from the start of `input`: fills and sorts `table`. False when the file has
// more distinct targets than the table holds.
bool collectTargets(FILE* input, AddressTable* table);

// The listing's two header lines, naming the input as typed and the output.
void writeListingHeader(FILE* out, const char* typedInput, const char* outputName);

// The second pass, from the start of `input`: the headings of `map` before the words they
// name, and every word's line, labelled from the sorted `table`.
void writeListing(FILE* input, FILE* out, const AddressTable* table, const MapTable* map);
