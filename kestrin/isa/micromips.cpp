// microMIPS: the rows of the 16- and 32-bit tables and the text of each form.
#include "isa/micromips.h"

#include <cstddef>
#include <iterator>

#include "isa/textwriters.h"

namespace {

// How an instruction's fields are laid out and its operands written. The 32-bit layouts name
// the fields of the word first << 16 | second as the manual does: rt 25-21, rs 20-16, rd 15-11.
enum class Form : uint8_t {
  kNone, // the mnemonic alone; codes of break, syscall, sdbbp and wait are not shown

  // 16-bit
  kAddSubtract16,      // rd 9-7, rt 6-4, rs 3-1: $rd,$rs,$rt
  kShift16,            // rd 9-7, rt 6-4, sa 3-1 (0 shifts by 8): $rd,$rt,sa
  kNot16,              // rt 5-3, rs 2-0: $rt,$rs
  kLogical16,          // rt 5-3, rs 2-0: $rt,$rt,$rs
  kMultiple16,         // list 5-4, offset 3-0 in words: $s0[-$sN],$ra,offset($sp)
  kRegister16,         // rs 4-0: $rs
  kJumpAdjust16,       // immediate 4-0 in words, added to $sp
  kMove16,             // rd 9-5, rs 4-0: $rd,$rs
  kLoadByte16,         // rt 9-7, base 6-4, offset 3-0 (15 is -1)
  kLoadHalf16,         // rt 9-7, base 6-4, offset 3-0 in halfwords
  kLoadWord16,         // rt 9-7, base 6-4, offset 3-0 in words
  kStoreByte16,        // rt 9-7 of the store subset, base 6-4, offset 3-0
  kStoreHalf16,        // as kStoreByte16, offset in halfwords
  kStoreWord16,        // as kStoreByte16, offset in words
  kStack16,            // rt 9-5, offset 4-0 in words: $rt,offset($sp)
  kGlobal16,           // rt 9-7, signed offset 6-0 in words: $rt,offset($gp)
  kAndImmediate16,     // rd 9-7, rs 6-4, immediate 3-0 from a table: $rd,$rs,immediate
  kAddFive16,          // rd 9-5, signed immediate 4-1: $rd,$rd,immediate
  kAddStack16,         // immediate 9-1 in words, encoded: $sp,$sp,immediate
  kAddTwo16,           // rd 9-7, rs 6-4, immediate 3-1 from a table: $rd,$rs,immediate
  kAddStackRegister16, // rd 9-7, immediate 6-1 in words: $rd,$sp,immediate
  kMovePair16,         // pair 9-7, rt 6-4, rs 3-1 of the move subset: $rd,$re,$rs,$rt
  kBranchZero16,       // rs 9-7, signed offset 6-0 in halfwords: $rs,target
  kBranch16,           // signed offset 9-0 in halfwords: target
  kLoadImmediate16,    // rd 9-7, immediate 6-0 (127 is -1): $rd,immediate

