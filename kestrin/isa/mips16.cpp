// MIPS16e: the rows of the tables, EXTEND and JAL forms, and the text of each form.
#include "isa/mips16.h"

#include "isa/textwriters.h"

namespace {

// How the operands are written. rx, ry and rz are the 3-bit register fields at bits 10-8, 7-5
// and 4-2 of the instruction.
enum class Form : uint8_t {
  kReserved,            // "???"
  kGroup,               // chosen by a minor opcode, in a table of its own
  kMnemonic,            // no operands
  kJump,                // target (jal, jalx)
  kBranch,              // target (b, bteqz, btnez)
  kBranchRegister,      // rx, target
  kShift,               // rx, ry, shift amount
  kAddImmediate,        // ry, rx, immediate both unsigned and signed
  kArithmetic,          // rx, immediate both unsigned and signed
  kLogical,             // rx, immediate unsigned
  kAddSp,               // rx, $sp, immediate both ways
  kAddPc,               // rx, $pc, immediate both ways
  kAdjustSp,            // $sp, immediate both ways
  kMemory,              // ry, offset(rx)
  kMemorySp,            // rx, offset($sp)
  kMemoryPc,            // rx, offset($pc)
  kStoreRa,             // $ra, offset($sp)
  kSaveRestore,         // argument registers, frame size, saved registers
  kMoveToWide,          // r32 (bits 7-3), rz (bits 2-0)
  kMoveFromWide,        // ry, r32 (bits 4-0)
  kThreeRegisters,      // rz, rx, ry
  kTwoRegisters,        // rx, ry
  kTwoRegistersSwapped, // ry, rx
  kOneRegister,         // rx; ry chose the operation
  kOneRegisterZeroRy,   // rx; ry must be 0
  kReturnRa,            // $ra; rx must be 0
};

// How an EXTEND before the instruction widens its immediate.
enum class Extension : uint8_t {
  kNone,        // not extendable: the pair is reserved
  kImmediate16, // imm[10:5] from EXTEND bits 10-5, imm[15:11] from its bits 4-0, imm[4:0] here
  kImmediate15, // imm[10:4] from EXTEND bits 10-4, imm[14:11] from its bits 3-0, imm[3:0] here
  kShiftAmount, // sa from EXTEND bits 10-6
  kFrame,       // xsregs, frame size bits 7-4 and aregs from EXTEND
};

// Where the 16-bit form keeps its immediate.
struct Field {
  uint8_t position; // its lowest bit
  uint8_t bits;
  bool isSigned;
  uint8_t scale; // the value counts units of 1 << scale bytes
};

struct Row {
  const char* mnemonic;
  Form form;
  Field field;
  Extension extension;
  RowFlow flow = kNoFlow;
};

constexpr Field kNoField{0, 0, false, 0};
constexpr Field kShiftField{2, 3, false, 0}; // bits 4-2, 0 meaning 8

constexpr Field unsignedField(uint8_t bits, uint8_t scale = 0) {
  return {0, bits, false, scale};
}
constexpr Field signedField(uint8_t bits, uint8_t scale = 0) {
  return {0, bits, true, scale};
}

constexpr Row kReservedRow{"???", Form::kReserved, kNoField, Extension::kNone};

// Indexed by the major opcode, bits 15-11. The "---" rows are chosen from the tables below.
constexpr Row majors[32] = {
    {"addiu", Form::kAddSp, unsignedField(8, 2), Extension::kImmediate16},           // 0 ADDIUSP
    {"la", Form::kAddPc, unsignedField(8, 2), Extension::kImmediate16},              // 1 ADDIUPC
    {"b", Form::kBranch, signedField(11, 1), Extension::kImmediate16, kCompactJump}, // 2 B
    {"???", Form::kReserved, kNoField, Extension::kNone}, // 3 JAL(X), apart
    {"beqz", Form::kBranchRegister, signedField(8, 1), Extension::kImmediate16,
     kCompactBranch}, // 4 BEQZ
    {"bnez", Form::kBranchRegister, signedField(8, 1), Extension::kImmediate16,
     kCompactBranch},                                                        // 5 BNEZ
    {"---", Form::kGroup, kNoField, Extension::kNone},                       // 6 SHIFT
    {"???", Form::kReserved, kNoField, Extension::kNone},                    // 7 LD
    {"---", Form::kGroup, kNoField, Extension::kNone},                       // 8 RRI-A
    {"addiu", Form::kArithmetic, signedField(8), Extension::kImmediate16},   // 9 ADDIU8
    {"slti", Form::kArithmetic, unsignedField(8), Extension::kImmediate16},  // 10 SLTI
    {"sltiu", Form::kArithmetic, unsignedField(8), Extension::kImmediate16}, // 11 SLTIU
    {"---", Form::kGroup, kNoField, Extension::kNone},                       // 12 I8
    {"li", Form::kLogical, unsignedField(8), Extension::kImmediate16},       // 13 LI
    {"cmpi", Form::kLogical, unsignedField(8), Extension::kImmediate16},     // 14 CMPI
    {"???", Form::kReserved, kNoField, Extension::kNone},                    // 15 SD
    {"lb", Form::kMemory, unsignedField(5), Extension::kImmediate16},        // 16 LB
    {"lh", Form::kMemory, unsignedField(5, 1), Extension::kImmediate16},     // 17 LH
    {"lw", Form::kMemorySp, unsignedField(8, 2), Extension::kImmediate16},   // 18 LWSP
    {"lw", Form::kMemory, unsignedField(5, 2), Extension::kImmediate16},     // 19 LW
    {"lbu", Form::kMemory, unsignedField(5), Extension::kImmediate16},       // 20 LBU
    {"lhu", Form::kMemory, unsignedField(5, 1), Extension::kImmediate16},    // 21 LHU
    {"lw", Form::kMemoryPc, unsignedField(8, 2), Extension::kImmediate16},   // 22 LWPC
    {"???", Form::kReserved, kNoField, Extension::kNone},                    // 23 LWU
    {"sb", Form::kMemory, unsignedField(5), Extension::kImmediate16},        // 24 SB
    {"sh", Form::kMemory, unsignedField(5, 1), Extension::kImmediate16},     // 25 SH
    {"sw", Form::kMemorySp, unsignedField(8, 2), Extension::kImmediate16},   // 26 SWSP
    {"sw", Form::kMemory, unsignedField(5, 2), Extension::kImmediate16},     // 27 SW
    {"---", Form::kGroup, kNoField, Extension::kNone},                       // 28 RRR
    {"---", Form::kGroup, kNoField, Extension::kNone},                       // 29 RR
    {"???", Form::kReserved, kNoField, Extension::kNone},                    // 30 EXTEND, apart
    {"???", Form::kReserved, kNoField, Extension::kNone},                    // 31 I64
};

// JAL and JALX by bit 10.
constexpr Row jumps[2] = {
    {"jal", Form::kJump, kNoField, Extension::kNone, kCall},      // 0
    {"jalx", Form::kJump, kNoField, Extension::kNone, kExchange}, // 1
};

// SHIFT by bits 1-0.
constexpr Row shifts[4] = {
    {"sll", Form::kShift, kShiftField, Extension::kShiftAmount}, // 0
    {"???", Form::kReserved, kNoField, Extension::kNone},        // 1 DSLL
    {"srl", Form::kShift, kShiftField, Extension::kShiftAmount}, // 2
    {"sra", Form::kShift, kShiftField, Extension::kShiftAmount}, // 3
};

// RRI-A by bit 4.
constexpr Row addImmediates[2] = {
    {"addiu", Form::kAddImmediate, signedField(4), Extension::kImmediate15}, // 0
    {"???", Form::kReserved, kNoField, Extension::kNone},                    // 1 DADDIU
};

// I8 by bits 10-8; SVRS (4) is chosen by bit 7 from saveRestores.
constexpr Row i8s[8] = {
    {"bteqz", Form::kBranch, signedField(8, 1), Extension::kImmediate16, kCompactBranch}, // 0
    {"btnez", Form::kBranch, signedField(8, 1), Extension::kImmediate16, kCompactBranch}, // 1
    {"sw", Form::kStoreRa, unsignedField(8, 2), Extension::kImmediate16},   // 2 SWRASP
    {"addiu", Form::kAdjustSp, signedField(8, 3), Extension::kImmediate16}, // 3 ADJSP
    {"---", Form::kGroup, kNoField, Extension::kNone},                      // 4 SVRS
    {"move", Form::kMoveToWide, kNoField, Extension::kNone},                // 5 MOV32R
    {"???", Form::kReserved, kNoField, Extension::kNone},                   // 6
    {"move", Form::kMoveFromWide, kNoField, Extension::kNone},              // 7 MOVR32
};

constexpr Row saveRestores[2] = {
    {"restore", Form::kSaveRestore, kNoField, Extension::kFrame}, // 0
    {"save", Form::kSaveRestore, kNoField, Extension::kFrame},    // 1
};

// RRR by bits 1-0.
constexpr Row rrrs[4] = {
    {"???", Form::kReserved, kNoField, Extension::kNone},        // 0 DADDU
    {"addu", Form::kThreeRegisters, kNoField, Extension::kNone}, // 1
    {"???", Form::kReserved, kNoField, Extension::kNone},        // 2 DSUBU
    {"subu", Form::kThreeRegisters, kNoField, Extension::kNone}, // 3
};

// RR by bits 4-0; J(AL)R(C) (0) and CNVT (17) are chosen by ry from the tables below. 9 held
// the first MIPS16's ENTRY and EXIT, which MIPS16e replaced by SAVE and RESTORE.
constexpr Row rrs[32] = {
    {"---", Form::kGroup, kNoField, Extension::kNone},                // 0 J(AL)R(C)
    {"sdbbp", Form::kMnemonic, kNoField, Extension::kNone},           // 1
    {"slt", Form::kTwoRegisters, kNoField, Extension::kNone},         // 2
    {"sltu", Form::kTwoRegisters, kNoField, Extension::kNone},        // 3
    {"sllv", Form::kTwoRegistersSwapped, kNoField, Extension::kNone}, // 4
    {"break", Form::kMnemonic, kNoField, Extension::kNone},           // 5
    {"srlv", Form::kTwoRegistersSwapped, kNoField, Extension::kNone}, // 6
    {"srav", Form::kTwoRegistersSwapped, kNoField, Extension::kNone}, // 7
    {"???", Form::kReserved, kNoField, Extension::kNone},             // 8 DSRL
    {"???", Form::kReserved, kNoField, Extension::kNone},             // 9
    {"cmp", Form::kTwoRegisters, kNoField, Extension::kNone},         // 10
    {"neg", Form::kTwoRegisters, kNoField, Extension::kNone},         // 11
    {"and", Form::kTwoRegisters, kNoField, Extension::kNone},         // 12
    {"or", Form::kTwoRegisters, kNoField, Extension::kNone},          // 13
    {"xor", Form::kTwoRegisters, kNoField, Extension::kNone},         // 14
    {"not", Form::kTwoRegisters, kNoField, Extension::kNone},         // 15
    {"mfhi", Form::kOneRegisterZeroRy, kNoField, Extension::kNone},   // 16
    {"---", Form::kGroup, kNoField, Extension::kNone},                // 17 CNVT
    {"mflo", Form::kOneRegisterZeroRy, kNoField, Extension::kNone},   // 18
    {"???", Form::kReserved, kNoField, Extension::kNone},             // 19 DSRA
    {"???", Form::kReserved, kNoField, Extension::kNone},             // 20 DSLLV
    {"???", Form::kReserved, kNoField, Extension::kNone},             // 21
    {"???", Form::kReserved, kNoField, Extension::kNone},             // 22 DSRLV
    {"???", Form::kReserved, kNoField, Extension::kNone},             // 23 DSRAV
    {"mult", Form::kTwoRegisters, kNoField, Extension::kNone},        // 24
    {"multu", Form::kTwoRegisters, kNoField, Extension::kNone},       // 25
    {"div", Form::kTwoRegisters, kNoField, Extension::kNone},         // 26
    {"divu", Form::kTwoRegisters, kNoField, Extension::kNone},        // 27
    {"???", Form::kReserved, kNoField, Extension::kNone},             // 28 DMULT
    {"???", Form::kReserved, kNoField, Extension::kNone},             // 29 DMULTU
    {"???", Form::kReserved, kNoField, Extension::kNone},             // 30 DDIV
    {"???", Form::kReserved, kNoField, Extension::kNone},             // 31 DDIVU
};

// J(AL)R(C) by ry, whose bits are nd (no delay slot), l (link) and ra (jump to ra).
constexpr Row jumpRegisters[8] = {
    {"jr", Form::kOneRegister, kNoField, Extension::kNone, kJumpRegister},           // 0
    {"jr", Form::kReturnRa, kNoField, Extension::kNone, kReturn},                    // 1
    {"jalr", Form::kOneRegister, kNoField, Extension::kNone, kCallRegister},         // 2
    {"???", Form::kReserved, kNoField, Extension::kNone},                            // 3
    {"jrc", Form::kOneRegister, kNoField, Extension::kNone, kCompactJumpRegister},   // 4
    {"jrc", Form::kReturnRa, kNoField, Extension::kNone, kCompactReturn},            // 5
    {"jalrc", Form::kOneRegister, kNoField, Extension::kNone, kCompactCallRegister}, // 6
    {"???", Form::kReserved, kNoField, Extension::kNone},                            // 7
};

// CNVT by ry.
constexpr Row converts[8] = {
    {"zeb", Form::kOneRegister, kNoField, Extension::kNone}, // 0
    {"zeh", Form::kOneRegister, kNoField, Extension::kNone}, // 1
    {"???", Form::kReserved, kNoField, Extension::kNone},    // 2 ZEW
    {"???", Form::kReserved, kNoField, Extension::kNone},    // 3
    {"seb", Form::kOneRegister, kNoField, Extension::kNone}, // 4
    {"seh", Form::kOneRegister, kNoField, Extension::kNone}, // 5
    {"???", Form::kReserved, kNoField, Extension::kNone},    // 6 SEW
    {"???", Form::kReserved, kNoField, Extension::kNone},    // 7
};

constexpr uint32_t kJalMajor = 3;
constexpr uint32_t kShiftMajor = 6;
constexpr uint32_t kRriaMajor = 8;
constexpr uint32_t kI8Major = 12;
constexpr uint32_t kRrrMajor = 28;
constexpr uint32_t kRrMajor = 29;
constexpr uint32_t kExtendMajor = 30;
constexpr uint32_t kSvrsFunct = 4;         // I8
constexpr uint32_t kJumpRegisterFunct = 0; // RR
constexpr uint32_t kConvertFunct = 17;     // RR
constexpr uint32_t kReservedAregs = 15;    // SAVE/RESTORE
constexpr uint16_t kNop = 0x6500;          // move $zero,$s0, which the manual names NOP
constexpr uint8_t kRegisterSp = 29;
constexpr uint8_t kRegisterRa = 31;

constexpr uint32_t majorOf(uint32_t halfword) {
  return halfword >> 11;
}
uint32_t rxOf(uint16_t op) {
  return kCompressedRegisters[(op >> 8) & 7];
}
uint32_t ryOf(uint16_t op) {
  return kCompressedRegisters[(op >> 5) & 7];
}
uint32_t rzOf(uint16_t op) {
  return kCompressedRegisters[(op >> 2) & 7];
}

// Every table above in one, so that an instruction names its row by a number.
template <size_t N> struct RowList { Row row[N]; };

struct Tables {
  const Row* rows;
  size_t count;
};

constexpr Tables kTables[] = {
    {&kReservedRow, 1}, {majors, 32}, {jumps, 2}, {shifts, 4},        {addImmediates, 2}, {i8s, 8},
    {saveRestores, 2},  {rrrs, 4},    {rrs, 32},  {jumpRegisters, 8}, {converts, 8},
};

enum Table : uint8_t {
  kReservedTable,
  kMajors,
  kJumps,
  kShifts,
  kAddImmediates,
  kI8s,
  kSaveRestores,
  kRrrs,
  kRrs,
  kJumpRegisters,
  kConverts,
};

constexpr size_t kTableCount = sizeof kTables / sizeof kTables[0];

constexpr size_t rowCount() {
  size_t count = 0;
  for (const Tables& table : kTables)
    count += table.count;
  return count;
}

constexpr size_t kRowCount = rowCount();
static_assert(kRowCount < kNoRow, "more rows than an instruction can name");

constexpr RowList<kRowCount> allRows() {
  RowList<kRowCount> list{};
  size_t at = 0;
  for (const Tables& table : kTables)
    for (size_t i = 0; i < table.count; ++i)
      list.row[at++] = table.rows[i];
  return list;
}

constexpr RowList<kRowCount> kRows = allRows();

struct TableStarts {
  uint8_t start[kTableCount];
};

constexpr TableStarts tableStarts() {
  TableStarts starts{};
  size_t at = 0;
  for (size_t i = 0; i < kTableCount; ++i) {
    starts.start[i] = static_cast<uint8_t>(at);
    at += kTables[i].count;
  }
  return starts;
}

constexpr TableStarts kStarts = tableStarts();

constexpr uint8_t rowIn(Table table, uint32_t index) {
  return static_cast<uint8_t>(kStarts.start[table] + index);
}

constexpr const Row& rowAt(uint8_t row) {
  return row == kNoRow ? kReservedRow : kRows.row[row];
}

// Each row's mnemonic and the tab before its operands as one block, so that a line takes them
// in one move; one without operands leaves the tab out.
constexpr auto kMnemonics = mnemonicTexts<BlockText, kRowCount>(
    [](size_t i) { return kRows.row[i].mnemonic; }, [](size_t) { return "\t"; });

// RR: 11101 rx ry fffff
constexpr uint8_t rrRowOf(uint16_t op) {
  const uint32_t funct = op & 0x1F;
  const uint32_t ryField = (op >> 5) & 7;
  if (funct == kJumpRegisterFunct) return rowIn(kJumpRegisters, ryField);
  if (funct == kConvertFunct) return rowIn(kConverts, ryField);
  return rowIn(kRrs, funct);
}

// I8: 01100 fff iiiiiiii
constexpr uint8_t i8RowOf(uint16_t op) {
  const uint32_t funct = (op >> 8) & 7;
  if (funct == kSvrsFunct) return rowIn(kSaveRestores, (op >> 7) & 1);
  return rowIn(kI8s, funct);
}

constexpr uint8_t rowOf(uint16_t op) {
  switch (majorOf(op)) {
  case kShiftMajor: return rowIn(kShifts, op & 3);
  case kRriaMajor: return rowIn(kAddImmediates, (op >> 4) & 1);
  case kI8Major: return i8RowOf(op);
  case kRrrMajor: return rowIn(kRrrs, op & 3);
  case kRrMajor: return rrRowOf(op);
  default: return rowIn(kMajors, majorOf(op));
  }
}

constexpr uint8_t kReservedRowAt = 0;

// An instruction split the way the tables read it.
struct Parts {
  const Row* row;
  uint16_t op;     // the 16-bit instruction, the one after EXTEND, or JAL's first halfword
  uint16_t extend; // EXTEND's bits 10-0
  bool extended;
};

// Encodings inside a decoded row that the manual leaves reserved.
constexpr bool isReservedVariant(const Row& row, const Parts& parts) {
  switch (row.form) {
  case Form::kOneRegisterZeroRy: return ((parts.op >> 5) & 7) != 0;
  case Form::kReturnRa: return ((parts.op >> 8) & 7) != 0;
  case Form::kSaveRestore: return parts.extended && (parts.extend & 0xF) == kReservedAregs;
  default: return false;
  }
}

// The halfwords of an instruction of `length` bytes, with the row found for it.
constexpr Parts partsOf(uint32_t code, uint8_t length, uint8_t row) {
  Parts parts{&rowAt(row), static_cast<uint16_t>(code), 0, false};
  if (length != 4) return parts;
  const uint16_t first = static_cast<uint16_t>(code >> 16);
  if (majorOf(first) == kJalMajor) {
    parts.op = first;
  } else if (majorOf(first) == kExtendMajor) {
    parts.extended = true;
    parts.extend = first & 0x7FF;
  }
  return parts;
}

Parts partsOf(const Instruction& instruction) {
  return partsOf(instruction.code, instruction.length, instruction.row);
}

// The row of a 2- or 4-byte instruction split into `parts`; reserved where the manual leaves it
// so.
constexpr uint8_t findRow(const Parts& parts, uint8_t length) {
  uint8_t row = kReservedRowAt;
  if (length == 2) {
    row = rowOf(parts.op);
  } else if (length == 4) {
    if (majorOf(parts.op) == kJalMajor && !parts.extended)
      return rowIn(kJumps, (parts.op >> 10) & 1);
    if (!parts.extended) return kReservedRowAt;
    row = rowOf(parts.op);
    if (kRows.row[row].extension == Extension::kNone) return kReservedRowAt;
  }
  return isReservedVariant(kRows.row[row], parts) ? kReservedRowAt : row;
}

int32_t extendedImmediate(const Parts& parts) {
  const uint32_t e = parts.extend;
  switch (parts.row->extension) {
  case Extension::kImmediate16:
    return signExtend((e & 0x1F) << 11 | (e & 0x7E0) | (parts.op & 0x1F), 16);
  case Extension::kImmediate15:
    return signExtend((e & 0xF) << 11 | (e & 0x7F0) | (parts.op & 0xF), 15);
  case Extension::kShiftAmount: return static_cast<int32_t>((e >> 6) & 0x1F);
  default: return 0;
  }
}

bool isBranch(Form form) {
  return form == Form::kBranch || form == Form::kBranchRegister;
}

// The immediate as the instruction uses it: in bytes for offsets, the shift amount for shifts.
// An extended immediate is not scaled, but a branch offset always counts halfwords.
int32_t immediateOf(const Parts& parts) {
  const Row& row = *parts.row;
  if (parts.extended) return extendedImmediate(parts) * (isBranch(row.form) ? 2 : 1);
  if (row.field.bits == 0) return 0;
  const uint32_t raw = (parts.op >> row.field.position) & ((1u << row.field.bits) - 1);
  int32_t value = row.field.isSigned ? signExtend(raw, row.field.bits) : static_cast<int32_t>(raw);
  if (row.form == Form::kShift && value == 0) value = 8;
  return value * (1 << row.field.scale);
}

// JAL(X): 00011 x t[20:16] t[25:21], then t[15:0]; the target stays in the 256 MB region of
// the delay slot.
uint32_t jalTarget(uint32_t address, uint32_t code) {
  const uint32_t index =
      ((code >> 16) & 0x1F) << 21 | ((code >> 21) & 0x1F) << 16 | (code & 0xFFFF);
  return ((address + 4) & 0xF0000000) | index << 2;
}

// ---- The text ---------------------------------------------------------------------------------

char* putOffsetPc(char* p, int32_t offset) {
  return putLiteral(putSigned(p, offset), "($pc)");
}

// "$first" or "$first-last": registers that follow each other in the order SAVE stores them.
char* putRun(char* p, uint32_t first, uint32_t last) {
  p = putRegister(p, first);
  return first == last ? p : put(putChar(p, '-'), reg[last]);
}

// How many of a0-a3 the aregs field names as arguments (from a0 up, stored in the caller's frame)
// and as statics (down from a3, stored in the new frame).
struct ArgumentRegisters {
  uint8_t arguments;
  uint8_t statics;
};

constexpr ArgumentRegisters kArgumentRegisters[16] = {
    {0, 0}, {0, 1}, {0, 2}, {0, 3}, // 0-3
    {1, 0}, {1, 1}, {1, 2}, {1, 3}, // 4-7
    {2, 0}, {2, 1}, {2, 2}, {0, 4}, // 8-11
    {3, 0}, {3, 1}, {4, 0}, {0, 0}, // 12-15; 15 is reserved and never listed
};

constexpr uint32_t kArgumentFirst = 4; // a0
constexpr uint32_t kArgumentLast = 7;  // a3

// s0-s7, then fp (s8): the order of the saved registers, in which a run is written.
constexpr uint8_t kSavedOrder[9] = {16, 17, 18, 19, 20, 21, 22, 23, 30};

// s0 and s1 from their own bits, s2 onwards as many as xsregs says.
char* putSavedRegisters(char* p, uint16_t op, uint32_t xsregs) {
  bool saved[9] = {(op & 0x20) != 0, (op & 0x10) != 0};
  for (uint32_t i = 0; i < xsregs; ++i)
    saved[2 + i] = true;
  for (unsigned i = 0; i < 9; ++i) {
    if (!saved[i]) continue;
    unsigned last = i;
    while (last + 1 < 9 && saved[last + 1])
      ++last;
    p = putRun(putComma(p), kSavedOrder[i], kSavedOrder[last]);
    i = last;
  }
  return p;
}

// SAVE/RESTORE: 01100 100 s ra s0 s1 ffff; EXTEND: 11110 xsregs ffff(7-4) aregs. Only SAVE
// stores the argument registers; RESTORE does not load them.
char* putFrame(char* p, const Parts& parts) {
  const uint16_t op = parts.op;
  const uint32_t low = op & 0xF;
  const uint32_t frame =
      parts.extended ? ((parts.extend >> 4 & 0xF) << 4 | low) * 8 : (low == 0 ? 128 : low * 8);
  const ArgumentRegisters areg = kArgumentRegisters[parts.extended ? parts.extend & 0xF : 0];
  const bool isSave = (op & 0x80) != 0;
  if (isSave && areg.arguments > 0)
    p = putComma(putRun(p, kArgumentFirst, kArgumentFirst + areg.arguments - 1));
  p = putUnsigned(p, frame);
  if ((op & 0x40) != 0) p = putRegister(putComma(p), kRegisterRa);
  p = putSavedRegisters(p, op, parts.extended ? (parts.extend >> 8) & 7 : 0);
  if (areg.statics > 0) p = putRun(putComma(p), kArgumentLast + 1 - areg.statics, kArgumentLast);
  return p;
}

// MOV32R: 01100 101 r32[2:0] r32[4:3] rz
uint32_t wideRegisterOfMoveTo(uint16_t op) {
  return ((op >> 3) & 3) << 3 | ((op >> 5) & 7);
}

char* putOperands(char* p, const Parts& parts, const Instruction& instruction, uint32_t address) {
  const uint16_t op = parts.op;
  const int32_t value = immediateOf(parts);
  switch (parts.row->form) {
  case Form::kJump:
  case Form::kBranch: return putWord(p, instruction.target);
  case Form::kBranchRegister:
    return putWord(putComma(putRegister(p, rxOf(op))), instruction.target);
  case Form::kShift: return putSigned(putComma(putRegisterPair(p, rxOf(op), ryOf(op))), value);
  case Form::kAddImmediate:
    return putArithmetic(putComma(putRegisterPair(p, ryOf(op), rxOf(op))), value);
  case Form::kArithmetic: return putArithmetic(putComma(putRegister(p, rxOf(op))), value);
  case Form::kLogical:
    return putHalf(putComma(putRegister(p, rxOf(op))), static_cast<uint32_t>(value) & 0xFFFF);
  case Form::kAddSp:
    return putArithmetic(putComma(putRegisterPair(p, rxOf(op), kRegisterSp)), value);
  // The address the PC-relative addition computes, as objdump shows it.
  case Form::kAddPc:
    return putWord(putComma(putRegister(p, rxOf(op))),
                   (address & ~3u) + static_cast<uint32_t>(value));
  case Form::kAdjustSp: return putArithmetic(putComma(putRegister(p, kRegisterSp)), value);
  case Form::kMemory: return putDecimalOffset(putComma(putRegister(p, ryOf(op))), value, rxOf(op));
  case Form::kMemorySp:
    return putDecimalOffset(putComma(putRegister(p, rxOf(op))), value, kRegisterSp);
  case Form::kMemoryPc: return putOffsetPc(putComma(putRegister(p, rxOf(op))), value);
  case Form::kStoreRa:
    return putDecimalOffset(putComma(putRegister(p, kRegisterRa)), value, kRegisterSp);
  case Form::kSaveRestore: return putFrame(p, parts);
  case Form::kMoveToWide:
    return putRegisterPair(p, wideRegisterOfMoveTo(op), kCompressedRegisters[op & 7]);
  case Form::kMoveFromWide: return putRegisterPair(p, ryOf(op), op & 0x1Fu);
  case Form::kThreeRegisters: return putRegisterTriple(p, rzOf(op), rxOf(op), ryOf(op));
  case Form::kTwoRegisters: return putRegisterPair(p, rxOf(op), ryOf(op));
  case Form::kTwoRegistersSwapped: return putRegisterPair(p, ryOf(op), rxOf(op));
  case Form::kOneRegister:
  case Form::kOneRegisterZeroRy: return putRegister(p, rxOf(op));
  case Form::kReturnRa: return putRegister(p, kRegisterRa);
  case Form::kReserved:
  case Form::kGroup:
  case Form::kMnemonic: return p;
  }
  return p;
}

bool hasOperands(Form form) {
  return form != Form::kReserved && form != Form::kGroup && form != Form::kMnemonic;
}

using mips16::kShortRowPartBits;
using mips16::kShortRowPartSize;
using mips16::ShortRowPart;

// The parts of the table of every 16-bit instruction's row, each made in few enough steps for
// any compiler's limit on constant evaluation.
constexpr ShortRowPart makeShortRowPart(uint32_t part) {
  ShortRowPart rows{};
  for (uint32_t i = 0; i < kShortRowPartSize; ++i)
    rows.row[i] = findRow(partsOf(part << kShortRowPartBits | i, 2, kReservedRowAt), 2);
  return rows;
}

template <uint32_t kPart> constexpr ShortRowPart kShortRowPart = makeShortRowPart(kPart);

// Whether a row's instruction leads to a target or loads a literal: the first pass asks where.
constexpr bool reaches(const Row& row) {
  return row.form == Form::kJump || row.form == Form::kBranch ||
         row.form == Form::kBranchRegister || row.form == Form::kMemoryPc;
}

constexpr mips16::Flows makeFlows() {
  mips16::Flows flows{};
  for (mips16::RowFlows& flow : flows.row)
    flow = {kNoFlow, false};
  for (size_t i = 0; i < kRowCount; ++i)
    flows.row[i] = {kRows.row[i].flow, reaches(kRows.row[i])};
  return flows;
}

// The forms that have a target are the rows whose flow leads to one.
constexpr bool flowsAgree() {
  for (const Row& row : kRows.row) {
    const Flow kind = row.flow.kind;
    const bool leads = kind == Flow::kBranch || kind == Flow::kJump || kind == Flow::kCall;
    const bool targeted = reaches(row) && row.form != Form::kMemoryPc;
    if (leads != targeted) return false;
  }
  return true;
}

static_assert(flowsAgree(), "a branch's row without its flow");

} // namespace

