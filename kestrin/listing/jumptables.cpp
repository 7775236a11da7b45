// Jump tables after compressed code's table jumps, from the code and from the ELF's labels.
#include "listing/jumptables.h"

#include <cstring>

#include "symbols/addresses.h"

namespace {

// A register's value is trusted this many instructions after it was set, the range check as
// many after it: between them lie at most a branch over the table jump and the index's scaling.
constexpr uint32_t kRegisterWindow = 12;
constexpr uint32_t kBoundWindow = 16;
// The table starts after the jump, its delay slot and an alignment halfword.
constexpr uint32_t kMaxTableGap = 8;

// A register's value, unknown once it is too old to trust.
TrackedRegister valueOf(const JumpTableScanner& scanner, uint8_t reg) {
  const TrackedRegister& tracked = scanner.reg[reg];
  if (reg == 0 || scanner.count - tracked.since > kRegisterWindow) return {};
  return tracked;
}

void track(JumpTableScanner* scanner, uint8_t reg, RegisterValue value, uint32_t address) {
  if (reg != 0) scanner->reg[reg] = {value, address, scanner->count};
}

// An address plus an index, or a table's halfword entry plus the table's address.
void add(JumpTableScanner* scanner, const Operation& op) {
  const TrackedRegister a = valueOf(*scanner, op.a);
  const TrackedRegister b = valueOf(*scanner, op.b);
  const bool aAddress = a.value == RegisterValue::kAddress;
  const bool bAddress = b.value == RegisterValue::kAddress;
  const TrackedRegister& address = aAddress ? a : b;
  const TrackedRegister& other = aAddress ? b : a;
  if (aAddress == bAddress)
    track(scanner, op.target, RegisterValue::kUnknown, 0);
  else if (other.value == RegisterValue::kHalf && other.address == address.address)
    track(scanner, op.target, RegisterValue::kHalfTarget, address.address);
  else
    track(scanner, op.target, RegisterValue::kIndexed, address.address);
}

// A load from an indexed address reads a table's entry.
void load(JumpTableScanner* scanner, const Operation& op, RegisterValue entry) {
  const TrackedRegister base = valueOf(*scanner, op.a);
  if (base.value == RegisterValue::kIndexed)
    track(scanner, op.target, entry, base.address + op.immediate);
  else
    track(scanner, op.target, RegisterValue::kUnknown, 0);
}

// The table that a jump through `reg` read from, when it starts right after the jump.
bool tableOf(const JumpTableScanner& scanner, uint8_t reg, uint32_t end, JumpTable* table) {
  const TrackedRegister jump = valueOf(scanner, reg);
  uint32_t entrySize = 0;
  if (jump.value == RegisterValue::kWord) entrySize = 4;
  if (jump.value == RegisterValue::kHalfTarget) entrySize = 2;
  if (entrySize == 0 || jump.address % entrySize != 0) return false;
  if (jump.address - end > kMaxTableGap) return false;
  if (scanner.boundSince == 0 || scanner.count - scanner.boundSince > kBoundWindow) return false;
  if (scanner.bound == 0 || scanner.bound > kMaxJumpTableEntries) return false;
  *table = {jump.address, scanner.bound * entrySize};
  return true;
}

// The word of the ELF's flash bytes at `physical`, when one run holds all four bytes.
bool elfWordAt(const ElfSegments& segments, uint32_t physical, uint32_t* word) {
  const ElfFlashRun* run = runHolding(segments, physical);
  if (run == nullptr || run->size - (physical - run->physicalAddress) < 4) return false;
  const uint8_t* at = segments.bytes.data() + run->byteOffset + (physical - run->physicalAddress);
  *word = at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
  return true;
}

// A jump table's entries lead into its own function, to compressed code.
bool isEntryOf(uint32_t word, uint32_t start, uint32_t end) {
  const uint32_t target = physicalAddress(word & ~1u);
  return (word & 1) != 0 && target >= start && target < end;
}

// The entries from `label` on, up to the function's end.
uint32_t entriesFrom(const ElfSegments& segments, uint32_t label, uint32_t start, uint32_t end) {
  uint32_t count = 0;
  for (uint32_t word = 0; count < kMaxJumpTableEntries && end - label >= 4 * (count + 1) &&
                          elfWordAt(segments, label + 4 * count, &word) &&
                          isEntryOf(word, start, end);)
    ++count;
  return count;
}

bool isUnflaggedLocalLabel(const ElfSymbol& symbol) {
  return symbol.kind == SymbolKind::kLabel && symbol.isa == SymbolIsa::kMips32 &&
         strncmp(symbol.name, ".L", 2) == 0;
}

} // namespace