  // 32-bit
  kShift,          // $rt,$rs,sa with sa 15-11
  kShiftVariable,  // $rd,$rt,$rs
  kThreeRegisters, // $rd,$rs,$rt
  kExtract,        // ext: $rt,$rs,lsb,msbd+1 with msbd 15-11, lsb 10-6
  kInsert,         // ins: $rt,$rs,lsb,msb-lsb+1 with msb 15-11, lsb 10-6
  kIndexed,        // lwxs: $rd,$rt($rs), the index in rt
  kTrap,           // $rs,$rt, code with code 15-12 in hexadecimal
  kCoprocessor0,   // $rt,$rs as a number, and sel 13-11 unless it is 0
  kTwoRegisters,   // $rt,$rs
  kHardware,       // rdhwr: $rt,$rs as a number
  kMultiply,       // $rs,$rt
  kJumpLink,       // $rs alone when rt is $ra, else $rt,$rs
  kSource,         // $rs
  kInterrupt,      // di, ei: $rs unless it is $zero
  kSync,           // stype in rs unless it is 0
  kArithmetic,     // $rt,$rs,immediate read signed
  kLogical,        // $rt,$rs,immediate read unsigned
  kUpper,          // lui: $rs,immediate
  kTrapImmediate,  // $rs,immediate read signed
  kMemory,         // $rt,offset($rs) with the offset 15-0
  kMemory12,       // $rt,offset($rs) with the offset 11-0
  kCache12,        // operation or hint in rt, offset 11-0($rs)
  kMultiple,       // list in rt (bit 4 $ra, 3-0 how many of $s0-$s7,$fp), offset 11-0($rs)
  kSynci,          // offset($rs)
  kBranchTwo,      // $rs,$rt,target with the offset 15-0 in halfwords
  kBranchOne,      // $rs,target
  kJump,           // target: index 25-0 in halfwords within the 128 MB of the delay slot
  kJumpExchange,   // jalx: index 25-0 in words within the 256 MB of the delay slot
  kAddPc,          // addiupc: rs 25-23 of the 16-bit subset, offset 22-0 in words
};

struct Encoding {
  const char* mnemonic;
  uint32_t match; // the bits of `mask` in the code
  uint32_t mask;
  Form form;
  RowFlow flow = kNoFlow;
};

// 16-bit instructions, grouped by major opcode (bits 15-10) in the manual's order. Major
// opcodes 0x29, 0x31 and 0x39 are reserved.
constexpr Encoding kNarrow[] = {
    // name        match   mask    form
    {"addu", 0x0400, 0xFC01, Form::kAddSubtract16},                     // POOL16A ADDU16
    {"subu", 0x0401, 0xFC01, Form::kAddSubtract16},                     // POOL16A SUBU16
    {"lbu", 0x0800, 0xFC00, Form::kLoadByte16},                         // LBU16
    {"nop", 0x0C00, 0xFFFF, Form::kNone},                               // MOVE16 $zero,$zero
    {"move", 0x0C00, 0xFC00, Form::kMove16},                            // MOVE16
    {"sll", 0x2400, 0xFC01, Form::kShift16},                            // POOL16B SLL16
    {"srl", 0x2401, 0xFC01, Form::kShift16},                            // POOL16B SRL16
    {"lhu", 0x2800, 0xFC00, Form::kLoadHalf16},                         // LHU16
    {"andi", 0x2C00, 0xFC00, Form::kAndImmediate16},                    // ANDI16
    {"not", 0x4400, 0xFFC0, Form::kNot16},                              // POOL16C NOT16
    {"xor", 0x4440, 0xFFC0, Form::kLogical16},                          // POOL16C XOR16
    {"and", 0x4480, 0xFFC0, Form::kLogical16},                          // POOL16C AND16
    {"or", 0x44C0, 0xFFC0, Form::kLogical16},                           // POOL16C OR16
    {"lwm", 0x4500, 0xFFC0, Form::kMultiple16},                         // POOL16C LWM16
    {"swm", 0x4540, 0xFFC0, Form::kMultiple16},                         // POOL16C SWM16
    {"jr", 0x459F, 0xFFFF, Form::kRegister16, kReturn},                 // POOL16C JR16 $ra
    {"jr", 0x4580, 0xFFE0, Form::kRegister16, kJumpRegister},           // POOL16C JR16
    {"jrc", 0x45BF, 0xFFFF, Form::kRegister16, kCompactReturn},         // POOL16C JRC $ra
    {"jrc", 0x45A0, 0xFFE0, Form::kRegister16, kCompactJumpRegister},   // POOL16C JRC
    {"jalr", 0x45C0, 0xFFE0, Form::kRegister16, kCallRegister},         // POOL16C JALR16
    {"jalrs", 0x45E0, 0xFFE0, Form::kRegister16, kCallRegister},        // POOL16C JALRS16
    {"mfhi", 0x4600, 0xFFE0, Form::kRegister16},                        // POOL16C MFHI16
    {"mflo", 0x4640, 0xFFE0, Form::kRegister16},                        // POOL16C MFLO16
    {"break", 0x4680, 0xFFF0, Form::kNone},                             // POOL16C BREAK16
    {"sdbbp", 0x46C0, 0xFFF0, Form::kNone},                             // POOL16C SDBBP16
    {"jraddiusp", 0x4700, 0xFFE0, Form::kJumpAdjust16, kCompactReturn}, // POOL16C JRADDIUSP
    {"lw", 0x4800, 0xFC00, Form::kStack16},                             // LWSP16
    {"addiu", 0x4C00, 0xFC01, Form::kAddFive16},                        // POOL16D ADDIUS5
    {"addiu", 0x4C01, 0xFC01, Form::kAddStack16},                       // POOL16D ADDIUSP
    {"lw", 0x6400, 0xFC00, Form::kGlobal16},                            // LWGP16
    {"lw", 0x6800, 0xFC00, Form::kLoadWord16},                          // LW16
    {"addiu", 0x6C00, 0xFC01, Form::kAddTwo16},                         // POOL16E ADDIUR2
    {"addiu", 0x6C01, 0xFC01, Form::kAddStackRegister16},               // POOL16E ADDIUR1SP
    {"movep", 0x8400, 0xFC01, Form::kMovePair16},                       // POOL16F MOVEP
    {"sb", 0x8800, 0xFC00, Form::kStoreByte16},                         // SB16
    {"beqz", 0x8C00, 0xFC00, Form::kBranchZero16, kBranch},             // BEQZ16
    {"sh", 0xA800, 0xFC00, Form::kStoreHalf16},                         // SH16
    {"bnez", 0xAC00, 0xFC00, Form::kBranchZero16, kBranch},             // BNEZ16
    {"sw", 0xC800, 0xFC00, Form::kStack16},                             // SWSP16
    {"b", 0xCC00, 0xFC00, Form::kBranch16, kJump},                      // B16
    {"sw", 0xE800, 0xFC00, Form::kStoreWord16},                         // SW16
    {"li", 0xEC00, 0xFC00, Form::kLoadImmediate16},                     // LI16
};

// 32-bit instructions, grouped by major opcode (bits 31-26) and, within POOL32A, by its minor
// opcode (bits 5-0), in the manual's order. A row before a wider one takes its special cases.
constexpr Encoding kWide[] = {
    // name        match       mask        form
    {"nop", 0x00000000, 0xFFFFFFFF, Form::kNone},                         // SLL32 $zero,$zero,0
    {"ssnop", 0x00000800, 0xFFFFFFFF, Form::kNone},                       // SLL32 $zero,$zero,1
    {"ehb", 0x00001800, 0xFFFFFFFF, Form::kNone},                         // SLL32 $zero,$zero,3
    {"pause", 0x00002800, 0xFFFFFFFF, Form::kNone},                       // SLL32 $zero,$zero,5
    {"sll", 0x00000000, 0xFC0007FF, Form::kShift},                        // POOL32A
    {"srl", 0x00000040, 0xFC0007FF, Form::kShift},                        //
    {"sra", 0x00000080, 0xFC0007FF, Form::kShift},                        //
    {"rotr", 0x000000C0, 0xFC0007FF, Form::kShift},                       //
    {"break", 0x00000007, 0xFC00003F, Form::kNone},                       //
    {"ins", 0x0000000C, 0xFC00003F, Form::kInsert},                       //
    {"sllv", 0x00000010, 0xFC0007FF, Form::kShiftVariable},               //
    {"srlv", 0x00000050, 0xFC0007FF, Form::kShiftVariable},               //
    {"srav", 0x00000090, 0xFC0007FF, Form::kShiftVariable},               //
    {"rotrv", 0x000000D0, 0xFC0007FF, Form::kShiftVariable},              //
    {"add", 0x00000110, 0xFC0007FF, Form::kThreeRegisters},               //
    {"addu", 0x00000150, 0xFC0007FF, Form::kThreeRegisters},              //
    {"sub", 0x00000190, 0xFC0007FF, Form::kThreeRegisters},               //
    {"subu", 0x000001D0, 0xFC0007FF, Form::kThreeRegisters},              //
    {"mul", 0x00000210, 0xFC0007FF, Form::kThreeRegisters},               //
    {"and", 0x00000250, 0xFC0007FF, Form::kThreeRegisters},               //
    {"or", 0x00000290, 0xFC0007FF, Form::kThreeRegisters},                //
    {"nor", 0x000002D0, 0xFC0007FF, Form::kThreeRegisters},               //
    {"xor", 0x00000310, 0xFC0007FF, Form::kThreeRegisters},               //
    {"slt", 0x00000350, 0xFC0007FF, Form::kThreeRegisters},               //
    {"sltu", 0x00000390, 0xFC0007FF, Form::kThreeRegisters},              //
    {"movn", 0x00000018, 0xFC0007FF, Form::kThreeRegisters},              //
    {"movz", 0x00000058, 0xFC0007FF, Form::kThreeRegisters},              //
    {"lwxs", 0x00000118, 0xFC0007FF, Form::kIndexed},                     //
    {"ext", 0x0000002C, 0xFC00003F, Form::kExtract},                      //
    {"teq", 0x0000003C, 0xFC000FFF, Form::kTrap},                         // POOL32AXF, by bits 10-6
    {"tlt", 0x0000083C, 0xFC000FFF, Form::kTrap},                         //
    {"mfc0", 0x000000FC, 0xFC00C7FF, Form::kCoprocessor0},                //
    {"rdpgpr", 0x0000E17C, 0xFC00FFFF, Form::kTwoRegisters},              //
    {"wrpgpr", 0x0000F17C, 0xFC00FFFF, Form::kTwoRegisters},              //
    {"tge", 0x0000023C, 0xFC000FFF, Form::kTrap},                         //
    {"tltu", 0x00000A3C, 0xFC000FFF, Form::kTrap},                        //
    {"mtc0", 0x000002FC, 0xFC00C7FF, Form::kCoprocessor0},                //
    {"seb", 0x00002B3C, 0xFC00FFFF, Form::kTwoRegisters},                 //
    {"seh", 0x00003B3C, 0xFC00FFFF, Form::kTwoRegisters},                 //
    {"clo", 0x00004B3C, 0xFC00FFFF, Form::kTwoRegisters},                 //
    {"clz", 0x00005B3C, 0xFC00FFFF, Form::kTwoRegisters},                 //
    {"rdhwr", 0x00006B3C, 0xFC00FFFF, Form::kHardware},                   //
    {"wsbh", 0x00007B3C, 0xFC00FFFF, Form::kTwoRegisters},                //
    {"mult", 0x00008B3C, 0xFC00FFFF, Form::kMultiply},                    //
    {"multu", 0x00009B3C, 0xFC00FFFF, Form::kMultiply},                   //
    {"div", 0x0000AB3C, 0xFC00FFFF, Form::kMultiply},                     //
    {"divu", 0x0000BB3C, 0xFC00FFFF, Form::kMultiply},                    //
    {"madd", 0x0000CB3C, 0xFC00FFFF, Form::kMultiply},                    //
    {"maddu", 0x0000DB3C, 0xFC00FFFF, Form::kMultiply},                   //
    {"msub", 0x0000EB3C, 0xFC00FFFF, Form::kMultiply},                    //
    {"msubu", 0x0000FB3C, 0xFC00FFFF, Form::kMultiply},                   //
    {"tlbp", 0x0000037C, 0xFFFFFFFF, Form::kNone},                        //
    {"tlbr", 0x0000137C, 0xFFFFFFFF, Form::kNone},                        //
    {"tlbwi", 0x0000237C, 0xFFFFFFFF, Form::kNone},                       //
    {"tlbwr", 0x0000337C, 0xFFFFFFFF, Form::kNone},                       //
    {"tlbinv", 0x0000437C, 0xFFFFFFFF, Form::kNone},                      //
    {"tlbinvf", 0x0000537C, 0xFFFFFFFF, Form::kNone},                     //
    {"sync", 0x00006B7C, 0xFFE0FFFF, Form::kSync},                        //
    {"syscall", 0x00008B7C, 0xFC00FFFF, Form::kNone},                     //
    {"wait", 0x0000937C, 0xFC00FFFF, Form::kNone},                        //
    {"sdbbp", 0x0000DB7C, 0xFC00FFFF, Form::kNone},                       //
    {"deret", 0x0000E37C, 0xFFFFFFFF, Form::kNone, kCompactReturn},       //
    {"eret", 0x0000F37C, 0xFFFFFFFF, Form::kNone, kCompactReturn},        //
    {"tgeu", 0x0000043C, 0xFC000FFF, Form::kTrap},                        //
    {"tne", 0x00000C3C, 0xFC000FFF, Form::kTrap},                         //
    {"mfhi", 0x00000D7C, 0xFFE0FFFF, Form::kSource},                      //
    {"mflo", 0x00001D7C, 0xFFE0FFFF, Form::kSource},                      //
    {"mthi", 0x00002D7C, 0xFFE0FFFF, Form::kSource},                      //
    {"mtlo", 0x00003D7C, 0xFFE0FFFF, Form::kSource},                      //
    {"jr", 0x001F0F3C, 0xFFFFFFFF, Form::kSource, kReturn},               // JALR $zero,$ra
    {"jr", 0x00000F3C, 0xFFE0FFFF, Form::kSource, kJumpRegister},         // JALR with rt $zero
    {"jalr", 0x00000F3C, 0xFC00FFFF, Form::kJumpLink, kCallRegister},     //
    {"jr.hb", 0x00001F3C, 0xFFE0FFFF, Form::kSource, kJumpRegister},      //
    {"jalr.hb", 0x00001F3C, 0xFC00FFFF, Form::kJumpLink, kCallRegister},  //
    {"jrs", 0x00004F3C, 0xFFE0FFFF, Form::kSource, kJumpRegister},        //
    {"jalrs", 0x00004F3C, 0xFC00FFFF, Form::kJumpLink, kCallRegister},    //
    {"jrs.hb", 0x00005F3C, 0xFFE0FFFF, Form::kSource, kJumpRegister},     //
    {"jalrs.hb", 0x00005F3C, 0xFC00FFFF, Form::kJumpLink, kCallRegister}, //
    {"di", 0x0000477C, 0xFFE0FFFF, Form::kInterrupt},                     //
    {"ei", 0x0000577C, 0xFFE0FFFF, Form::kInterrupt},                     //
    {"addi", 0x10000000, 0xFC000000, Form::kArithmetic},                  // ADDI32
    {"lbu", 0x14000000, 0xFC000000, Form::kMemory},                       // LBU32
    {"sb", 0x18000000, 0xFC000000, Form::kMemory},                        // SB32
    {"lb", 0x1C000000, 0xFC000000, Form::kMemory},                        // LB32
    {"lwp", 0x20001000, 0xFC00F000, Form::kMemory12},                     // POOL32B
    {"lwm", 0x20005000, 0xFC00F000, Form::kMultiple},                     //
    {"cache", 0x20006000, 0xFC00F000, Form::kCache12},                    //
    {"swp", 0x20009000, 0xFC00F000, Form::kMemory12},                     //
    {"swm", 0x2000D000, 0xFC00F000, Form::kMultiple},                     //
    {"addiu", 0x30000000, 0xFC000000, Form::kArithmetic},                 // ADDIU32
    {"lhu", 0x34000000, 0xFC000000, Form::kMemory},                       // LHU32
    {"sh", 0x38000000, 0xFC000000, Form::kMemory},                        // SH32
    {"lh", 0x3C000000, 0xFC000000, Form::kMemory},                        // LH32
    {"bltz", 0x40000000, 0xFFE00000, Form::kBranchOne, kBranch},          // POOL32I
    {"bltzal", 0x40200000, 0xFFE00000, Form::kBranchOne, kBranch},        //
    {"bgez", 0x40400000, 0xFFE00000, Form::kBranchOne, kBranch},          //
    {"bgezal", 0x40600000, 0xFFE00000, Form::kBranchOne, kBranch},        //
    {"blez", 0x40800000, 0xFFE00000, Form::kBranchOne, kBranch},          //
    {"bnezc", 0x40A00000, 0xFFE00000, Form::kBranchOne, kCompactBranch},  //
    {"bgtz", 0x40C00000, 0xFFE00000, Form::kBranchOne, kBranch},          //
    {"beqzc", 0x40E00000, 0xFFE00000, Form::kBranchOne, kCompactBranch},  //
    {"tlti", 0x41000000, 0xFFE00000, Form::kTrapImmediate},               //
    {"tgei", 0x41200000, 0xFFE00000, Form::kTrapImmediate},               //
    {"tltiu", 0x41400000, 0xFFE00000, Form::kTrapImmediate},              //
    {"tgeiu", 0x41600000, 0xFFE00000, Form::kTrapImmediate},              //
    {"tnei", 0x41800000, 0xFFE00000, Form::kTrapImmediate},               //
    {"lui", 0x41A00000, 0xFFE00000, Form::kUpper},                        //
    {"teqi", 0x41C00000, 0xFFE00000, Form::kTrapImmediate},               //
    {"synci", 0x42000000, 0xFFE00000, Form::kSynci},                      //
    {"bltzals", 0x42200000, 0xFFE00000, Form::kBranchOne, kBranch},       //
    {"bgezals", 0x42600000, 0xFFE00000, Form::kBranchOne, kBranch},       //
    {"ori", 0x50000000, 0xFC000000, Form::kLogical},                      // ORI32
    {"lwl", 0x60000000, 0xFC00F000, Form::kMemory12},                     // POOL32C
    {"lwr", 0x60001000, 0xFC00F000, Form::kMemory12},                     //
    {"pref", 0x60002000, 0xFC00F000, Form::kCache12},                     //
    {"ll", 0x60003000, 0xFC00F000, Form::kMemory12},                      //
    {"swl", 0x60008000, 0xFC00F000, Form::kMemory12},                     //
    {"swr", 0x60009000, 0xFC00F000, Form::kMemory12},                     //
    {"sc", 0x6000B000, 0xFC00F000, Form::kMemory12},                      //
    {"xori", 0x70000000, 0xFC000000, Form::kLogical},                     // XORI32
    {"jals", 0x74000000, 0xFC000000, Form::kJump, kCall},                 // JALS32
    {"addiu", 0x78000000, 0xFC000000, Form::kAddPc},                      // ADDIUPC
    {"slti", 0x90000000, 0xFC000000, Form::kArithmetic},                  // SLTI32
    {"beq", 0x94000000, 0xFC000000, Form::kBranchTwo, kBranch},           // BEQ32
    {"sltiu", 0xB0000000, 0xFC000000, Form::kArithmetic},                 // SLTIU32
    {"bne", 0xB4000000, 0xFC000000, Form::kBranchTwo, kBranch},           // BNE32
    {"andi", 0xD0000000, 0xFC000000, Form::kLogical},                     // ANDI32
    {"j", 0xD4000000, 0xFC000000, Form::kJump, kJump},                    // J32
    {"jalx", 0xF0000000, 0xFC000000, Form::kJumpExchange, kExchange},     // JALX32
    {"jal", 0xF4000000, 0xFC000000, Form::kJump, kCall},                  // JAL32
    {"sw", 0xF8000000, 0xFC000000, Form::kMemory},                        // SW32
    {"lw", 0xFC000000, 0xFC000000, Form::kMemory},                        // LW32
};

// ---- Finding a code's row ------------------------------------------------------------------

using micromips::bits;
using micromips::Index;
using micromips::kMajorKeys;
using micromips::kScanRows;
using micromips::kWideKeys;
using micromips::Reach;
using micromips::Span;
using micromips::wideKey;

constexpr uint32_t kPool16c = 0x11; // major opcode

constexpr uint32_t kNarrowKeys = kMajorKeys + 16; // and POOL16C by bits 9-6

// 010001 mmmm xxxxxx
constexpr uint32_t narrowKey(uint32_t code) {
  const uint32_t major = bits(code, 15, 10);
  return major == kPool16c ? kMajorKeys + bits(code, 9, 6) : major;
}

// The bits of `code` that choose its key: those whose change moves the code to another key.
constexpr uint32_t keyFields(uint32_t code, uint32_t (*key)(uint32_t)) {
  uint32_t fields = 0;
  for (unsigned bit = 0; bit < 32; ++bit)
    if (key(code ^ (1u << bit)) != key(code)) fields |= 1u << bit;
  return fields;
}

// Reserved values that the masks cannot tell.
constexpr bool hasReservedValues(const Encoding& encoding) {
  return encoding.form == Form::kMultiple;
}

template <uint32_t kKeys, size_t kRows>
constexpr Index<kKeys> makeIndex(const Encoding (&rows)[kRows], uint32_t (*key)(uint32_t)) {
  Index<kKeys> index{};
  for (size_t i = kRows; i-- > 0;) {
    Span& span = index.spans[key(rows[i].match)];
    if (span.end == 0) span.end = static_cast<uint8_t>(i + 1);
    span.begin = static_cast<uint8_t>(i);
  }
  for (Span& span : index.spans) {
    const Encoding& first = rows[span.begin];
    const bool whole = span.end == span.begin + 1 && !hasReservedValues(first) &&
                       (first.mask & ~keyFields(first.match, key)) == 0;
    span.row = span.end == 0 ? kNoRow : whole ? span.begin : kScanRows;
  }
  return index;
}

// Every row's key lies in its mask, and the rows of a key stand together.
template <uint32_t kKeys, size_t kRows>
constexpr bool isIndexable(const Encoding (&rows)[kRows], uint32_t (*key)(uint32_t)) {
  const Index<kKeys> index = makeIndex<kKeys>(rows, key);
  for (size_t i = 0; i < kRows; ++i) {
    const Encoding& row = rows[i];
    const Span& span = index.spans[key(row.match)];
    for (size_t j = span.begin; j < span.end; ++j)
      if (key(rows[j].match) != key(row.match)) return false;
    if ((row.match & ~row.mask) != 0 || key(row.match | ~row.mask) != key(row.match)) return false;
  }
  return kRows < kScanRows;
}

// Where the target of a row of `form` lies.
constexpr Reach reachOf(Form form) {
  switch (form) {
  case Form::kBranchZero16: return Reach::kBranch7;
  case Form::kBranch16: return Reach::kBranch10;
  case Form::kBranchTwo:
  case Form::kBranchOne: return Reach::kBranch16;
  case Form::kJump: return Reach::kJump;
  case Form::kJumpExchange: return Reach::kJumpExchange;
  default: return Reach::kNone;
  }
}

// The forms that have a target are the rows whose flow leads to one.
template <size_t kRows> constexpr bool flowsAgree(const Encoding (&rows)[kRows]) {
  for (const Encoding& row : rows) {
    const Flow kind = row.flow.kind;
    const bool leads = kind == Flow::kBranch || kind == Flow::kJump || kind == Flow::kCall;
    if (leads != (reachOf(row.form) != Reach::kNone)) return false;
  }
  return true;
}

static_assert(flowsAgree(kNarrow) && flowsAgree(kWide), "a branch's row without its flow");
static_assert(isIndexable<kNarrowKeys>(kNarrow, narrowKey), "16-bit rows out of order");
static_assert(isIndexable<kWideKeys>(kWide, wideKey), "32-bit rows out of order");

constexpr Index<kNarrowKeys> kNarrowIndex = makeIndex<kNarrowKeys>(kNarrow, narrowKey);

// A register list of LWM32 and SWM32 in rt: bit 4 for $ra, bits 3-0 for how many of
// $s0-$s7,$fp; more than nine, or none at all, is reserved.
constexpr bool isRegisterList(uint32_t list) {
  return (list & 0xF) <= 9 && list != 0;
}

constexpr bool isReserved(const Encoding& encoding, uint32_t code) {
  return hasReservedValues(encoding) && !isRegisterList(bits(code, 25, 21));
}

// The row of `code` among the rows of its key, compared in turn, or kNoRow.
template <size_t kRows>
constexpr uint8_t scanRows(const Encoding (&rows)[kRows], const Span& span, uint32_t code) {
  for (unsigned i = span.begin; i < span.end; ++i)
    if ((code & rows[i].mask) == rows[i].match)
      return isReserved(rows[i], code) ? kNoRow : static_cast<uint8_t>(i);
  return kNoRow;
}

// Every code that each row matches, from the last row to the first: a code that several rows
// match keeps the first, as a scan of its key's rows finds it (the rows of other keys match
// none of its codes). A row at a time, so that the table is made in few enough steps for any
// compiler's limit on constant evaluation.
constexpr micromips::NarrowRows makeNarrowRows() {
  micromips::NarrowRows rows{};
  for (uint8_t& row : rows.row)
    row = kNoRow;
  for (size_t i = sizeof kNarrow / sizeof kNarrow[0]; i-- > 0;) {
    const uint32_t free = ~kNarrow[i].mask & 0xFFFF;
    // Each subset of the free bits in turn, from none to all of them.
    for (uint32_t bits = 0;; bits = (bits - free) & free) {
      rows.row[kNarrow[i].match | bits] = static_cast<uint8_t>(i);
      if (bits == free) break;
    }
  }
  return rows;
}

// The table agrees with a scan of the rows, code by code.
constexpr bool narrowRowsAgree(const micromips::NarrowRows& rows) {
  for (uint32_t code = 0; code < (1u << 16); ++code)
    if (rows.row[code] != scanRows(kNarrow, kNarrowIndex.spans[narrowKey(code)], code))
      return false;
  return true;
}

template <size_t kRows> constexpr micromips::Flows makeFlows(const Encoding (&rows)[kRows]) {
  micromips::Flows flows{};
  for (micromips::RowFlows& row : flows.row)
    row = {kNoFlow, Reach::kNone};
  for (size_t i = 0; i < kRows; ++i)
    flows.row[i] = {rows[i].flow, reachOf(rows[i].form)};
  return flows;
}

} // namespace