constexpr const ShortRowPart* const mips16::kShortRowParts[] = {
    &kShortRowPart<0>, &kShortRowPart<1>, &kShortRowPart<2>, &kShortRowPart<3>,
    &kShortRowPart<4>, &kShortRowPart<5>, &kShortRowPart<6>, &kShortRowPart<7>,
};
static_assert(sizeof mips16::kShortRowParts / sizeof mips16::kShortRowParts[0]
                      << kShortRowPartBits ==
                  1u << 16,
              "a part for every 16-bit instruction");

constexpr mips16::Flows mips16::kFlows = makeFlows();
static_assert(mips16::isWide(kJalMajor << 11) && mips16::isWide(kExtendMajor << 11) &&
                  !mips16::isWide(kRrMajor << 11),
              "the 32-bit instructions' major opcodes");

void mips16::findReach(uint32_t address, Instruction* instruction) {
  const Parts parts = partsOf(*instruction);
  if (instruction->hasTarget()) {
    instruction->target =
        parts.row->form == Form::kJump
            ? jalTarget(address, instruction->code)
            : address + instruction->length + static_cast<uint32_t>(immediateOf(parts));
    return;
  }
  // The base is the instruction's address (EXTEND's for an extended one) with bits 1-0
  // cleared; a load from an unaligned address faults and reads nothing.
  const uint32_t literal = (address & ~3u) + static_cast<uint32_t>(immediateOf(parts));
  instruction->loads = (literal & 3) == 0;
  if (instruction->loads) instruction->literal = literal;
}

