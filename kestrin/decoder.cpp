#include "decoder.h"

#include <cstdarg>

namespace {

// How the operands of an opcode-0 word are written.
enum class RForm {
  kShift,          // rd, rt, shamt
  kShiftVariable,  // rd, rt, rs
  kThreeRegisters, // rd, rs, rt
  kSource,         // rs
  kDestination,    // rd
  kMultiply,       // rs, rt
  kTrap,           // rs, rt, code
  kMnemonic,       // no operands
};

// How the operands of any other word are written.
enum class IjForm {
  kRegimm,      // the branch is chosen by rt
  kJump,        // target
  kBranchTwo,   // rs, rt, target
  kBranchOne,   // rs, target
  kArithmetic,  // rt, rs, immediate both unsigned and signed
  kLogical,     // rt, rs, immediate unsigned
  kUpper,       // rt, immediate unsigned
  kCoprocessor, // chosen by funct and rs
  kSpecial2,    // chosen by funct
  kSpecial3,    // chosen by funct and shamt
  kMemory,      // rt, offset(rs)
  kMnemonic,    // no operands
};

struct RtypeRow {
  const char* mnemonic;
  RForm form;
};

struct IjtypeRow {
  const char* mnemonic;
  IjForm form;
};

constexpr const char* reg[32] = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", // 0-7
    "t0",   "t1", "t2", "t3", "t4", "t5", "t6", "t7", // 8-15
    "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7", // 16-23
    "t8",   "t9", "k0", "k1", "gp", "sp", "fp", "ra", // 24-31
};

// Indexed by funct. sllv (4) is decoded like srlv and srav, since real programs use it; MOVCI
// (1) belongs to the floating-point unit, which a PIC32MX lacks.
constexpr RtypeRow rtype[64] = {
    {"sll", RForm::kShift},           // 0
    {"???", RForm::kMnemonic},        // 1
    {"srl", RForm::kShift},           // 2
    {"sra", RForm::kShift},           // 3
    {"sllv", RForm::kShiftVariable},  // 4
    {"???", RForm::kMnemonic},        // 5
    {"srlv", RForm::kShiftVariable},  // 6
    {"srav", RForm::kShiftVariable},  // 7
    {"jr", RForm::kSource},           // 8
    {"jalr", RForm::kSource},         // 9
    {"movz", RForm::kThreeRegisters}, // 10
    {"movn", RForm::kThreeRegisters}, // 11
    {"syscall", RForm::kMnemonic},    // 12
    {"break", RForm::kMnemonic},      // 13
    {"???", RForm::kMnemonic},        // 14
    {"???", RForm::kMnemonic},        // 15
    {"mfhi", RForm::kDestination},    // 16
    {"mthi", RForm::kSource},         // 17
    {"mflo", RForm::kDestination},    // 18
    {"mtlo", RForm::kSource},         // 19
    {"???", RForm::kMnemonic},        // 20
    {"???", RForm::kMnemonic},        // 21
    {"???", RForm::kMnemonic},        // 22
    {"???", RForm::kMnemonic},        // 23
    {"mult", RForm::kMultiply},       // 24
    {"multu", RForm::kMultiply},      // 25
    {"div", RForm::kMultiply},        // 26
    {"divu", RForm::kMultiply},       // 27
    {"???", RForm::kMnemonic},        // 28
    {"???", RForm::kMnemonic},        // 29
    {"???", RForm::kMnemonic},        // 30
    {"???", RForm::kMnemonic},        // 31
    {"add", RForm::kThreeRegisters},  // 32
    {"addu", RForm::kThreeRegisters}, // 33
    {"sub", RForm::kThreeRegisters},  // 34
    {"subu", RForm::kThreeRegisters}, // 35
    {"and", RForm::kThreeRegisters},  // 36
    {"or", RForm::kThreeRegisters},   // 37
    {"xor", RForm::kThreeRegisters},  // 38
    {"nor", RForm::kThreeRegisters},  // 39
    {"???", RForm::kMnemonic},        // 40
    {"???", RForm::kMnemonic},        // 41
    {"slt", RForm::kThreeRegisters},  // 42
    {"sltu", RForm::kThreeRegisters}, // 43
    {"???", RForm::kMnemonic},        // 44
    {"???", RForm::kMnemonic},        // 45
    {"???", RForm::kMnemonic},        // 46
    {"???", RForm::kMnemonic},        // 47
    {"tge", RForm::kTrap},            // 48
    {"tgeu", RForm::kTrap},           // 49
    {"tlt", RForm::kTrap},            // 50
    {"tltu", RForm::kTrap},           // 51
    {"teq", RForm::kTrap},            // 52
    {"???", RForm::kMnemonic},        // 53
    {"tne", RForm::kTrap},            // 54
    {"???", RForm::kMnemonic},        // 55
    {"???", RForm::kMnemonic},        // 56
    {"???", RForm::kMnemonic},        // 57
    {"???", RForm::kMnemonic},        // 58
    {"???", RForm::kMnemonic},        // 59
    {"???", RForm::kMnemonic},        // 60
    {"???", RForm::kMnemonic},        // 61
    {"???", RForm::kMnemonic},        // 62
    {"???", RForm::kMnemonic},        // 63
};

