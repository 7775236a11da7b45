// GNU objdump as the decoder tests' oracle: running it on bytes, reading its lines, kestrin's
// lines for the same bytes, and the report.
#include "oracle.h"

#include <cstdio>
#include <iterator>
#include <sstream>

#include "isa/decoder.h"
#include "isa/decoders.h"
#include "testsupport.h"

namespace {

constexpr const char* kMips32Names = "no-aliases,cp0-names=numeric";
constexpr const char* kMicroMipsNames = "no-aliases,cp0-names=numeric,hwr-names=numeric";

bool isHexDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

uint32_t hexValue(const std::string& text) {
  return static_cast<uint32_t>(std::stoul(text, nullptr, 16));
}

// The code field: "3c1d0000" (a MIPS32 word), "6500" or "f050 4a10" (halfwords), blanks around.
bool parseCode(const std::string& field, bool words, ObjdumpLine* line) {
  const size_t first = field.find_first_not_of(' ');
  if (first == std::string::npos) return false;
  const std::string code = field.substr(first, field.find_last_not_of(' ') + 1 - first);
  if (words) {
    if (code.size() != 8 || !isHexDigits(code)) return false;
    line->code = hexValue(code);
    line->length = 4;
    return true;
  }
  if (code.size() == 4 && isHexDigits(code)) {
    line->code = hexValue(code);
    line->length = 2;
    return true;
  }
  if (code.size() != 9 || code[4] != ' ' || !isHexDigits(code.substr(0, 4)) ||
      !isHexDigits(code.substr(5)))
    return false;
  line->code = hexValue(code.substr(0, 4)) << 16 | hexValue(code.substr(5));
  line->length = 4;
  return true;
}

// "  9d000000:\tf050 4a10 \taddiu\tv0,-32688", "bfc00000:\tf7e0 0004 \tjal\tbfc00008 <_startup>".
bool parseLine(const std::string& text, bool words, ObjdumpLine* line) {
  const size_t colon = text.find(":\t");
  if (colon == std::string::npos) return false;
  const size_t first = text.find_first_not_of(' ');
  const std::string address = text.substr(first, colon - first);
  if (!isHexDigits(address) || address.size() > 16) return false;
  // Past 2^32 objdump goes on counting: the address modulo 2^32 is the one to compare.
  line->address = static_cast<uint32_t>(std::stoull(address, nullptr, 16));
  const size_t codeEnd = text.find('\t', colon + 2);
  if (codeEnd == std::string::npos ||
      !parseCode(text.substr(colon + 2, codeEnd - colon - 2), words, line))
    return false;
  const std::string rest = text.substr(codeEnd + 1);
  const size_t tab = rest.find('\t');
  line->mnemonic = rest.substr(0, tab);
  if (line->mnemonic.empty()) return false;
  line->operands = tab == std::string::npos ? "" : rest.substr(tab + 1);
  const size_t symbol = line->operands.find(" <");
  if (symbol != std::string::npos) {
    line->symbol = line->operands.substr(symbol + 1);
    line->operands.resize(symbol);
  }
  return true;
}

std::string vmaOption(uint32_t base) {
  char option[32];
  snprintf(option, sizeof option, "--adjust-vma=0x%08X", base);
  return option;
}

// A MIPS16e function of `code.bin`, assembled for a MIPS32r2 core with the MIPS16 ASE.
void assembleMips16(const TempDir& dir) {
  writeFile(dir.file("code.s"), "\t.set mips16\n\t.globl f\n\t.type f,@function\n\t.ent f\nf:\n"
                                "\t.insn\n\t.incbin \"code.bin\"\n\t.end f\n");
  const RunResult assembled =
      runProgram({findOnPath(kAssembler), "-EL", "-mips32r2", "-mips16", "-o", "code.o", "code.s"},
                 dir.path());
  EXPECT_EQ(assembled.status, 0) << assembled.err;
}

// objdump's arguments for `set`, zeros left out in blocks as without -z.
std::vector<std::string> objdumpArguments(InstructionSet set, uint32_t base) {
  const std::string objdump = findOnPath(kObjdump);
  const std::string vma = vmaOption(base);
  switch (set) {
  case InstructionSet::kMips16e: return {objdump, "-d", vma, "code.o"};
  case InstructionSet::kMicroMips:
    return {objdump,         "-D", "-b",      "binary", "-EL", "-m", "mips:micromips", "-M",
            kMicroMipsNames, vma,  "code.bin"};
  case InstructionSet::kMips32: break;
  }
  return {objdump,        "-D", "-b",         "binary", "-EL",     "-m",
          "mips:isa32r2", "-M", kMips32Names, vma,      "code.bin"};
}

uint16_t halfwordAt(const std::string& bytes, size_t offset) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) |
                               static_cast<uint8_t>(bytes[offset + 1]) << 8);
}

} // namespace

std::string missingOracleTool(InstructionSet set) {
  if (findOnPath(kObjdump).empty()) return kObjdump;
  if (set == InstructionSet::kMips16e && findOnPath(kAssembler).empty()) return kAssembler;
  return "";
}

