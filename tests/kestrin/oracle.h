// GNU objdump as the decoder tests' oracle: objdump's lines for given bytes at a base address in
// one instruction set, kestrin's lines for the same bytes, a table of the differences a set
// accepts (each with its reason), and one report of how the two agreed.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "isa/instruction.h"

inline constexpr const char* kObjdump = "mipsel-linux-gnu-objdump";
inline constexpr const char* kAssembler = "mipsel-linux-gnu-as";

// The tools the oracle runs for `set`, or "" when all are installed: objdump, and for MIPS16e
// the assembler too (see objdumpOf).
std::string missingOracleTool(InstructionSet set);

#define SKIP_WITHOUT_OBJDUMP(set)                                                                  \
  do {                                                                                             \
    const std::string missing = missingOracleTool(set);                                            \
    if (!missing.empty())                                                                          \
      GTEST_SKIP() << missing << " is not installed (Debian package binutils-mipsel-linux-gnu)";   \
  } while (0)

// ---- objdump's side -----------------------------------------------------------------------------

// One line of objdump that stands for bytes: a MIPS32 word, a 16-bit instruction or a 32-bit
// one of two halfwords (a lone MIPS16e "extend" among them).
struct ObjdumpLine {
  uint32_t address = 0;
  unsigned length = 0; // bytes
  uint32_t code = 0;   // a word, or a halfword, or the first halfword << 16 | the second
  std::string mnemonic;
  std::string operands; // as printed, without the " <symbol+offset>" behind a target
  std::string symbol;   // that "<symbol+offset>", or ""
};

using ObjdumpListing = std::map<uint32_t, ObjdumpLine>;

// The lines of an objdump listing, of bytes or of an ELF file, by address: those that show a
// word for MIPS32, those that show halfwords for the compressed sets.
ObjdumpListing parseObjdumpListing(const std::string& text, InstructionSet set);

// objdump's decoding of `bytes` (in memory order) put at `base`, in `set`: MIPS32 as
// mips:isa32r2 and microMIPS as mips:micromips, both with the manual's names (no aliases,
// registers of coprocessor 0 and hardware registers by number), from the bytes alone. objdump
// reads raw bytes under mips:16 as a MIPS64 core with MIPS16e2 would; an object marked MIPS32r2
// with the MIPS16 ASE, like the PIC32MX's own, narrows it to MIPS16e.
//
// objdump lists every zero too, unless told to leave out blocks of them (as without -z), which
// the tests of real programs' functions compare as they always have: padding and data.
enum class ObjdumpZeros { kListed, kBlocksLeftOut };
ObjdumpListing objdumpOf(InstructionSet set, uint32_t base, const std::string& bytes,
                         ObjdumpZeros zeros = ObjdumpZeros::kListed);

// objdump's decoding of the code of an ELF file, its lines of `set`, with the names that
// objdumpOf uses for microMIPS.
ObjdumpListing objdumpOfElf(const std::string& elf, InstructionSet set);

// ---- kestrin's side -----------------------------------------------------------------------------

struct KestrinLine {
  uint32_t address;
  Instruction instruction;
  std::string text; // mnemonic, tab, operands; a target last, without a label
};

// Every instruction kestrin's decoder of `set` finds in `bytes` put at `base`, walking by its
// lengths; it stops at an instruction whose second halfword the bytes lack.
std::vector<KestrinLine> kestrinLines(InstructionSet set, uint32_t base, const std::string& bytes);

// The bytes in memory order of little-endian halfwords or words.
std::string bytesOfHalfwords(const std::vector<uint16_t>& halfwords);
std::string bytesOfWords(const std::vector<uint32_t>& words);

// ---- The differences a set accepts, and the outcome -----------------------------------------

// A difference that a set's test accepts: why, and the test of whether it is the one at hand.
template <class Compared> struct AcceptedDifference {
  const char* reason;
  bool (*applies)(const Compared&);
};

// The reason of the first row of `table` that applies to `compared`, or nullptr.
template <class Compared, size_t N>
const char* acceptedReason(const AcceptedDifference<Compared> (&table)[N],
                           const Compared& compared) {
  for (const AcceptedDifference<Compared>& row : table)
    if (row.applies(compared)) return row.reason;
  return nullptr;
}

struct OracleOutcome {
  size_t compared = 0;                    // instructions or words looked at
  size_t agreed = 0;                      // in every operand
  size_t sameInstruction = 0;             // in mnemonic and target, where a set's test counts it
  std::map<std::string, size_t> accepted; // by reason
  std::vector<std::string> unexpected;    // each with its address and code

  void accept(const char* reason) { ++accepted[reason]; }
  // Adds `other`'s counts, its unexpected differences behind `prefix`.
  void add(const OracleOutcome& other, const std::string& prefix = "");
};

// "0x9D000000 0x1234: ": where a difference is, with the code in as many digits as its length.
std::string whereOf(uint32_t address, uint32_t code, unsigned length);

// Prints the outcome in one line and each unexpected difference (the first `shown`) below.
void printOutcome(const std::string& what, const OracleOutcome& outcome, size_t shown = 200);

// Prints the outcome and fails the test for every unexpected difference.
void expectAgreement(const std::string& what, const OracleOutcome& outcome);
