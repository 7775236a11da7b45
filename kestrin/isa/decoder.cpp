// MIPS32: the rows of the instruction tables, their index and the text of each form.
#include "isa/decoder.h"

#include <cstddef>

#include "isa/textwriters.h"

namespace {

// How a row's operands are written, after its mnemonic and the separator of its form.
enum class Form : uint8_t {
  kMnemonic,           // no operands
  kShift,              // rd, rt, shamt
  kShiftVariable,      // rd, rt, rs
  kThreeRegisters,     // rd, rs, rt
  kMultiply,           // rd, rs, rt, behind a tab alone (mul)
  kSource,             // rs
  kFromAccumulator,    // rd, and the DSP accumulator in rs when it is not 0
  kToAccumulator,      // rs, and the DSP accumulator in rd when it is not 0
  kAccumulate,         // the DSP accumulator in rd when it is not 0, rs, rt
  kDivide,             // rs, rt
  kTrap,               // rs, rt, code
  kJump,               // target
  kBranchTwo,          // rs, rt, target
  kBranchOne,          // rs, target
  kArithmetic,         // rt, rs, immediate both unsigned and signed
  kLogical,            // rt, rs, immediate unsigned
  kUpper,              // rt, immediate unsigned
  kMemory,             // rt, offset(rs)
  kCount,              // rd, rs (clz, clo)
  kRegisterPair,       // rd, rt
  kExtract,            // rt, rs, position, size
  kInsert,             // rt, rs, position, size from the msb
  kMoveCoprocessor,    // z, then rt and the coprocessor register rd, and sel unless it is 0
  kControlCoprocessor, // z, then rt and rd, both by number
  kCoprocessorBranch,  // z, then t or f by bit 0 of rt
  kCoprocessorNumber,  // z alone
  kInterrupt,          // rt unless it is $zero
};

// Which register a row writes.
enum class Writes : uint8_t { kNone, kRt, kRd, kRa };

struct Row {
  const char* mnemonic;
  uint32_t match; // the bits of `mask` in the word
  uint32_t mask;
  Form form;
  RowFlow flow = kNoFlow;
  Writes writes = Writes::kNone;
};

constexpr RowFlow kExceptionReturn = kCompactReturn; // eret, deret: no delay slot

constexpr Writes kRt = Writes::kRt;
constexpr Writes kRd = Writes::kRd;
constexpr Writes kRa = Writes::kRa;

// Masks of the fields that a row fixes.
constexpr uint32_t kOp = 0xFC000000;      // opcode
constexpr uint32_t kOpFunct = 0xFC00003F; // and funct
constexpr uint32_t kCop = 0xF3E00000;     // a coprocessor opcode of any number, and rs

// SPECIAL, opcode 0, by funct. sllv is decoded like srlv and srav, since real programs use it;
// MOVCI belongs to the floating-point unit, which a PIC32MX lacks. Shifts of register zero into
// itself do nothing whatever the amount (ssnop and ehb too).
constexpr Row rtype[] = {
    // name      match       mask        form                    flow            writes
    {"nop", 0x00000000, 0xFFFFF83F, Form::kMnemonic},                     // SLL 0,0,0
    {"sll", 0x00000000, kOpFunct, Form::kShift, kNoFlow, kRd},            // 0
    {"srl", 0x00000002, kOpFunct, Form::kShift, kNoFlow, kRd},            // 2
    {"sra", 0x00000003, kOpFunct, Form::kShift, kNoFlow, kRd},            // 3
    {"sllv", 0x00000004, kOpFunct, Form::kShiftVariable, kNoFlow, kRd},   // 4
    {"srlv", 0x00000006, kOpFunct, Form::kShiftVariable, kNoFlow, kRd},   // 6
    {"srav", 0x00000007, kOpFunct, Form::kShiftVariable, kNoFlow, kRd},   // 7
    {"jr", 0x03E00008, 0xFFE0003F, Form::kSource, kReturn},               // 8 $ra
    {"jr", 0x00000008, kOpFunct, Form::kSource, kJumpRegister},           // 8
    {"jalr", 0x00000009, kOpFunct, Form::kSource, kCallRegister, kRd},    // 9
    {"movz", 0x0000000A, kOpFunct, Form::kThreeRegisters, kNoFlow, kRd},  // 10
    {"movn", 0x0000000B, kOpFunct, Form::kThreeRegisters, kNoFlow, kRd},  // 11
    {"syscall", 0x0000000C, kOpFunct, Form::kMnemonic},                   // 12
    {"break", 0x0000000D, kOpFunct, Form::kMnemonic},                     // 13
    {"mfhi", 0x00000010, kOpFunct, Form::kFromAccumulator, kNoFlow, kRd}, // 16
    {"mthi", 0x00000011, kOpFunct, Form::kToAccumulator},                 // 17
    {"mflo", 0x00000012, kOpFunct, Form::kFromAccumulator, kNoFlow, kRd}, // 18
    {"mtlo", 0x00000013, kOpFunct, Form::kToAccumulator},                 // 19
    {"mult", 0x00000018, kOpFunct, Form::kAccumulate},                    // 24
    {"multu", 0x00000019, kOpFunct, Form::kAccumulate},                   // 25
    {"div", 0x0000001A, kOpFunct, Form::kDivide},                         // 26
    {"divu", 0x0000001B, kOpFunct, Form::kDivide},                        // 27
    {"add", 0x00000020, kOpFunct, Form::kThreeRegisters, kNoFlow, kRd},   // 32
    {"addu", 0x00000021, kOpFunct, Form::kThreeRegisters, kNoFlow, kRd},  // 33
    {"sub", 0x00000022, kOpFunct, Form::kThreeRegisters, kNoFlow, kRd},   // 34
    {"subu", 0x00000023, kOpFunct, Form::kThreeRegisters, kNoFlow, kRd},  // 35
    {"and", 0x00000024, kOpFunct, Form::kThreeRegisters, kNoFlow, kRd},   // 36
    {"or", 0x00000025, kOpFunct, Form::kThreeRegisters, kNoFlow, kRd},    // 37
    {"xor", 0x00000026, kOpFunct, Form::kThreeRegisters, kNoFlow, kRd},   // 38
    {"nor", 0x00000027, kOpFunct, Form::kThreeRegisters, kNoFlow, kRd},   // 39
    {"slt", 0x0000002A, kOpFunct, Form::kThreeRegisters, kNoFlow, kRd},   // 42
    {"sltu", 0x0000002B, kOpFunct, Form::kThreeRegisters, kNoFlow, kRd},  // 43
    {"tge", 0x00000030, kOpFunct, Form::kTrap},                           // 48
    {"tgeu", 0x00000031, kOpFunct, Form::kTrap},                          // 49
    {"tlt", 0x00000032, kOpFunct, Form::kTrap},                           // 50
    {"tltu", 0x00000033, kOpFunct, Form::kTrap},                          // 51
    {"teq", 0x00000034, kOpFunct, Form::kTrap},                           // 52
    {"tne", 0x00000036, kOpFunct, Form::kTrap},                           // 54
};

// Every other opcode, in the manual's order: REGIMM by rt, the coprocessors by rs (eret by
// funct whatever rs holds), SPECIAL2 and SPECIAL3 by funct, BSHFL by shamt. jalx is how MIPS32
// code calls MIPS16e or microMIPS code, which every PIC32 core runs; ldc1 and sdc1 are the
// doubles of a PIC32MZ EF's floating-point unit. bc<z>t and bc<z>f are listed without a target.
constexpr Row ijtypes[] = {
    // name      match       mask        form                    flow            writes
    {"bltz", 0x04000000, 0xFC1F0000, Form::kBranchOne, kBranch},         // REGIMM 0
    {"bgez", 0x04010000, 0xFC1F0000, Form::kBranchOne, kBranch},         // 1
    {"bltzal", 0x04100000, 0xFC1F0000, Form::kBranchOne, kBranch, kRa},  // 16
    {"bgezal", 0x04110000, 0xFC1F0000, Form::kBranchOne, kBranch, kRa},  // 17
    {"j", 0x08000000, kOp, Form::kJump, kJump},                          // 2
    {"jal", 0x0C000000, kOp, Form::kJump, kCall, kRa},                   // 3
    {"beq", 0x10000000, kOp, Form::kBranchTwo, kBranch},                 // 4
    {"bne", 0x14000000, kOp, Form::kBranchTwo, kBranch},                 // 5
    {"blez", 0x18000000, kOp, Form::kBranchOne, kBranch},                // 6
    {"bgtz", 0x1C000000, kOp, Form::kBranchOne, kBranch},                // 7
    {"addi", 0x20000000, kOp, Form::kArithmetic, kNoFlow, kRt},          // 8
    {"addiu", 0x24000000, kOp, Form::kArithmetic, kNoFlow, kRt},         // 9
    {"slti", 0x28000000, kOp, Form::kArithmetic, kNoFlow, kRt},          // 10
    {"sltiu", 0x2C000000, kOp, Form::kArithmetic, kNoFlow, kRt},         // 11
    {"andi", 0x30000000, kOp, Form::kLogical, kNoFlow, kRt},             // 12
    {"ori", 0x34000000, kOp, Form::kLogical, kNoFlow, kRt},              // 13
    {"xori", 0x38000000, kOp, Form::kLogical, kNoFlow, kRt},             // 14
    {"lui", 0x3C000000, kOp, Form::kUpper, kNoFlow, kRt},                // 15
    {"eret", 0x40000018, 0xF000003F, Form::kMnemonic, kExceptionReturn}, // COPz
    {"mfc", 0x40000000, kCop, Form::kMoveCoprocessor, kNoFlow, kRt},     // rs 0
    {"cfc", 0x40400000, kCop, Form::kControlCoprocessor, kNoFlow, kRt},  // 2
    {"mtc", 0x40800000, kCop, Form::kMoveCoprocessor},                   // 4
    {"ctc", 0x40C00000, kCop, Form::kControlCoprocessor},                // 6
    {"bc", 0x41000000, kCop, Form::kCoprocessorBranch},                  // 8
    {"rdpgpr", 0x41400000, kCop, Form::kRegisterPair, kNoFlow, kRd},     // 10
    {"di", 0x41606000, 0xF3E0F83F, Form::kInterrupt, kNoFlow, kRt},      // 11 Status
    {"ei", 0x41606020, 0xF3E0F83F, Form::kInterrupt, kNoFlow, kRt},      //
    {"wrpgpr", 0x41C00000, kCop, Form::kRegisterPair},                   // 14
    {"cop", 0x42000000, kCop, Form::kCoprocessorNumber},                 // 16
    {"cop", 0x42200000, kCop, Form::kCoprocessorNumber},                 // 17
    {"beql", 0x50000000, kOp, Form::kBranchTwo, kBranch},                // 20
    {"bnel", 0x54000000, kOp, Form::kBranchTwo, kBranch},                // 21
    {"blezl", 0x58000000, kOp, Form::kBranchOne, kBranch},               // 22
    {"bgtzl", 0x5C000000, kOp, Form::kBranchOne, kBranch},               // 23
    {"madd", 0x70000000, kOpFunct, Form::kAccumulate},                   // SPECIAL2 0
    {"maddu", 0x70000001, kOpFunct, Form::kAccumulate},                  // 1
    {"mul", 0x70000002, kOpFunct, Form::kMultiply, kNoFlow, kRd},        // 2
    {"msub", 0x70000004, kOpFunct, Form::kAccumulate},                   // 4
    {"msubu", 0x70000005, kOpFunct, Form::kAccumulate},                  // 5
    {"clz", 0x70000020, kOpFunct, Form::kCount, kNoFlow, kRd},           // 32
    {"clo", 0x70000021, kOpFunct, Form::kCount, kNoFlow, kRd},           // 33
    {"jalx", 0x74000000, kOp, Form::kJump, kExchange, kRa},              // 29
    {"ext", 0x7C000000, kOpFunct, Form::kExtract, kNoFlow, kRt},         // SPECIAL3 0
    {"ins", 0x7C000004, kOpFunct, Form::kInsert, kNoFlow, kRt},          // 4
    {"wsbh", 0x7C0000A0, 0xFC0007FF, Form::kRegisterPair, kNoFlow, kRd}, // BSHFL 2
    {"seb", 0x7C000420, 0xFC0007FF, Form::kRegisterPair, kNoFlow, kRd},  // 16
    {"seh", 0x7C000620, 0xFC0007FF, Form::kRegisterPair, kNoFlow, kRd},  // 24
    {"lb", 0x80000000, kOp, Form::kMemory, kNoFlow, kRt},                // 32
    {"lh", 0x84000000, kOp, Form::kMemory, kNoFlow, kRt},                // 33
    {"lwl", 0x88000000, kOp, Form::kMemory, kNoFlow, kRt},               // 34
    {"lw", 0x8C000000, kOp, Form::kMemory, kNoFlow, kRt},                // 35
    {"lbu", 0x90000000, kOp, Form::kMemory, kNoFlow, kRt},               // 36
    {"lhu", 0x94000000, kOp, Form::kMemory, kNoFlow, kRt},               // 37
    {"lwr", 0x98000000, kOp, Form::kMemory, kNoFlow, kRt},               // 38
    {"sb", 0xA0000000, kOp, Form::kMemory},                              // 40
    {"sh", 0xA4000000, kOp, Form::kMemory},                              // 41
    {"swl", 0xA8000000, kOp, Form::kMemory},                             // 42
    {"sw", 0xAC000000, kOp, Form::kMemory},                              // 43
    {"swr", 0xB8000000, kOp, Form::kMemory},                             // 46
    {"lwc0", 0xC0000000, kOp, Form::kMemory},                            // 48
    {"lwc1", 0xC4000000, kOp, Form::kMemory},                            // 49
    {"lwc2", 0xC8000000, kOp, Form::kMemory},                            // 50
    {"lwc3", 0xCC000000, kOp, Form::kMemory},                            // 51
    {"ldc1", 0xD4000000, kOp, Form::kMemory},                            // 53
    {"swc0", 0xE0000000, kOp, Form::kMemory},                            // 56
    {"swc1", 0xE4000000, kOp, Form::kMemory},                            // 57
    {"swc2", 0xE8000000, kOp, Form::kMemory},                            // 58
    {"swc3", 0xEC000000, kOp, Form::kMemory},                            // 59
    {"sdc1", 0xF4000000, kOp, Form::kMemory},                            // 61
};

constexpr size_t kRtypeRows = sizeof rtype / sizeof rtype[0];
constexpr size_t kRows = kRtypeRows + sizeof ijtypes / sizeof ijtypes[0];

constexpr const Row& rowAt(size_t row) {
  return row < kRtypeRows ? rtype[row] : ijtypes[row - kRtypeRows];
}

// ---- Finding a word's row --------------------------------------------------------------------

static_assert(kRows == mips32::kRows, "the decoding table's size");

using mips32::bits;
using mips32::Decoding;
using mips32::Formed;
using mips32::keyOf;
using mips32::kScanRows;
using mips32::Span;

constexpr uint32_t kOpFields = kOp;

// The fields whose values choose the key of `word`, where its key fixes them all.
constexpr uint32_t keyFields(uint32_t word) {
  switch (word >> 26) {
  case mips32::kSpecial:
  case mips32::kSpecial2: return kOpFunct;
  case mips32::kRegimm: return 0xFC1F0000;
  case 16:
  case 17:
  case 18:
  case 19: return 0; // z is no part of the key: every row is compared
  case mips32::kSpecial3: return bits(word, 5, 0) == mips32::kBshfl ? 0xFC0007FF : kOpFunct;
  default: return kOpFields;
  }
}

constexpr mips32::Index makeIndex() {
  mips32::Index index{};
  for (size_t i = kRows; i-- > 0;) {
    Span& span = index.spans[keyOf(rowAt(i).match)];
    if (span.end == 0) span.end = static_cast<uint8_t>(i + 1);
    span.begin = static_cast<uint8_t>(i);
  }
  for (Span& span : index.spans) {
    const bool alone = span.end == span.begin + 1;
    const uint32_t match = alone ? rowAt(span.begin).match : 0;
    span.row = span.end == 0                                         ? kNoRow
               : alone && rowAt(span.begin).mask == keyFields(match) ? span.begin
                                                                     : kScanRows;
  }
  return index;
}

// Every row's key lies in its mask, and the rows of a key stand together.
constexpr bool isIndexable() {
  const mips32::Index index = makeIndex();
  for (size_t i = 0; i < kRows; ++i) {
    const Row& row = rowAt(i);
    const Span& span = index.spans[keyOf(row.match)];
    for (size_t j = span.begin; j < span.end; ++j)
      if (keyOf(rowAt(j).match) != keyOf(row.match)) return false;
    if ((row.match & ~row.mask) != 0 || keyOf(row.match | ~row.mask) != keyOf(row.match))
      return false;
  }
  return kRows < kScanRows;
}

static_assert(isIndexable(), "MIPS32 rows out of order");

constexpr Formed formedBy(Form form) {
  switch (form) {
  case Form::kJump: return Formed::kJumpTarget;
  case Form::kBranchTwo:
  case Form::kBranchOne: return Formed::kBranchTarget;
  case Form::kMemory: return Formed::kAddress;
  default: return Formed::kNothing;
  }
}

constexpr mips32::Decodings makeDecodings() {
  mips32::Decodings decodings{};
  for (size_t i = 0; i < kRows; ++i) {
    const Row& row = rowAt(i);
    Decoding& decoding = decodings.row[i];
    decoding.match = row.match;
    decoding.mask = row.mask;
    decoding.flow = row.flow;
    decoding.formed = formedBy(row.form);
    decoding.writesFixed = row.writes == Writes::kNone ? kNoRegister
                           : row.writes == Writes::kRa ? 31
                                                       : 0;
    decoding.writesShift = row.writes == Writes::kRd ? 11 : 16;
    decoding.writesMask = row.writes == Writes::kRt || row.writes == Writes::kRd ? 31 : 0;
  }
  return decodings;
}

// A row with a target has a flow that leads to it, and only such a row.
constexpr bool flowsAgree(const mips32::Decodings& decodings) {
  for (const Decoding& row : decodings.row) {
    const Flow kind = row.flow.kind;
    const bool leads = kind == Flow::kBranch || kind == Flow::kJump || kind == Flow::kCall;
    const bool targeted = row.formed == Formed::kBranchTarget || row.formed == Formed::kJumpTarget;
    if (leads != targeted) return false;
  }
  return true;
}

static_assert(flowsAgree(makeDecodings()), "a branch's row without its flow");

} // namespace