// Indexed by opcode; 0 goes to rtype. The "---" rows are formatted by rules of their own.
constexpr IjtypeRow ijtypes[64] = {
    {"???", IjForm::kMnemonic},     // 0
    {"---", IjForm::kRegimm},       // 1
    {"j", IjForm::kJump},           // 2
    {"jal", IjForm::kJump},         // 3
    {"beq", IjForm::kBranchTwo},    // 4
    {"bne", IjForm::kBranchTwo},    // 5
    {"blez", IjForm::kBranchOne},   // 6
    {"bgtz", IjForm::kBranchOne},   // 7
    {"addi", IjForm::kArithmetic},  // 8
    {"addiu", IjForm::kArithmetic}, // 9
    {"slti", IjForm::kArithmetic},  // 10
    {"sltiu", IjForm::kArithmetic}, // 11
    {"andi", IjForm::kLogical},     // 12
    {"ori", IjForm::kLogical},      // 13
    {"xori", IjForm::kLogical},     // 14
    {"lui", IjForm::kUpper},        // 15
    {"---", IjForm::kCoprocessor},  // 16
    {"---", IjForm::kCoprocessor},  // 17
    {"---", IjForm::kCoprocessor},  // 18
    {"---", IjForm::kCoprocessor},  // 19
    {"beql", IjForm::kBranchTwo},   // 20
    {"bnel", IjForm::kBranchTwo},   // 21
    {"blezl", IjForm::kBranchOne},  // 22
    {"bgtzl", IjForm::kBranchOne},  // 23
    {"???", IjForm::kMnemonic},     // 24
    {"???", IjForm::kMnemonic},     // 25
    {"???", IjForm::kMnemonic},     // 26
    {"???", IjForm::kMnemonic},     // 27
    {"???", IjForm::kSpecial2},     // 28
    {"???", IjForm::kMnemonic},     // 29
    {"???", IjForm::kMnemonic},     // 30
    {"???", IjForm::kSpecial3},     // 31
    {"lb", IjForm::kMemory},        // 32
    {"lh", IjForm::kMemory},        // 33
    {"lwl", IjForm::kMemory},       // 34
    {"lw", IjForm::kMemory},        // 35
    {"lbu", IjForm::kMemory},       // 36
    {"lhu", IjForm::kMemory},       // 37
    {"lwr", IjForm::kMemory},       // 38
    {"???", IjForm::kMnemonic},     // 39
    {"sb", IjForm::kMemory},        // 40
    {"sh", IjForm::kMemory},        // 41
    {"swl", IjForm::kMemory},       // 42
    {"sw", IjForm::kMemory},        // 43
    {"???", IjForm::kMnemonic},     // 44
    {"???", IjForm::kMnemonic},     // 45
    {"swr", IjForm::kMemory},       // 46
    {"???", IjForm::kMnemonic},     // 47
    {"lwc0", IjForm::kMemory},      // 48
    {"lwc1", IjForm::kMemory},      // 49
    {"lwc2", IjForm::kMemory},      // 50
    {"lwc3", IjForm::kMemory},      // 51
    {"???", IjForm::kMnemonic},     // 52
    {"???", IjForm::kMnemonic},     // 53
    {"???", IjForm::kMnemonic},     // 54
    {"???", IjForm::kMnemonic},     // 55
    {"swc0", IjForm::kMemory},      // 56
    {"swc1", IjForm::kMemory},      // 57
    {"swc2", IjForm::kMemory},      // 58
    {"swc3", IjForm::kMemory},      // 59
    {"???", IjForm::kMnemonic},     // 60
    {"???", IjForm::kMnemonic},     // 61
    {"???", IjForm::kMnemonic},     // 62
    {"???", IjForm::kMnemonic},     // 63
};