constexpr micromips::Index<kWideKeys> micromips::kWideIndex = makeIndex<kWideKeys>(kWide, wideKey);
constexpr micromips::NarrowRows micromips::kNarrowRows = makeNarrowRows();
static_assert(narrowRowsAgree(micromips::kNarrowRows), "a 16-bit code's row differs");
constexpr micromips::Flows micromips::kNarrowFlows = makeFlows(kNarrow);
constexpr micromips::Flows micromips::kWideFlows = makeFlows(kWide);

uint8_t micromips::scanWideRows(uint32_t code) {
  return scanRows(kWide, kWideIndex.spans[wideKey(code)], code);
}

namespace {

// ---- Operands --------------------------------------------------------------------------------

// The 3-bit register fields of the 16-bit instructions, by encoding: most name
// kCompressedRegisters; the stores' source has $zero for $s0; movep's sources and destination
// pairs are subsets of their own.
constexpr uint8_t kStoreSource[8] = {0, 17, 2, 3, 4, 5, 6, 7};
constexpr uint8_t kMoveSource[8] = {0, 17, 2, 3, 16, 18, 19, 20};
constexpr uint8_t kMoveFirst[8] = {5, 5, 6, 4, 4, 4, 4, 4};
constexpr uint8_t kMoveSecond[8] = {6, 7, 7, 21, 22, 5, 6, 7};

// The immediates of ANDI16 and ADDIUR2, by encoding.
constexpr uint16_t kAndImmediates[16] = {128, 1,  2,  3,  4,  7,   8,     15,
                                         16,  31, 32, 63, 64, 255, 32768, 65535};
constexpr int8_t kAddTwoImmediates[8] = {1, 4, 8, 12, 16, 20, 24, -1};

constexpr uint32_t kSp = 29;
constexpr uint32_t kGp = 28;
constexpr uint8_t kRa = 31;
constexpr uint32_t kFp = 30;
constexpr uint32_t kS0 = 16;

// An offset or immediate counted in words.
int words(uint32_t field) {
  return static_cast<int>(field) * 4;
}

// "$rt,offset($base)"
char* putMemory(char* p, uint32_t rt, int offset, uint32_t base) {
  return putDecimalOffset(putComma(putRegister(p, rt)), offset, base);
}

// An operation, hint or kind code: "0x%X".
char* putCode(char* p, uint32_t code) {
  return putHex(putLiteral(p, "0x"), code);
}

// The first `count` of $s0-$s7,$fp: "$s0", "$s0-$s3", "$s0-$s7,$fp".
char* putSavedRegisters(char* p, uint32_t count) {
  p = putRegister(p, kS0);
  if (count == 9) return putRegister(putComma(putRegister(putChar(p, '-'), kS0 + 7)), kFp);
  if (count > 1) p = putRegister(putChar(p, '-'), kS0 + count - 1);
  return p;
}

// 010001 010x ll oooo: LWM16, SWM16
char* formatMultiple16(char* p, uint32_t code) {
  p = putComma(putSavedRegisters(p, bits(code, 5, 4) + 1));
  return putDecimalOffset(putComma(putRegister(p, kRa)), words(bits(code, 3, 0)), kSp);
}

// 001000 lllll sssss xxxx oooooooooooo: LWM32, SWM32
char* formatMultiple(char* p, uint32_t code) {
  const uint32_t list = bits(code, 25, 21);
  if ((list & 0xF) != 0) p = putComma(putSavedRegisters(p, list & 0xF));
  if ((list & 0x10) != 0) p = putComma(putRegister(p, kRa));
  return putDecimalOffset(p, signExtend(bits(code, 11, 0), 12), bits(code, 20, 16));
}

// 001001 ddd ttt sss x: SLL16, SRL16
char* formatShift16(char* p, uint32_t code) {
  const uint32_t amount = bits(code, 3, 1);
  p = putRegisterPair(p, kCompressedRegisters[bits(code, 9, 7)],
                      kCompressedRegisters[bits(code, 6, 4)]);
  return putUnsigned(putComma(p), amount == 0 ? 8 : amount);
}

// 0oo010 ttt bbb oooo: LBU16, LHU16, LW16 and, with the store subset, SB16, SH16, SW16; the
// offset counts units of the access's size, and for LBU16 alone 15 is -1
char* formatMemory16(char* p, uint32_t code, bool load, int size) {
  const uint32_t units = bits(code, 3, 0);
  const bool byteBefore = load && size == 1 && units == 15;
  const int offset = byteBefore ? -1 : static_cast<int>(units) * size;
  const uint8_t* data = load ? kCompressedRegisters : kStoreSource;
  return putMemory(p, data[bits(code, 9, 7)], offset, kCompressedRegisters[bits(code, 6, 4)]);
}

// 010011 iiiiiiiii 1: ADDIUSP; the ends of the 9-bit range stand for the values just beyond it
int stackAdjustment(uint32_t code) {
  const uint32_t encoded = bits(code, 9, 1);
  if (encoded < 2) return words(encoded + 256);
  if (encoded >= 510) return (static_cast<int>(encoded) - 768) * 4;
  return signExtend(encoded, 9) * 4;
}

// 100001 ppp ttt sss 0: MOVEP
char* formatMovePair(char* p, uint32_t code) {
  const uint32_t pair = bits(code, 9, 7);
  p = putComma(putRegisterPair(p, kMoveFirst[pair], kMoveSecond[pair]));
  return putRegisterPair(p, kMoveSource[bits(code, 3, 1)], kMoveSource[bits(code, 6, 4)]);
}

// 111011 ddd iiiiiii: LI16
int loadImmediate(uint32_t code) {
  const uint32_t immediate = bits(code, 6, 0);
  return immediate == 127 ? -1 : static_cast<int>(immediate);
}

char* formatNarrow(char* p, Form form, uint32_t code) {
  const uint32_t high3 = kCompressedRegisters[bits(code, 9, 7)];
  const uint32_t middle3 = kCompressedRegisters[bits(code, 6, 4)];
  switch (form) {
  case Form::kAddSubtract16:
    return putRegisterTriple(p, high3, kCompressedRegisters[bits(code, 3, 1)], middle3);
  case Form::kShift16: return formatShift16(p, code);
  case Form::kNot16:
    return putRegisterPair(p, kCompressedRegisters[bits(code, 5, 3)],
                           kCompressedRegisters[bits(code, 2, 0)]);
  case Form::kLogical16: {
    const uint32_t rt = kCompressedRegisters[bits(code, 5, 3)];
    return putRegisterTriple(p, rt, rt, kCompressedRegisters[bits(code, 2, 0)]);
  }
  case Form::kMultiple16: return formatMultiple16(p, code);
  case Form::kRegister16: return putRegister(p, bits(code, 4, 0));
  case Form::kJumpAdjust16: return putArithmetic(p, words(bits(code, 4, 0)));
  case Form::kMove16: return putRegisterPair(p, bits(code, 9, 5), bits(code, 4, 0));
  case Form::kLoadByte16: return formatMemory16(p, code, true, 1);
  case Form::kLoadHalf16: return formatMemory16(p, code, true, 2);
  case Form::kLoadWord16: return formatMemory16(p, code, true, 4);
  case Form::kStoreByte16: return formatMemory16(p, code, false, 1);
  case Form::kStoreHalf16: return formatMemory16(p, code, false, 2);
  case Form::kStoreWord16: return formatMemory16(p, code, false, 4);
  case Form::kStack16: return putMemory(p, bits(code, 9, 5), words(bits(code, 4, 0)), kSp);
  case Form::kGlobal16: return putMemory(p, high3, signExtend(bits(code, 6, 0), 7) * 4, kGp);
  case Form::kAndImmediate16:
    return putHalf(putComma(putRegisterPair(p, high3, middle3)), kAndImmediates[bits(code, 3, 0)]);
  case Form::kAddFive16: {
    const uint32_t rd = bits(code, 9, 5);
    return putArithmetic(putComma(putRegisterPair(p, rd, rd)), signExtend(bits(code, 4, 1), 4));
  }
  case Form::kAddStack16:
    return putArithmetic(putComma(putRegisterPair(p, kSp, kSp)), stackAdjustment(code));
  case Form::kAddTwo16:
    return putArithmetic(putComma(putRegisterPair(p, high3, middle3)),
                         kAddTwoImmediates[bits(code, 3, 1)]);
  case Form::kAddStackRegister16:
    return putArithmetic(putComma(putRegisterPair(p, high3, kSp)), words(bits(code, 6, 1)));
  case Form::kMovePair16: return formatMovePair(p, code);
  case Form::kLoadImmediate16:
    return putArithmetic(putComma(putRegister(p, high3)), loadImmediate(code));
  case Form::kBranchZero16: return putComma(putRegister(p, high3));
  default: return p; // the target follows
  }
}

// 000000 ttttt sssss ccc...: a coprocessor 0 register by number and its select
char* formatCoprocessor0(char* p, uint32_t rt, uint32_t rs, uint32_t select) {
  p = putUnsigned(putLiteral(putRegister(p, rt), ",$"), rs);
  return select == 0 ? p : putUnsigned(putComma(p), select);
}

// ext: size msbd + 1; ins: size msb - lsb + 1, which is not positive when msb is below lsb
char* formatBitField(char* p, uint32_t code, int size) {
  p = putComma(putRegisterPair(p, bits(code, 25, 21), bits(code, 20, 16)));
  return putSigned(putComma(putUnsigned(p, bits(code, 10, 6))), size);
}

// oooooo ttttt sssss ddddd xxxxxxxxxxx, or an immediate in bits 15-0
char* formatWide(char* p, Form form, uint32_t code) {
  const uint32_t rt = bits(code, 25, 21);
  const uint32_t rs = bits(code, 20, 16);
  const uint32_t rd = bits(code, 15, 11);
  const uint32_t immediate = bits(code, 15, 0);
  const int offset12 = signExtend(bits(code, 11, 0), 12);
  switch (form) {
  case Form::kShift: return putUnsigned(putComma(putRegisterPair(p, rt, rs)), rd);
  case Form::kShiftVariable: return putRegisterTriple(p, rd, rt, rs);
  case Form::kThreeRegisters: return putRegisterTriple(p, rd, rs, rt);
  case Form::kExtract: return formatBitField(p, code, static_cast<int>(rd) + 1);
  case Form::kInsert:
    return formatBitField(p, code, static_cast<int>(rd) - static_cast<int>(bits(code, 10, 6)) + 1);
  case Form::kIndexed:
    return putChar(putRegister(putChar(putRegisterPair(p, rd, rt), '('), rs), ')');
  case Form::kTrap: return putHex(putLiteral(putRegisterPair(p, rs, rt), ", "), bits(code, 15, 12));
  case Form::kCoprocessor0: return formatCoprocessor0(p, rt, rs, bits(code, 13, 11));
  case Form::kTwoRegisters: return putRegisterPair(p, rt, rs);
  case Form::kHardware: return putUnsigned(putLiteral(putRegister(p, rt), ",$"), rs);
  case Form::kMultiply: return putRegisterPair(p, rs, rt);
  case Form::kJumpLink: return rt == kRa ? putRegister(p, rs) : putRegisterPair(p, rt, rs);
  case Form::kSource:
  case Form::kInterrupt: return putRegister(p, rs);
  case Form::kSync: return putCode(p, rs);
  case Form::kArithmetic:
    return putArithmetic(putComma(putRegisterPair(p, rt, rs)), signExtend(immediate, 16));
  case Form::kLogical: return putHalf(putComma(putRegisterPair(p, rt, rs)), immediate);
  case Form::kUpper: return putHalf(putComma(putRegister(p, rs)), immediate);
  case Form::kTrapImmediate:
    return putArithmetic(putComma(putRegister(p, rs)), signExtend(immediate, 16));
  case Form::kMemory: return putMemory(p, rt, signExtend(immediate, 16), rs);
  case Form::kMemory12: return putMemory(p, rt, offset12, rs);
  case Form::kCache12: return putDecimalOffset(putComma(putCode(p, rt)), offset12, rs);
  case Form::kMultiple: return formatMultiple(p, code);
  case Form::kSynci: return putDecimalOffset(p, signExtend(immediate, 16), rs);
  case Form::kBranchTwo: return putComma(putRegisterPair(p, rs, rt));
  case Form::kBranchOne: return putComma(putRegister(p, rs));
  case Form::kAddPc: {
    // 011110 sss iiiiiiiiiiiiiiiiiiiiiii
    const int added =
        static_cast<int>(static_cast<uint32_t>(signExtend(bits(code, 22, 0), 23)) << 2);
    p = putLiteral(putRegister(p, kCompressedRegisters[bits(code, 25, 23)]), ",$pc,");
    return putChar(putSigned(putLiteral(putWord(p, static_cast<uint32_t>(added)), " ("), added),
                   ')');
  }
  default: return p; // the target follows
  }
}

// The address that a load or store forms from its base register and offset.
void findAddress(Form form, uint32_t code, Instruction* instruction) {
  const uint32_t middle3 = kCompressedRegisters[bits(code, 6, 4)];
  int offset = 0;
  uint32_t base = kNoRegister;
  switch (form) {
  case Form::kLoadByte16:
    base = middle3;
    offset = bits(code, 3, 0) == 15 ? -1 : static_cast<int>(bits(code, 3, 0));
    break;
  case Form::kStoreByte16: base = middle3, offset = static_cast<int>(bits(code, 3, 0)); break;
  case Form::kLoadHalf16:
  case Form::kStoreHalf16: base = middle3, offset = static_cast<int>(bits(code, 3, 0)) * 2; break;
  case Form::kLoadWord16:
  case Form::kStoreWord16: base = middle3, offset = words(bits(code, 3, 0)); break;
  case Form::kStack16: base = kSp, offset = words(bits(code, 4, 0)); break;
  case Form::kGlobal16: base = kGp, offset = signExtend(bits(code, 6, 0), 7) * 4; break;
  case Form::kMemory: base = bits(code, 20, 16), offset = signExtend(bits(code, 15, 0), 16); break;
  case Form::kMemory12:
    base = bits(code, 20, 16), offset = signExtend(bits(code, 11, 0), 12);
    break;
  default: return;
  }
  instruction->base = static_cast<uint8_t>(base);
  instruction->offset = offset;
}

const Encoding& encodingOf(const Instruction& instruction) {
  return (instruction.length == 4 ? kWide : kNarrow)[instruction.row];
}

// Each row's mnemonic and the tab before its operands as one block, so that a line takes them
// in one move; one without operands leaves the tab out.
constexpr auto kTab = [](size_t) { return "\t"; };
constexpr auto kNarrowMnemonics = mnemonicTexts<LongBlockText, std::size(kNarrow)>(
    [](size_t i) { return kNarrow[i].mnemonic; }, kTab);
constexpr auto kWideMnemonics = mnemonicTexts<LongBlockText, std::size(kWide)>(
    [](size_t i) { return kWide[i].mnemonic; }, kTab);

const LongBlockText& mnemonicOf(const Instruction& instruction) {
  return instruction.length == 4 ? kWideMnemonics.text[instruction.row]
                                 : kNarrowMnemonics.text[instruction.row];
}

// Forms whose operands are left out for some values of a field.
bool hasOperands(Form form, uint32_t code) {
  switch (form) {
  case Form::kNone: return false;
  case Form::kInterrupt:
  case Form::kSync: return bits(code, 20, 16) != 0;
  default: return true;
  }
}

} // namespace

Instruction decodeMicroMips(uint32_t address, const CodeHalves& halves) {
  Instruction instruction = decodeMicroMipsFlow(address, halves);
  if (instruction.length == 0 || instruction.row == kNoRow) return instruction;
  const Form form = encodingOf(instruction).form;
  // jal, jals and jalx link; j and the branches do not.
  const bool jumps = form == Form::kJump || form == Form::kJumpExchange;
  if (jumps && instruction.flow.kind == Flow::kCall) instruction.writes = kRa;
  findAddress(form, instruction.code, &instruction);
  return instruction;
}

char* formatMicroMips(char* text, uint32_t /*address*/, const Instruction& instruction) {
  const bool wide = instruction.length == 4;
  if (instruction.length == 0 || instruction.row == kNoRow) return putLiteral(text, "???");
  const Encoding* encoding = &encodingOf(instruction);
  char* p = put(text, mnemonicOf(instruction));
  if (!hasOperands(encoding->form, instruction.code)) return p - 1;
  p = wide ? formatWide(p, encoding->form, instruction.code)
           : formatNarrow(p, encoding->form, instruction.code);
  return instruction.hasTarget() ? putWord(p, instruction.target) : p;
}