constexpr mips32::Index mips32::kIndex = makeIndex();
constexpr mips32::Decodings mips32::kDecodings = makeDecodings();

namespace {

// ---- The text ----------------------------------------------------------------------------------

constexpr int kDecimalOffset = 9;    // load and store offsets up to this magnitude
constexpr uint32_t kSelMask = 0x7;   // mfc/mtc register select in funct
constexpr uint32_t kBranchTrue = 1;  // bit 0 of rt in bc<z>t/bc<z>f
constexpr uint32_t kAccumulator = 3; // the DSP accumulator in the low bits of rs or rd

// The separator between a mnemonic and the operands of its form.
constexpr const char* separatorOf(Form form) {
  switch (form) {
  case Form::kShift:
  case Form::kShiftVariable:
  case Form::kThreeRegisters: return " \t";
  case Form::kMnemonic:
  case Form::kMoveCoprocessor: // the coprocessor's number first
  case Form::kControlCoprocessor:
  case Form::kCoprocessorBranch:
  case Form::kCoprocessorNumber:
  case Form::kInterrupt: return "";
  default: return "\t";
  }
}

// A row's mnemonic with its separator as one block, so that a line takes them in one move.
constexpr auto kMnemonics =
    mnemonicTexts<BlockText, kRows>([](size_t i) { return rowAt(i).mnemonic; },
                                    [](size_t i) { return separatorOf(rowAt(i).form); });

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

// oooooo bbbbb ttttt iiiiiiiiiiiiiiii after the mnemonic: rt, offset(base); small offsets read
// best in decimal
char* putMemory(char* p, const MipsFields& f) {
  const int offset = static_cast<int16_t>(f.immediate);
  p = putChar(putRegister(p, f.rt), ',');
  if (offset >= -kDecimalOffset && offset <= kDecimalOffset)
    p = putSigned(p, offset);
  else if (offset > 0)
    p = putHex(putLiteral(p, "0x"), static_cast<uint32_t>(offset));
  else
    p = putHex(putLiteral(p, "-0x"), static_cast<uint32_t>(-offset));
  return putChar(putRegister(putChar(p, '('), f.rs), ')');
}

// "$%s,$%s,%d,%d" after the mnemonic: rt, rs, position and size
char* putBitField(char* p, const MipsFields& f, int size) {
  p = putChar(putRegisterPair(p, f.rt, f.rs), ',');
  return putSigned(putChar(putSigned(p, static_cast<int>(f.shamt)), ','), size);
}

// 0100zz sssss ttttt ddddd 00000000sss: mfc/mtc, z the coprocessor number
char* putMoveCoprocessor(char* p, const MipsFields& f) {
  const uint32_t sel = f.funct & kSelMask;
  p = putChar(putUnsigned(p, f.opcode & 3), '\t');
  p = putUnsigned(putLiteral(putRegister(p, f.rt), ",$"), f.rd);
  return sel != 0 ? putUnsigned(putChar(p, ','), sel) : p;
}

// cfc/ctc: both registers by number
char* putControlCoprocessor(char* p, const MipsFields& f) {
  p = putLiteral(putUnsigned(p, f.opcode & 3), "\t$");
  return putUnsigned(putLiteral(putUnsigned(p, f.rt), ",$"), f.rd);
}

char* putOperands(char* p, Form form, const MipsFields& f, const Instruction& instruction) {
  switch (form) {
  case Form::kMnemonic: return p;
  case Form::kShift: return putUnsigned(putChar(putRegisterPair(p, f.rd, f.rt), ','), f.shamt);
  case Form::kShiftVariable: return putRegisterTriple(p, f.rd, f.rt, f.rs);
  case Form::kThreeRegisters:
  case Form::kMultiply: return putRegisterTriple(p, f.rd, f.rs, f.rt);
  case Form::kSource: return putRegister(p, f.rs);
  case Form::kFromAccumulator: return putAccumulatorAfter(putRegister(p, f.rd), f.rs);
  case Form::kToAccumulator: return putAccumulatorAfter(putRegister(p, f.rs), f.rd);
  case Form::kAccumulate: return putRegisterPair(putAccumulatorBefore(p, f.rd), f.rs, f.rt);
  case Form::kDivide: return putRegisterPair(p, f.rs, f.rt);
  case Form::kTrap:
    return putHex(putLiteral(putRegisterPair(p, f.rs, f.rt), ", "), f.rd * 32 + f.shamt);
  case Form::kJump: return putWord(p, instruction.target);
  case Form::kBranchTwo:
    return putWord(putChar(putRegisterPair(p, f.rs, f.rt), ','), instruction.target);
  case Form::kBranchOne: return putWord(putChar(putRegister(p, f.rs), ','), instruction.target);
  case Form::kArithmetic:
    return putArithmetic(putChar(putRegisterPair(p, f.rt, f.rs), ','),
                         static_cast<int16_t>(f.immediate));
  case Form::kLogical: return putHalf(putChar(putRegisterPair(p, f.rt, f.rs), ','), f.immediate);
  case Form::kUpper: return putHalf(putChar(putRegister(p, f.rt), ','), f.immediate);
  case Form::kMemory: return putMemory(p, f);
  case Form::kCount: return putRegisterPair(p, f.rd, f.rs);
  case Form::kRegisterPair: return putRegisterPair(p, f.rd, f.rt);
  case Form::kExtract: return putBitField(p, f, static_cast<int>(f.rd) + 1);
  case Form::kInsert:
    return putBitField(p, f, static_cast<int>(f.rd) - static_cast<int>(f.shamt) + 1);
  case Form::kMoveCoprocessor: return putMoveCoprocessor(p, f);
  case Form::kControlCoprocessor: return putControlCoprocessor(p, f);
  case Form::kCoprocessorBranch:
    return putChar(putUnsigned(p, f.opcode & 3), (f.rt & kBranchTrue) != 0 ? 't' : 'f');
  case Form::kCoprocessorNumber: return putUnsigned(p, f.opcode & 3);
  case Form::kInterrupt: return f.rt == 0 ? p : putRegister(putChar(p, '\t'), f.rt);
  }
  return p;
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

char* formatMips32(char* text, const Instruction& instruction) {
  if (instruction.row == kNoRow) return putLiteral(text, "???");
  MipsFields fields;
  splitMIPSCode(instruction.code, &fields);
  char* p = put(text, kMnemonics.text[instruction.row]);
  return putOperands(p, rowAt(instruction.row).form, fields, instruction);
}

void processRtype(char* text, const MipsFields* fields) {
  *formatMips32(text, decodeMips32(0, fields->target)) = '\0';
}
