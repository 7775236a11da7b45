// The text of code and data lines.
#include "listing/lines.h"

#include "isa/decoder.h"
#include "isa/decoders.h"
#include "isa/textwriters.h"

namespace {

// The instruction's text and, behind a target, one blank and the target's label (nothing when
// it has none). The label search starts from the line's own place in the table and leaves the
// cursor there, for the next line.
char* putText(char* p, uint32_t address, InstructionSet set, const Instruction& instruction,
              const AddressTable* table, const LabelCursor* cursor) {
  p = formatInstructionText(p, set, address, instruction);
  if (!instruction.hasTarget()) return p;
  LabelCursor near = *cursor;
  return putLabel(putChar(p, ' '), table, instruction.target, &near);
}

// The code as the listing shows it: a word in eight digits, a 16-bit instruction in four.
char* putCode(char* p, const Instruction& instruction) {
  return instruction.length == 2 ? putHalf(p, instruction.code) : putWord(p, instruction.code);
}

// The first `count` bytes of `value` in the order they stand in the file; only printable ASCII
// (and DEL) as itself.
char* putBytes(char* p, uint32_t value, int count) {
  for (int i = 0; i < count; ++i) {
    const unsigned byte = (value >> (8 * i)) & 0xFF;
    p = putChar(p, byte >= 0x20 && byte <= 0x7F ? static_cast<char>(byte) : '.');
  }
  return p;
}

} // namespace

unsigned formatCodeLine(char* line, uint32_t address, InstructionSet set,
                        const Instruction& instruction, const AddressTable* table,
                        LabelCursor* cursor) {
  char* p = putLabel(putWord(line, address), table, address, cursor);
  p = putChar(putCode(putChar(p, '\t'), instruction), '\t');
  p = putChar(putText(p, address, set, instruction, table, cursor), '\n');
  return static_cast<unsigned>(p - line);
}

unsigned formatInstruction(char* line, uint32_t address, uint32_t word, const AddressTable* table,
                           LabelCursor* cursor) {
  return formatCodeLine(line, address, InstructionSet::kMips32, decodeMips32(address, word), table,
                        cursor);
}

unsigned formatData(char* line, uint32_t address, uint32_t word) {
  char* p = putChar(putWord(putChar(putWord(line, address), '\t'), word), '\t');
  p = putChar(putBytes(p, word, 4), '\n');
  return static_cast<unsigned>(p - line);
}

unsigned formatHalfData(char* line, uint32_t address, uint16_t half) {
  char* p = putChar(putHalf(putChar(putWord(line, address), '\t'), half), '\t');
  p = putChar(putBytes(p, half, 2), '\n');
  return static_cast<unsigned>(p - line);
}

void printInstruction(FILE* out, uint32_t address, uint32_t word, const AddressTable* table) {
  char line[kLineSize];
  LabelCursor cursor{};
  fwrite(line, 1, formatInstruction(line, address, word, table, &cursor), out);
}

void printData(FILE* out, uint32_t address, uint32_t word) {
  char line[kLineSize];
  fwrite(line, 1, formatData(line, address, word), out);
}

void processIJtypes(char* text, const MipsFields* fields, uint32_t address,
                    const AddressTable* table) {
  const Instruction instruction = decodeMips32(address, fields->opcode << 26 | fields->target);
  const LabelCursor cursor{};
  *putText(text, address, InstructionSet::kMips32, instruction, table, &cursor) = '\0';
}