Instruction mips16::decodeWideFlow(uint32_t address, const CodeHalves& halves) {
  if (!halves.hasSecond) return noInstruction(halves.first, 0);
  const uint32_t code = static_cast<uint32_t>(halves.first) << 16 | halves.second;
  Instruction instruction = noInstruction(code, 4);
  instruction.row = findRow(partsOf(code, 4, kReservedRowAt), 4);
  const RowFlows& row = kFlows.row[instruction.row];
  instruction.flow = row.flow;
  if (row.reaches) findReach(address, &instruction);
  return instruction;
}

Instruction decodeMips16(uint32_t address, const CodeHalves& halves) {
  Instruction instruction = decodeMips16Flow(address, halves);
  if (instruction.length == 0) return instruction;
  const Parts parts = partsOf(instruction);
  const Form form = parts.row->form;
  if (form == Form::kMemory) {
    instruction.base = static_cast<uint8_t>(rxOf(parts.op));
    instruction.offset = immediateOf(parts);
  } else if (form == Form::kMemorySp || form == Form::kStoreRa) {
    instruction.base = kRegisterSp;
    instruction.offset = immediateOf(parts);
  }
  if (form == Form::kJump || parts.row->flow.kind == Flow::kIndirectCall)
    instruction.writes = kRegisterRa;
  return instruction;
}

char* formatMips16(char* text, uint32_t address, const Instruction& instruction) {
  const Parts parts = partsOf(instruction);
  if (instruction.length == 2 && parts.op == kNop) return putLiteral(text, "nop");
  char* p =
      put(text, kMnemonics.text[instruction.row == kNoRow ? kReservedRowAt : instruction.row]);
  if (!hasOperands(parts.row->form)) return p - 1;
  return putOperands(p, parts, instruction, address);
}