constexpr uint32_t kEret = 24;      // coprocessor funct
constexpr uint32_t kMfmc0Rd = 12;   // the Status register, which di and ei change
constexpr uint32_t kEiFunct = 32;   // sc bit set
constexpr uint32_t kDiFunct = 0;    // sc bit clear
constexpr uint32_t kBshfl = 32;     // SPECIAL3 funct of seb, seh and wsbh
constexpr int kDecimalOffset = 9;   // load and store offsets up to this magnitude
constexpr uint32_t kSelMask = 0x7;  // mfc/mtc register select in funct
constexpr uint32_t kBranchTrue = 1; // bit 0 of rt in bc<z>t/bc<z>f

// The one place where instruction texts are written, bounded by the buffer.
[[gnu::format(printf, 2, 3)]] void writeText(char* text, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(text, kInstructionSize, format, arguments);
  va_end(arguments);
}

int signedImmediate(const MipsFields* f) {
  return static_cast<int16_t>(f->immediate);
}

// The forms whose last operand is a branch or jump target with its label.
bool leadsToTarget(IjForm form) {
  return form == IjForm::kRegimm || form == IjForm::kJump || form == IjForm::kBranchTwo ||
         form == IjForm::kBranchOne;
}

// rt: 000001 sssss ttttt iiiiiiiiiiiiiiii
void formatRegimm(char* text, const MipsFields* f, uint32_t target, const char* label) {
  const char* mnemonic = nullptr;
  switch (f->rt) {
  case 0: mnemonic = "bltz"; break;
  case 1: mnemonic = "bgez"; break;
  case 16: mnemonic = "bltzal"; break;
  case 17: mnemonic = "bgezal"; break;
  default: writeText(text, "???"); return;
  }
  writeText(text, "%s\t$%s,0x%08X %s", mnemonic, reg[f->rs], target, label);
}

// mfc/mtc: 0100zz 0x100 ttttt ddddd 00000000sss
void formatMoveCoprocessor(char* text, const char* stem, uint32_t z, const MipsFields* f) {
  const uint32_t sel = f->funct & kSelMask;
  if (sel == 0)
    writeText(text, "%s%u\t$%s,$%u", stem, z, reg[f->rt], f->rd);
  else
    writeText(text, "%s%u\t$%s,$%u,%u", stem, z, reg[f->rt], f->rd, sel);
}

// di/ei: 0100zz 01011 ttttt 01100 00000 s00000
void formatInterruptControl(char* text, const MipsFields* f) {
  const char* mnemonic = nullptr;
  if (f->rd == kMfmc0Rd && f->funct == kEiFunct) mnemonic = "ei";
  if (f->rd == kMfmc0Rd && f->funct == kDiFunct) mnemonic = "di";
  if (mnemonic == nullptr)
    writeText(text, "???");
  else if (f->rt == 0)
    writeText(text, "%s", mnemonic);
  else
    writeText(text, "%s\t$%s", mnemonic, reg[f->rt]);
}

// 0100zz sssss ttttt ddddd 00000 ffffff, z the coprocessor number
void formatCoprocessor(char* text, const MipsFields* f) {
  const uint32_t z = f->opcode & 0x3;
  if (f->funct == kEret) {
    writeText(text, "eret");
    return;
  }
  switch (f->rs) {
  case 0: formatMoveCoprocessor(text, "mfc", z, f); break;
  case 2: writeText(text, "cfc%u\t$%u,$%u", z, f->rt, f->rd); break;
  case 4: formatMoveCoprocessor(text, "mtc", z, f); break;
  case 6: writeText(text, "ctc%u\t$%u,$%u", z, f->rt, f->rd); break;
  case 8: writeText(text, (f->rt & kBranchTrue) != 0 ? "bc%ut" : "bc%uf", z); break;
  case 10: writeText(text, "rdpgpr\t$%s,$%s", reg[f->rd], reg[f->rt]); break;
  case 11: formatInterruptControl(text, f); break;
  case 14: writeText(text, "wrpgpr\t$%s,$%s", reg[f->rd], reg[f->rt]); break;
  case 16:
  case 17: writeText(text, "cop%u", z); break;
  default: writeText(text, "???"); break;
  }
}