ObjdumpListing parseObjdumpListing(const std::string& text, InstructionSet set) {
  ObjdumpListing listing;
  std::istringstream lines(text);
  for (std::string row; std::getline(lines, row);) {
    ObjdumpLine line;
    if (parseLine(row, set == InstructionSet::kMips32, &line)) listing[line.address] = line;
  }
  return listing;
}

ObjdumpListing objdumpOf(InstructionSet set, uint32_t base, const std::string& bytes,
                         ObjdumpZeros zeros) {
  TempDir dir;
  writeFile(dir.file("code.bin"), bytes);
  if (set == InstructionSet::kMips16e) assembleMips16(dir);
  std::vector<std::string> argv = objdumpArguments(set, base);
  if (zeros == ObjdumpZeros::kListed) argv.insert(argv.begin() + 2, "-z");
  const RunResult objdump = runProgram(argv, dir.path());
  EXPECT_EQ(objdump.status, 0) << objdump.err;
  ObjdumpListing listing = parseObjdumpListing(objdump.out, set);
  // The assembler pads its section to a word: what lies behind the bytes is none of them.
  for (auto line = listing.begin(); line != listing.end();)
    line = line->first - base < bytes.size() ? std::next(line) : listing.erase(line);
  return listing;
}

ObjdumpListing objdumpOfElf(const std::string& elf, InstructionSet set) {
  std::vector<std::string> argv = {findOnPath(kObjdump), "-d"};
  if (set == InstructionSet::kMicroMips) argv.insert(argv.end(), {"-M", kMicroMipsNames});
  argv.push_back(elf);
  const RunResult objdump = runProgram(argv);
  EXPECT_EQ(objdump.status, 0) << objdump.err;
  return parseObjdumpListing(objdump.out, set);
}

// The one place where the tests ask kestrin's decoders what the bytes are.
std::vector<KestrinLine> kestrinLines(InstructionSet set, uint32_t base, const std::string& bytes) {
  std::vector<KestrinLine> lines;
  const size_t halves = bytes.size() / 2;
  for (size_t i = 0; i < halves;) {
    const bool hasSecond = i + 1 < halves;
    const uint16_t second = hasSecond ? halfwordAt(bytes, 2 * i + 2) : uint16_t{0};
    const CodeHalves code{halfwordAt(bytes, 2 * i), second, hasSecond};
    const uint32_t address = base + static_cast<uint32_t>(2 * i);
    const Instruction instruction = decodeInstruction(set, address, code);
    if (instruction.length == 0) break;
    char text[kInstructionSize];
    const char* end = formatInstructionText(text, set, address, instruction);
    lines.push_back({address, instruction, std::string(text, static_cast<size_t>(end - text))});
    i += instruction.length / 2;
  }
  return lines;
}

std::string bytesOfHalfwords(const std::vector<uint16_t>& halfwords) {
  std::string bytes;
  for (uint16_t half : halfwords) {
    bytes.push_back(static_cast<char>(half & 0xFF));
    bytes.push_back(static_cast<char>(half >> 8));
  }
  return bytes;
}

std::string bytesOfWords(const std::vector<uint32_t>& words) {
  std::string bytes;
  for (uint32_t word : words)
    for (int shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<char>(word >> shift));
  return bytes;
}

void OracleOutcome::add(const OracleOutcome& other, const std::string& prefix) {
  compared += other.compared;
  agreed += other.agreed;
  sameInstruction += other.sameInstruction;
  for (const auto& [reason, count] : other.accepted)
    accepted[reason] += count;
  for (const std::string& difference : other.unexpected)
    unexpected.push_back(prefix + difference);
}

std::string whereOf(uint32_t address, uint32_t code, unsigned length) {
  char text[48];
  snprintf(text, sizeof text, "0x%08X 0x%0*X: ", address, static_cast<int>(length * 2), code);
  return text;
}

void printOutcome(const std::string& what, const OracleOutcome& outcome, size_t shown) {
  printf("%s: of %zu compared, %zu agree with objdump", what.c_str(), outcome.compared,
         outcome.agreed);
  if (outcome.sameInstruction != 0)
    printf(" (%zu in their mnemonic and target)", outcome.sameInstruction);
  for (const auto& [reason, count] : outcome.accepted)
    printf("; %zu %s", count, reason.c_str());
  printf("; %zu differ unexpectedly\n", outcome.unexpected.size());
  for (size_t i = 0; i < outcome.unexpected.size() && i < shown; ++i)
    printf("  %s\n", outcome.unexpected[i].c_str());
}

void expectAgreement(const std::string& what, const OracleOutcome& outcome) {
  printOutcome(what, outcome, 0);
  for (size_t i = 0; i < outcome.unexpected.size() && i < 400; ++i)
    ADD_FAILURE() << what << ": " << outcome.unexpected[i];
  EXPECT_TRUE(outcome.unexpected.empty()) << outcome.unexpected.size() << " unexpected differences";
}
