// The jump tables of switch statements that compilers place in compressed code right after the
// jump: found in the first pass from the instructions before a register jump, so that the
// table's entries are listed as data and decoding goes on after it, not a halfword off.
#pragma once

#include <cstdint>

#include "isa/instruction.h"
#include "isa/operations.h"
#include "symbols/elffile.h"
#include "symbols/tables.h"

// At most this many entries: a bound above it is no switch's.
constexpr uint32_t kMaxJumpTableEntries = 4096;

// [start, start + size) holds the table's entries.
struct JumpTable {
  uint32_t start;
  uint32_t size; // in bytes
};

// What the scanner knows of a register: the address it holds, that address plus an index, or the
// entry read from a table of words or of halfwords (MIPS16e's entries are offsets from the
// table), or such an offset added to the table's address.
enum class RegisterValue : uint8_t { kUnknown, kAddress, kIndexed, kWord, kHalf, kHalfTarget };

struct TrackedRegister {
  RegisterValue value;
  uint32_t address; // of the table, or held
  uint32_t since;   // the instruction count when set
};

// The straight run of instructions up to the one last scanned. Zero starts it.
struct JumpTableScanner {
  TrackedRegister reg[32];
  uint32_t bound;      // entries, from the last unsigned range check
  uint32_t boundSince; // the instruction count when it was seen, or 0 for none
  uint32_t count;      // instructions scanned, from beyond the window: no register known
  uint32_t next;       // the address after the last instruction
};

// Takes the next instruction of the first pass; true, with `table`, when it is a MIPS16e or
// microMIPS jump through a table that starts just after it: an address made by lui/addiu (MIPS16e:
// la), an indexed load from it (lwxs, or lw/lh after an addu) and a jump to the register loaded,
// with the number of entries taken from an sltiu shortly before. A gap in the addresses starts a
// new run.
bool scanJumpTable(JumpTableScanner* scanner, InstructionSet set, uint32_t address,
                   const Instruction& instruction, JumpTable* table);

// With the ELF: a compiler's local label (".L...") without an instruction-set flag inside a
// MIPS16e or microMIPS function starts a jump table when at least two words from it are
// addresses of that function's code (the instruction-set bit set); those words are marked in
// `literals`, up to the first that is not.
void addElfJumpTables(const ElfSymbols& symbols, const ElfSegments& segments,
                      LiteralTable* literals);