// 011100 sssss ttttt ddddd 00000 ffffff
void formatSpecial2(char* text, const MipsFields* f) {
  switch (f->funct) {
  case 0: writeText(text, "madd\t$%s,$%s", reg[f->rs], reg[f->rt]); break;
  case 1: writeText(text, "maddu\t$%s,$%s", reg[f->rs], reg[f->rt]); break;
  case 2: writeText(text, "mul\t$%s,$%s,$%s", reg[f->rd], reg[f->rs], reg[f->rt]); break;
  case 4: writeText(text, "msub\t$%s,$%s", reg[f->rs], reg[f->rt]); break;
  case 5: writeText(text, "msubu\t$%s,$%s", reg[f->rs], reg[f->rt]); break;
  case 32: writeText(text, "clz\t$%s,$%s", reg[f->rd], reg[f->rs]); break;
  case 33: writeText(text, "clo\t$%s,$%s", reg[f->rd], reg[f->rs]); break;
  default: writeText(text, "???"); break;
  }
}

// seb, seh, wsbh: 011111 00000 ttttt ddddd xxxxx 100000
void formatByteShuffle(char* text, const MipsFields* f) {
  switch (f->shamt) {
  case 16: writeText(text, "seb\t$%s,$%s", reg[f->rd], reg[f->rt]); break;
  case 24: writeText(text, "seh\t$%s,$%s", reg[f->rd], reg[f->rt]); break;
  case 2: writeText(text, "wsbh\t$%s,$%s", reg[f->rd], reg[f->rt]); break;
  default: writeText(text, "???"); break;
  }
}

// ext: 011111 sssss ttttt (size-1) pos 000000; ins: 011111 sssss ttttt msb pos 000100
void formatSpecial3(char* text, const MipsFields* f) {
  const int position = static_cast<int>(f->shamt);
  switch (f->funct) {
  case 0:
    writeText(text, "ext\t$%s,$%s,%d,%d", reg[f->rt], reg[f->rs], position,
              static_cast<int>(f->rd) + 1);
    break;
  case 4:
    writeText(text, "ins\t$%s,$%s,%d,%d", reg[f->rt], reg[f->rs], position,
              static_cast<int>(f->rd) - position + 1);
    break;
  case kBshfl: formatByteShuffle(text, f); break;
  default: writeText(text, "???"); break;
  }
}

// oooooo bbbbb ttttt iiiiiiiiiiiiiiii: rt, offset(base); small offsets read best in decimal
void formatMemory(char* text, const char* mnemonic, const MipsFields* f) {
  const int offset = signedImmediate(f);
  if (offset >= -kDecimalOffset && offset <= kDecimalOffset)
    writeText(text, "%s\t$%s,%d($%s)", mnemonic, reg[f->rt], offset, reg[f->rs]);
  else if (offset > 0)
    writeText(text, "%s\t$%s,0x%X($%s)", mnemonic, reg[f->rt], offset, reg[f->rs]);
  else
    writeText(text, "%s\t$%s,-0x%X($%s)", mnemonic, reg[f->rt], -offset, reg[f->rs]);
}

} // namespace

// oooooo sssss ttttt ddddd hhhhh ffffff
//                  iiiiiiiiiiiiiiii
//        jjjjjjjjjjjjjjjjjjjjjjjjjj
void splitMIPSCode(uint32_t word, MipsFields* fields) {
  fields->opcode = word >> 26;
  fields->rs = (word >> 21) & 0x1F;
  fields->rt = (word >> 16) & 0x1F;
  fields->rd = (word >> 11) & 0x1F;
  fields->shamt = (word >> 6) & 0x1F;
  fields->funct = word & 0x3F;
  fields->immediate = static_cast<uint16_t>(word & 0xFFFF);
  fields->target = word & 0x03FFFFFF;
}

uint32_t branchTarget(uint32_t address, uint16_t immediate) {
  const uint32_t offset = static_cast<uint32_t>(static_cast<int16_t>(immediate)) << 2;
  return address + 4 + offset;
}

// The jump stays in the 256 MB region of the word after it (its delay slot).
uint32_t jumpTarget(uint32_t address, uint32_t target) {
  return ((address + 4) & 0xF0000000) + (target << 2);
}

