// Names put into the lines: " <NAME+0xOFF>" after a target, "\t# NAME" at a line's end.
#include "naming/linenames.h"

#include <algorithm>
#include <cstring>

#include "isa/textwriters.h"
#include "symbols/addresses.h"

namespace {

// A line's address is "0x" and eight digits; a label stands right behind it.
constexpr unsigned kLabelColumn = 10;

bool hasLabel(const char* line, unsigned length) {
  return length > kLabelColumn && line[kLabelColumn] == '@';
}

// Writes `hit` at `p` between `open` and `close` ("NAME" or "NAME+0xOFF"); returns its end.
char* putName(char* p, const char* open, const NameHit& hit, const char* close) {
  p = put(put(p, open), hit.name);
  if (hit.offset != 0) p = putHex(putLiteral(p, "+0x"), hit.offset);
  return put(p, close);
}

// The line with `hit` put in before its line end.
unsigned appendName(char* line, unsigned length, const char* open, const NameHit& hit,
                    const char* close) {
  char* end = putName(line + length - 1, open, hit, close);
  *end++ = '\n';
  return static_cast<unsigned>(end - line);
}

} // namespace

void LiteralWords::note(uint32_t address, uint32_t word) {
  entries.push_back(static_cast<uint64_t>(physicalAddress(address)) << 32 | word);
}

void LiteralWords::sort() {
  std::sort(entries.begin(), entries.end());
}

bool LiteralWords::find(uint32_t address, uint32_t* word) const {
  const uint64_t key = static_cast<uint64_t>(physicalAddress(address)) << 32;
  const auto at = std::lower_bound(entries.begin(), entries.end(), key);
  if (at == entries.end() || (*at >> 32) != (key >> 32)) return false;
  *word = static_cast<uint32_t>(*at);
  return true;
}

unsigned LineNamer::nameCode(char* line, unsigned length, InstructionSet set,
                             const Instruction& instruction) {
  if (hasLabel(line, length)) forgetRegisters(&tracker);
  NameHit hit{};
  if (instruction.hasTarget() && nameHolding(*index, instruction.target, &hit))
    length = appendName(line, length, " <", hit, ">");
  uint32_t literal = 0;
  const bool hasLiteral =
      instruction.loads && literals != nullptr && literals->find(instruction.literal, &literal);
  uint32_t formed = 0;
  if (trackInstruction(&tracker, set, instruction, hasLiteral, literal, &formed) &&
      nameOfFormedAddress(*index, formed, &hit))
    length = appendName(line, length, "\t# ", hit, "");
  return length;
}

unsigned LineNamer::nameData(char* line, unsigned length, uint32_t word) const {
  NameHit hit{};
  if (!nameStartingAt(*index, word, &hit)) return length;
  return appendName(line, length, "\t# ", hit, "");
}
