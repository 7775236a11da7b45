// The symbols and the loadable flash bytes of the ELF file that a PIC32 build writes beside its
// HEX file, read with libelf, and the check that both come from the same build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <gelf.h>
#include <vector>

#include "symbols/addresses.h"

constexpr unsigned kMaxElfSymbols = 16384;
constexpr unsigned kMaxElfFlashSegments = 64; // loadable segments with bytes in flash
constexpr unsigned kElfNameSize = 100;        // 99 characters and the terminator

// What the reader holds in memory at most, far above what any PIC32 program has, so that a
// file that claims more is refused before anything is read for it.
constexpr uint64_t kMaxElfSectionHeaders = 65536;
constexpr uint64_t kMaxElfProgramHeaders = 65535; // as many as the header's own count holds
constexpr uint64_t kMaxElfSymbolTable = 262144;   // symbols of every kind, in flash or not
constexpr uint64_t kMaxElfSymbolNames = 8u << 20; // bytes

enum class SymbolIsa : uint8_t { kMips32, kMips16e, kMicroMips };
enum class SymbolKind : uint8_t { kFunction, kObject, kLabel }; // STT_FUNC, STT_OBJECT, STT_NOTYPE

struct ElfSymbol {
  uint32_t address; // st_value with the instruction-set bit (bit 0) cleared
  uint32_t size;
  SymbolKind kind;
  SymbolIsa isa;
  bool local;
  char name[kElfNameSize]; // a longer name keeps its first 99 characters
};

// A kept symbol's place in the order: by physical address, then by its index in the table.
struct ElfSymbolRow {
  uint32_t physical;
  uint32_t index;
  bool operator<(const ElfSymbolRow& other) const {
    return physical != other.physical ? physical < other.physical : index < other.index;
  }
};

// The defined function, object and label symbols in program or boot flash, ordered by physical
// address, those of one address in symbol table order.
struct ElfSymbols {
  ElfSymbol symbol[kMaxElfSymbols];
  unsigned count;
  ElfSymbolRow sortRows[kMaxElfSymbols]; // the reader's own room for ordering them
};

// Loadable flash bytes as the HEX file has them: where sections fill a loadable segment in
// program or boot flash (a segment's padding between its sections is in no HEX file), adjacent
// sections joined into one run.
struct ElfFlashRun {
  uint32_t physicalAddress;
  uint32_t size;
  uint32_t fileOffset;
  uint32_t byteOffset; // where its bytes begin in ElfSegments::bytes
};

// The runs in address order, none of them sharing a byte, and their bytes as the file held
// them, copied: at most the flash's size.
struct ElfSegments {
  std::vector<ElfFlashRun> run;
  std::vector<uint8_t> bytes;
};

// The instruction set that a MIPS symbol's st_other gives its code.
SymbolIsa symbolIsaOf(uint8_t other);

// Reads a 32-bit little-endian MIPS ELF file from `fd` (from its start, only the parts that
// the symbols and the flash bytes need; `fd` may be closed afterwards). False with a short
// reason in `why` ("not an ELF file", "cut short", "6,700,000 section headers, more than
// 65,536", ...) when the file cannot be used; nothing is then held. The file is untrusted:
// every place it names is checked against its size, every count against the limits above.
//
// A visitor, when given, is shown every symbol of the table (its index, its name checked) before
// the reader keeps those in flash: for the names of -n, which lie in RAM too. It may have seen
// some when the read fails.
struct ElfSymbolVisitor {
  void (*visit)(void* context, const GElf_Sym& symbol, const char* name, uint32_t index);
  void* context;
};
bool readElfFile(int fd, ElfSymbols* symbols, ElfSegments* segments, char* why, size_t whySize,
                 const ElfSymbolVisitor* visitor = nullptr);
// Releases what a read holds; does nothing on empty or already closed segments.
void closeElfFile(ElfSegments* segments);

// The run that holds the flash byte at physical address `physical`, or nullptr.
const ElfFlashRun* runHolding(const ElfSegments& runs, uint32_t physical);

// Whether the HEX file's flash bytes are the ELF's loadable flash bytes, fed record by record in
// the file's order: large (a bit for each flash byte), so best static.
struct BuildCheck {
  uint8_t given[(kProgramFlashSize + kBootFlashSize) / 8]; // the flash bytes the HEX file gave
  bool differs;
  uint32_t firstDifference; // physical address
  size_t run;               // the run that held the last byte compared: records mostly ascend
};

// Starts a check of the HEX file against `segments`, which every call for the check is given.
void startBuildCheck(BuildCheck* check, const ElfSegments& segments);
// Compares `count` bytes of a HEX record from `physicalAddress` on (kseg0 and kseg1 addresses
// count as their physical ones) with the ELF's; bytes outside flash are not compared. The first
// byte that differs, or that no run holds, is the first difference.
void compareHexBytes(BuildCheck* check, const ElfSegments& segments, uint32_t physicalAddress,
                     const uint8_t* bytes, unsigned count);
// True when the HEX file's records matched and gave every loadable flash byte of the ELF. Else
// `firstDifference` is the physical address of the first difference in record order or, when
// the records all matched, of the lowest ELF byte that they lacked.
bool finishBuildCheck(BuildCheck* check, const ElfSegments& segments, uint32_t* firstDifference);