void processRtype(char* text, const MipsFields* f) {
  const RtypeRow& row = rtype[f->funct];
  // Shifts of register zero into itself do nothing whatever the amount (ssnop and ehb too).
  if (f->funct == 0 && f->rs == 0 && f->rt == 0 && f->rd == 0) {
    writeText(text, "nop");
    return;
  }
  switch (row.form) {
  case RForm::kShift:
    writeText(text, "%s \t$%s,$%s,%d", row.mnemonic, reg[f->rd], reg[f->rt],
              static_cast<int>(f->shamt));
    break;
  case RForm::kShiftVariable:
    writeText(text, "%s \t$%s,$%s,$%s", row.mnemonic, reg[f->rd], reg[f->rt], reg[f->rs]);
    break;
  case RForm::kThreeRegisters:
    writeText(text, "%s \t$%s,$%s,$%s", row.mnemonic, reg[f->rd], reg[f->rs], reg[f->rt]);
    break;
  case RForm::kSource: writeText(text, "%s\t$%s", row.mnemonic, reg[f->rs]); break;
  case RForm::kDestination: writeText(text, "%s\t$%s", row.mnemonic, reg[f->rd]); break;
  case RForm::kMultiply:
    writeText(text, "%s\t$%s,$%s", row.mnemonic, reg[f->rs], reg[f->rt]);
    break;
  case RForm::kTrap:
    writeText(text, "%s\t$%s,$%s, %X", row.mnemonic, reg[f->rs], reg[f->rt], f->rd * 32 + f->shamt);
    break;
  case RForm::kMnemonic: writeText(text, "%s", row.mnemonic); break;
  }
}

void processIJtypes(char* text, const MipsFields* f, uint32_t address, const AddressTable* table) {
  const IjtypeRow& row = ijtypes[f->opcode];
  char label[kLabelSize] = "";
  uint32_t target = 0;
  if (leadsToTarget(row.form)) {
    target = row.form == IjForm::kJump ? jumpTarget(address, f->target)
                                       : branchTarget(address, f->immediate);
    getLabel(table, target, label);
  }

  switch (row.form) {
  case IjForm::kRegimm: formatRegimm(text, f, target, label); break;
  case IjForm::kJump: writeText(text, "%s\t0x%08X %s", row.mnemonic, target, label); break;
  case IjForm::kBranchTwo:
    writeText(text, "%s\t$%s,$%s,0x%08X %s", row.mnemonic, reg[f->rs], reg[f->rt], target, label);
    break;
  case IjForm::kBranchOne:
    writeText(text, "%s\t$%s,0x%08X %s", row.mnemonic, reg[f->rs], target, label);
    break;
  case IjForm::kArithmetic:
    writeText(text, "%s\t$%s,$%s,0x%04X (%d)", row.mnemonic, reg[f->rt], reg[f->rs], f->immediate,
              signedImmediate(f));
    break;
  case IjForm::kLogical:
    writeText(text, "%s\t$%s,$%s,0x%04X", row.mnemonic, reg[f->rt], reg[f->rs], f->immediate);
    break;
  case IjForm::kUpper:
    writeText(text, "%s\t$%s,0x%04X", row.mnemonic, reg[f->rt], f->immediate);
    break;
  case IjForm::kCoprocessor: formatCoprocessor(text, f); break;
  case IjForm::kSpecial2: formatSpecial2(text, f); break;
  case IjForm::kSpecial3: formatSpecial3(text, f); break;
  case IjForm::kMemory: formatMemory(text, row.mnemonic, f); break;
  case IjForm::kMnemonic: writeText(text, "%s", row.mnemonic); break;
  }
}

void printInstruction(FILE* out, uint32_t address, uint32_t word, const AddressTable* table) {
  static MipsFields fields;
  char text[kInstructionSize];
  char label[kLabelSize];
  splitMIPSCode(word, &fields);
  if (fields.opcode == 0)
    processRtype(text, &fields);
  else
    processIJtypes(text, &fields, address, table);
  getLabel(table, address, label);
  fprintf(out, "0x%08X%s\t0x%08X\t%s\n", address, label, word, text);
}

// Bytes in the order they stand in the file; only printable ASCII (and DEL) as itself.
void printData(FILE* out, uint32_t address, uint32_t word) {
  char shown[5];
  for (int i = 0; i < 4; ++i) {
    const unsigned byte = (word >> (8 * i)) & 0xFF;
    shown[i] = byte >= 0x20 && byte <= 0x7F ? static_cast<char>(byte) : '.';
  }
  shown[4] = '\0';
  fprintf(out, "0x%08X\t0x%08X\t%s\n", address, word, shown);
}
