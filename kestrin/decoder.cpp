#include "decoder.h"

#include "textwriters.h"

namespace {

// How the operands of an opcode-0 word are written.
enum class RForm {
  kShift,           // rd, rt, shamt
  kShiftVariable,   // rd, rt, rs
  kThreeRegisters,  // rd, rs, rt
  kSource,          // rs
  kFromAccumulator, // rd, and the DSP accumulator in rs when it is not 0
  kToAccumulator,   // rs, and the DSP accumulator in rd when it is not 0
  kAccumulate,      // the DSP accumulator in rd when it is not 0, rs, rt
  kDivide,          // rs, rt
  kTrap,            // rs, rt, code
  kMnemonic,        // no operands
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

// Indexed by funct. sllv (4) is decoded like srlv and srav, since real programs use it; MOVCI
// (1) belongs to the floating-point unit, which a PIC32MX lacks.
constexpr RtypeRow rtype[64] = {
    {"sll", RForm::kShift},            // 0
    {"???", RForm::kMnemonic},         // 1
    {"srl", RForm::kShift},            // 2
    {"sra", RForm::kShift},            // 3
    {"sllv", RForm::kShiftVariable},   // 4
    {"???", RForm::kMnemonic},         // 5
    {"srlv", RForm::kShiftVariable},   // 6
    {"srav", RForm::kShiftVariable},   // 7
    {"jr", RForm::kSource},            // 8
    {"jalr", RForm::kSource},          // 9
    {"movz", RForm::kThreeRegisters},  // 10
    {"movn", RForm::kThreeRegisters},  // 11
    {"syscall", RForm::kMnemonic},     // 12
    {"break", RForm::kMnemonic},       // 13
    {"???", RForm::kMnemonic},         // 14
    {"???", RForm::kMnemonic},         // 15
    {"mfhi", RForm::kFromAccumulator}, // 16
    {"mthi", RForm::kToAccumulator},   // 17
    {"mflo", RForm::kFromAccumulator}, // 18
    {"mtlo", RForm::kToAccumulator},   // 19
    {"???", RForm::kMnemonic},         // 20
    {"???", RForm::kMnemonic},         // 21
    {"???", RForm::kMnemonic},         // 22
    {"???", RForm::kMnemonic},         // 23
    {"mult", RForm::kAccumulate},      // 24
    {"multu", RForm::kAccumulate},     // 25
    {"div", RForm::kDivide},           // 26
    {"divu", RForm::kDivide},          // 27
    {"???", RForm::kMnemonic},         // 28
    {"???", RForm::kMnemonic},         // 29
    {"???", RForm::kMnemonic},         // 30
    {"???", RForm::kMnemonic},         // 31
    {"add", RForm::kThreeRegisters},   // 32
    {"addu", RForm::kThreeRegisters},  // 33
    {"sub", RForm::kThreeRegisters},   // 34
    {"subu", RForm::kThreeRegisters},  // 35
    {"and", RForm::kThreeRegisters},   // 36
    {"or", RForm::kThreeRegisters},    // 37
    {"xor", RForm::kThreeRegisters},   // 38
    {"nor", RForm::kThreeRegisters},   // 39
    {"???", RForm::kMnemonic},         // 40
    {"???", RForm::kMnemonic},         // 41
    {"slt", RForm::kThreeRegisters},   // 42
    {"sltu", RForm::kThreeRegisters},  // 43
    {"???", RForm::kMnemonic},         // 44
    {"???", RForm::kMnemonic},         // 45
    {"???", RForm::kMnemonic},         // 46
    {"???", RForm::kMnemonic},         // 47
    {"tge", RForm::kTrap},             // 48
    {"tgeu", RForm::kTrap},            // 49
    {"tlt", RForm::kTrap},             // 50
    {"tltu", RForm::kTrap},            // 51
    {"teq", RForm::kTrap},             // 52
    {"???", RForm::kMnemonic},         // 53
    {"tne", RForm::kTrap},             // 54
    {"???", RForm::kMnemonic},         // 55
    {"???", RForm::kMnemonic},         // 56
    {"???", RForm::kMnemonic},         // 57
    {"???", RForm::kMnemonic},         // 58
    {"???", RForm::kMnemonic},         // 59
    {"???", RForm::kMnemonic},         // 60
    {"???", RForm::kMnemonic},         // 61
    {"???", RForm::kMnemonic},         // 62
    {"???", RForm::kMnemonic},         // 63
};

// Indexed by opcode; 0 goes to rtype. The "---" rows are formatted by rules of their own. jalx
// (29) is how MIPS32 code calls MIPS16e or microMIPS code, which every PIC32 core runs; ldc1 and
// sdc1 (53, 61) are the doubles of a PIC32MZ EF's floating-point unit.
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
    {"jalx", IjForm::kJump},        // 29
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
    {"ldc1", IjForm::kMemory},      // 53
    {"???", IjForm::kMnemonic},     // 54
    {"???", IjForm::kMnemonic},     // 55
    {"swc0", IjForm::kMemory},      // 56
    {"swc1", IjForm::kMemory},      // 57
    {"swc2", IjForm::kMemory},      // 58
    {"swc3", IjForm::kMemory},      // 59
    {"???", IjForm::kMnemonic},     // 60
    {"sdc1", IjForm::kMemory},      // 61
    {"???", IjForm::kMnemonic},     // 62
    {"???", IjForm::kMnemonic},     // 63
};

constexpr uint32_t kEret = 24;       // coprocessor funct
constexpr uint32_t kMfmc0Rd = 12;    // the Status register, which di and ei change
constexpr uint32_t kEiFunct = 32;    // sc bit set
constexpr uint32_t kDiFunct = 0;     // sc bit clear
constexpr uint32_t kBshfl = 32;      // SPECIAL3 funct of seb, seh and wsbh
constexpr int kDecimalOffset = 9;    // load and store offsets up to this magnitude
constexpr uint32_t kSelMask = 0x7;   // mfc/mtc register select in funct
constexpr uint32_t kBranchTrue = 1;  // bit 0 of rt in bc<z>t/bc<z>f
constexpr uint32_t kAccumulator = 3; // the DSP accumulator in the low bits of rs or rd

// The separator between a mnemonic and the operands of its form.
constexpr const char* separatorOf(RForm form) {
  switch (form) {
  case RForm::kShift:
  case RForm::kShiftVariable:
  case RForm::kThreeRegisters: return " \t";
  case RForm::kMnemonic: return "";
  default: return "\t";
  }
}

constexpr const char* separatorOf(IjForm form) {
  switch (form) {
  case IjForm::kJump:
  case IjForm::kBranchTwo:
  case IjForm::kBranchOne:
  case IjForm::kArithmetic:
  case IjForm::kLogical:
  case IjForm::kUpper:
  case IjForm::kMemory: return "\t";
  default: return ""; // the mnemonic alone, or a group that writes its own
  }
}

// Each row's mnemonic and separator as one block, so that a line takes them in one move.
struct MnemonicTexts {
  BlockText text[64];
};

template <typename Row> constexpr MnemonicTexts mnemonicTexts(const Row (&rows)[64]) {
  MnemonicTexts texts{};
  for (int i = 0; i < 64; ++i)
    texts.text[i] = blockText(rows[i].mnemonic, separatorOf(rows[i].form));
  return texts;
}

constexpr MnemonicTexts rtypeTexts = mnemonicTexts(rtype);
constexpr MnemonicTexts ijtypeTexts = mnemonicTexts(ijtypes);

// A branch or jump target; the line's writer puts its label behind it.
char* putTarget(char* p, const Instruction& instruction) {
  return putWord(p, instruction.target);
}

// ",$ac1" to ",$ac3" behind the operands; accumulator 0, the one every core has, stays unnamed.
char* putAccumulatorAfter(char* p, uint32_t field) {
  const uint32_t accumulator = field & kAccumulator;
  return accumulator == 0 ? p : putUnsigned(putLiteral(p, ",$ac"), accumulator);
}

// "$ac1," to "$ac3," before the operands of a multiply into an accumulator.
char* putAccumulatorBefore(char* p, uint32_t field) {
  const uint32_t accumulator = field & kAccumulator;
  return accumulator == 0 ? p : putChar(putUnsigned(putLiteral(p, "$ac"), accumulator), ',');
}

// madd, maddu, msub, msubu: [accumulator,] rs, rt
char* formatAccumulate(char* p, const char* mnemonic, const MipsFields* f) {
  return putRegisterPair(putAccumulatorBefore(put(p, mnemonic), f->rd), f->rs, f->rt);
}

int signedImmediate(const MipsFields* f) {
  return static_cast<int16_t>(f->immediate);
}

// rt: 000001 sssss ttttt iiiiiiiiiiiiiiii
char* formatRegimm(char* p, const MipsFields* f, const Instruction& instruction) {
  switch (f->rt) {
  case 0: p = putLiteral(p, "bltz\t"); break;
  case 1: p = putLiteral(p, "bgez\t"); break;
  case 16: p = putLiteral(p, "bltzal\t"); break;
  case 17: p = putLiteral(p, "bgezal\t"); break;
  default: return putLiteral(p, "???");
  }
  return putTarget(putChar(putRegister(p, f->rs), ','), instruction);
}

// mfc/mtc: 0100zz 0x100 ttttt ddddd 00000000sss
char* formatMoveCoprocessor(char* p, const char* stem, uint32_t z, const MipsFields* f) {
  const uint32_t sel = f->funct & kSelMask;
  p = putChar(putUnsigned(put(p, stem), z), '\t');
  p = putUnsigned(putLiteral(putRegister(p, f->rt), ",$"), f->rd);
  if (sel != 0) p = putUnsigned(putChar(p, ','), sel);
  return p;
}

// cfc/ctc: both registers by number
char* formatControlCoprocessor(char* p, const char* stem, uint32_t z, const MipsFields* f) {
  p = putLiteral(putUnsigned(put(p, stem), z), "\t$");
  return putUnsigned(putLiteral(putUnsigned(p, f->rt), ",$"), f->rd);
}

// di/ei: 0100zz 01011 ttttt 01100 00000 s00000
char* formatInterruptControl(char* p, const MipsFields* f) {
  if (f->rd != kMfmc0Rd || (f->funct != kEiFunct && f->funct != kDiFunct))
    return putLiteral(p, "???");
  p = f->funct == kEiFunct ? putLiteral(p, "ei") : putLiteral(p, "di");
  if (f->rt == 0) return p;
  return putRegister(putChar(p, '\t'), f->rt);
}

// 0100zz sssss ttttt ddddd 00000 ffffff, z the coprocessor number
char* formatCoprocessor(char* p, const MipsFields* f) {
  const uint32_t z = f->opcode & 0x3;
  if (f->funct == kEret) return putLiteral(p, "eret");
  switch (f->rs) {
  case 0: return formatMoveCoprocessor(p, "mfc", z, f);
  case 2: return formatControlCoprocessor(p, "cfc", z, f);
  case 4: return formatMoveCoprocessor(p, "mtc", z, f);
  case 6: return formatControlCoprocessor(p, "ctc", z, f);
  case 8:
    return putChar(putUnsigned(putLiteral(p, "bc"), z), (f->rt & kBranchTrue) != 0 ? 't' : 'f');
  case 10: return putRegisterPair(putLiteral(p, "rdpgpr\t"), f->rd, f->rt);
  case 11: return formatInterruptControl(p, f);
  case 14: return putRegisterPair(putLiteral(p, "wrpgpr\t"), f->rd, f->rt);
  case 16:
  case 17: return putUnsigned(putLiteral(p, "cop"), z);
  default: return putLiteral(p, "???");
  }
}

// 011100 sssss ttttt ddddd 00000 ffffff
char* formatSpecial2(char* p, const MipsFields* f) {
  switch (f->funct) {
  case 0: return formatAccumulate(p, "madd\t", f);
  case 1: return formatAccumulate(p, "maddu\t", f);
  case 2: return putRegisterTriple(putLiteral(p, "mul\t"), f->rd, f->rs, f->rt);
  case 4: return formatAccumulate(p, "msub\t", f);
  case 5: return formatAccumulate(p, "msubu\t", f);
  case 32: return putRegisterPair(putLiteral(p, "clz\t"), f->rd, f->rs);
  case 33: return putRegisterPair(putLiteral(p, "clo\t"), f->rd, f->rs);
  default: return putLiteral(p, "???");
  }
}

// seb, seh, wsbh: 011111 00000 ttttt ddddd xxxxx 100000
char* formatByteShuffle(char* p, const MipsFields* f) {
  switch (f->shamt) {
  case 16: return putRegisterPair(putLiteral(p, "seb\t"), f->rd, f->rt);
  case 24: return putRegisterPair(putLiteral(p, "seh\t"), f->rd, f->rt);
  case 2: return putRegisterPair(putLiteral(p, "wsbh\t"), f->rd, f->rt);
  default: return putLiteral(p, "???");
  }
}

// "$%s,$%s,%d,%d" after the mnemonic: rt, rs, position and size
char* putBitField(char* p, const MipsFields* f, int position, int size) {
  p = putChar(putRegisterPair(p, f->rt, f->rs), ',');
  return putSigned(putChar(putSigned(p, position), ','), size);
}

// ext: 011111 sssss ttttt (size-1) pos 000000; ins: 011111 sssss ttttt msb pos 000100
char* formatSpecial3(char* p, const MipsFields* f) {
  const int position = static_cast<int>(f->shamt);
  switch (f->funct) {
  case 0: return putBitField(putLiteral(p, "ext\t"), f, position, static_cast<int>(f->rd) + 1);
  case 4:
    return putBitField(putLiteral(p, "ins\t"), f, position, static_cast<int>(f->rd) - position + 1);
  case kBshfl: return formatByteShuffle(p, f);
  default: return putLiteral(p, "???");
  }
}

// oooooo bbbbb ttttt iiiiiiiiiiiiiiii after the mnemonic: rt, offset(base); small offsets read
// best in decimal
char* formatMemory(char* p, const MipsFields* f) {
  const int offset = signedImmediate(f);
  p = putChar(putRegister(p, f->rt), ',');
  if (offset >= -kDecimalOffset && offset <= kDecimalOffset)
    p = putSigned(p, offset);
  else if (offset > 0)
    p = putHex(putLiteral(p, "0x"), static_cast<uint32_t>(offset));
  else
    p = putHex(putLiteral(p, "-0x"), static_cast<uint32_t>(-offset));
  return putChar(putRegister(putChar(p, '('), f->rs), ')');
}

// The text of an opcode-0 word at `p`; returns where it ends.
char* formatRtype(char* p, const MipsFields* f) {
  // Shifts of register zero into itself do nothing whatever the amount (ssnop and ehb too).
  if (f->funct == 0 && f->rs == 0 && f->rt == 0 && f->rd == 0) return putLiteral(p, "nop");
  p = put(p, rtypeTexts.text[f->funct]);
  switch (rtype[f->funct].form) {
  case RForm::kShift: return putUnsigned(putChar(putRegisterPair(p, f->rd, f->rt), ','), f->shamt);
  case RForm::kShiftVariable: return putRegisterTriple(p, f->rd, f->rt, f->rs);
  case RForm::kThreeRegisters: return putRegisterTriple(p, f->rd, f->rs, f->rt);
  case RForm::kSource: return putRegister(p, f->rs);
  case RForm::kFromAccumulator: return putAccumulatorAfter(putRegister(p, f->rd), f->rs);
  case RForm::kToAccumulator: return putAccumulatorAfter(putRegister(p, f->rs), f->rd);
  case RForm::kAccumulate: return putRegisterPair(putAccumulatorBefore(p, f->rd), f->rs, f->rt);
  case RForm::kDivide: return putRegisterPair(p, f->rs, f->rt);
  case RForm::kTrap:
    return putHex(putLiteral(putRegisterPair(p, f->rs, f->rt), ", "), f->rd * 32 + f->shamt);
  case RForm::kMnemonic: return p;
  }
  return p;
}

// The text of any other word at `p`; returns where it ends.
char* formatIjtypes(char* p, const MipsFields* f, const Instruction& instruction) {
  const BlockText& mnemonic = ijtypeTexts.text[f->opcode];
  switch (ijtypes[f->opcode].form) {
  case IjForm::kRegimm: return formatRegimm(p, f, instruction);
  case IjForm::kJump: return putTarget(put(p, mnemonic), instruction);
  case IjForm::kBranchTwo:
    return putTarget(putChar(putRegisterPair(put(p, mnemonic), f->rs, f->rt), ','), instruction);
  case IjForm::kBranchOne:
    return putTarget(putChar(putRegister(put(p, mnemonic), f->rs), ','), instruction);
  case IjForm::kArithmetic:
    p = putRegisterPair(put(p, mnemonic), f->rt, f->rs);
    return putArithmetic(putChar(p, ','), signedImmediate(f));
  case IjForm::kLogical:
    return putHalf(putChar(putRegisterPair(put(p, mnemonic), f->rt, f->rs), ','), f->immediate);
  case IjForm::kUpper:
    return putHalf(putChar(putRegister(put(p, mnemonic), f->rt), ','), f->immediate);
  case IjForm::kCoprocessor: return formatCoprocessor(p, f);
  case IjForm::kSpecial2: return formatSpecial2(p, f);
  case IjForm::kSpecial3: return formatSpecial3(p, f);
  case IjForm::kMemory: return formatMemory(put(p, mnemonic), f);
  case IjForm::kMnemonic: return put(p, mnemonic);
  }
  return p;
}

} // namespace

char* formatMips32(char* text, const MipsFields& fields, const Instruction& instruction) {
  return fields.opcode == 0 ? formatRtype(text, &fields)
                            : formatIjtypes(text, &fields, instruction);
}

void processRtype(char* text, const MipsFields* fields) {
  *formatRtype(text, fields) = '\0';
}
