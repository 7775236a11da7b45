// Listing lines: a code line (address, its label, code, text and the target's label) or a data
// line, for instructions of any set.
#pragma once

#include <cstdint>
#include <cstdio>

#include "isa/decoder.h"
#include "isa/instruction.h"
#include "listing/targets.h"

// Room for the longest listing line: the address and its label, the code, the instruction text
// (under kInstructionSize), two tabs and the line end.
constexpr unsigned kLineSize = 128;

// The code line of `instruction`, decoded from `set` at `address`, into `line` (kLineSize
// characters, not terminated); returns its length. `cursor` follows the labels looked up, so
// that a listing in ascending address order finds each in a step or two.
unsigned formatCodeLine(char* line, uint32_t address, InstructionSet set,
                        const Instruction& instruction, const AddressTable* table,
                        LabelCursor* cursor);

// The same for a MIPS32 word decoded at `address`, and the data line of a word.
unsigned formatInstruction(char* line, uint32_t address, uint32_t word, const AddressTable* table,
                           LabelCursor* cursor);
unsigned formatData(char* line, uint32_t address, uint32_t word);

// The data line of a halfword that belongs to no instruction: its code in four digits.
unsigned formatHalfData(char* line, uint32_t address, uint16_t half);

// The same lines written to `out`.
void printInstruction(FILE* out, uint32_t address, uint32_t word, const AddressTable* table);
void printData(FILE* out, uint32_t address, uint32_t word);

// The text of a word with an opcode other than 0, its target labelled from `table`, terminated,
// into a buffer of kInstructionSize characters.
void processIJtypes(char* text, const MipsFields* fields, uint32_t address,
                    const AddressTable* table);
