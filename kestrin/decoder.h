// MIPS32 words to listing lines: fields, instruction texts, code and data lines.
#pragma once

#include <cstdint>
#include <cstdio>

#include "targets.h"

constexpr unsigned kInstructionSize = 50; // the longest text with a seven-digit label fits

// The fields of one instruction word; every field is filled for every word.
struct MipsFields {
  uint32_t opcode;    // bits 31-26
  uint32_t rs;        // bits 25-21
  uint32_t rt;        // bits 20-16
  uint32_t rd;        // bits 15-11
  uint32_t shamt;     // bits 10-6
  uint32_t funct;     // bits 5-0
  uint16_t immediate; // bits 15-0, raw: each use reads it signed or unsigned
  uint32_t target;    // bits 25-0
};

void splitMIPSCode(uint32_t word, MipsFields* fields);

// Where a branch or a jump at `address` leads, modulo 2^32.
uint32_t branchTarget(uint32_t address, uint16_t immediate);
uint32_t jumpTarget(uint32_t address, uint32_t target);

// Write the instruction text of a word with opcode 0, and of any other word, into a buffer of
// kInstructionSize characters; processIJtypes labels branch and jump targets from `table`.
void processRtype(char* text, const MipsFields* fields);
void processIJtypes(char* text, const MipsFields* fields, uint32_t address,
                    const AddressTable* table);

// Write the listing line of a code word (labelled from the sorted table) and of a data word.
void printInstruction(FILE* out, uint32_t address, uint32_t word, const AddressTable* table);
void printData(FILE* out, uint32_t address, uint32_t word);

// Room for the longest listing line: the address and its label, the word, the instruction text
// (under kInstructionSize), two tabs and the line end.
constexpr unsigned kLineSize = 128;

// The same lines written into `line` (kLineSize characters, not terminated); both return the
// length. `cursor` follows the labels looked up, so that a listing in ascending address order
// finds each in a step or two.
unsigned formatInstruction(char* line, uint32_t address, uint32_t word, const AddressTable* table,
                           LabelCursor* cursor);
unsigned formatData(char* line, uint32_t address, uint32_t word);

// `value` in decimal, as "%u" writes it, not terminated; returns where it ends.
char* putUnsigned(char* text, uint32_t value);