void addElfJumpTables(const ElfSymbols& symbols, const ElfSegments& segments,
                      LiteralTable* literals) {
  uint32_t start = 0, end = 0; // the compressed function the labels lie in, physical
  uint32_t marked = 0;         // the end of the last table
  for (unsigned i = 0; i < symbols.count; ++i) {
    const ElfSymbol& symbol = symbols.symbol[i];
    const uint32_t address = physicalAddress(symbol.address);
    if (symbol.kind == SymbolKind::kFunction && symbol.isa != SymbolIsa::kMips32) {
      start = address;
      end = address + symbol.size;
      continue;
    }
    if (!isUnflaggedLocalLabel(symbol) || address % 4 != 0 || address <= start || address >= end ||
        address < marked)
      continue;
    const uint32_t entries = entriesFrom(segments, address, start, end);
    if (entries < 2) continue;
    addLiteral(literals, address, 4 * entries);
    marked = address + 4 * entries;
  }
}

bool scanJumpTable(JumpTableScanner* scanner, InstructionSet set, uint32_t address,
                   const Instruction& instruction, JumpTable* table) {
  if (address != scanner->next || scanner->count == 0) {
    memset(scanner, 0, sizeof *scanner);
    scanner->count = kRegisterWindow + 1; // every register starts unknown
  }
  ++scanner->count;
  scanner->next = address + instruction.length;
  // MIPS32's tables take a word a line, as every word: its code is not scanned.
  const Operation op = set == InstructionSet::kMips32 ? Operation{Op::kOther, 0, 0, 0, 0}
                                                      : operationOf(set, address, instruction);
  switch (op.op) {
  case Op::kOther: break;
  case Op::kWrites: track(scanner, op.target, RegisterValue::kUnknown, 0); break;
  case Op::kSetAddress: track(scanner, op.target, RegisterValue::kAddress, op.immediate); break;
  case Op::kAddAddress:
  case Op::kOrAddress: {
    const TrackedRegister from = valueOf(*scanner, op.a);
    const bool adds = op.op == Op::kAddAddress;
    if (from.value == RegisterValue::kAddress)
      track(scanner, op.target, RegisterValue::kAddress,
            adds ? from.address + op.immediate : from.address | op.immediate);
    else
      track(scanner, op.target, RegisterValue::kUnknown, 0);
    break;
  }
  case Op::kAdd: add(scanner, op); break;
  case Op::kCopy: {
    const TrackedRegister from = valueOf(*scanner, op.a);
    track(scanner, op.target, from.value, from.address);
    break;
  }
  case Op::kLoadWord: load(scanner, op, RegisterValue::kWord); break;
  case Op::kLoadHalf: load(scanner, op, RegisterValue::kHalf); break;
  case Op::kLoadIndexed:
    if (valueOf(*scanner, op.a).value == RegisterValue::kAddress)
      track(scanner, op.target, RegisterValue::kWord, valueOf(*scanner, op.a).address);
    else
      track(scanner, op.target, RegisterValue::kUnknown, 0);
    break;
  case Op::kBound:
    scanner->bound = op.immediate;
    scanner->boundSince = scanner->count;
    break;
  case Op::kJump: return tableOf(*scanner, op.a, scanner->next, table);
  case Op::kCall: break;
  }
  return false;
}
