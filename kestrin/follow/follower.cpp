// The code follower: a work list over (address, set), every address decoded at most twice in
// each set (tried as a candidate, then followed), and candidates taken only when their straight
// run decodes to its end.
#include "follow/follower.h"

#include "isa/decoders.h"
#include "isa/operations.h"
#include "listing/jumptables.h"
#include "symbols/addresses.h"
#include "symbols/regions.h"

namespace {

// Where the follower stands: an address as the code sees it (kseg0 or kseg1) and its set.
struct CodePlace {
  uint32_t address;
  InstructionSet set;
};

// The reset vector (in kseg1), and what the PIC32MX's start-up code leaves when it writes
// neither the exception base nor the vector spacing.
constexpr uint32_t kResetVector = 0xA0000000 | kResetAddress;
constexpr uint32_t kDefaultEbase = 0x9FC01000;
constexpr uint32_t kDefaultVectorSpacing = 0x20;
constexpr uint32_t kApplicationEntry = kKseg0 | kProgramFlashStart;

constexpr unsigned kSets = 3;
// A candidate's run longer than this is no function's straight line.
constexpr uint32_t kMaxTrialInstructions = 1u << 14;
// A jump table without a range check before it: entries up to the first that is no code.
constexpr uint32_t kMaxUnboundedEntries = 256;
constexpr unsigned kInterruptVectors = 64;
constexpr uint32_t kTlbRefill = 0x000;
constexpr uint32_t kCacheError = 0x100;
constexpr uint32_t kGeneralException = 0x180;
// A PIC32MZ/MK's vector offset registers, OFF000 on.
constexpr uint32_t kFirstOffsetRegister = 0xBF810540;
constexpr uint32_t kMaxOffsetRegisters = 256;
constexpr uint32_t kFirstInterrupt = 0x200;
constexpr unsigned kMicroMipsVectors = 128;
constexpr uint32_t kMicroMipsVectorSpacing = 8;
// The boot flash's exception entries while the status register's BEV is set.
constexpr uint32_t kBootExceptions[] = {0xBFC00380, 0xBFC00480};
// Data words found as code addresses lead to more code, whose data may name more.
constexpr unsigned kDataRounds = 4;

class Bitmap {
public:
  void resize(size_t bits) { words_.assign((bits + 63) / 64, 0); }
  bool test(size_t bit) const { return ((words_[bit / 64] >> (bit % 64)) & 1) != 0; }
  void set(size_t bit) { words_[bit / 64] |= uint64_t{1} << (bit % 64); }
  void clear(size_t bit) { words_[bit / 64] &= ~(uint64_t{1} << (bit % 64)); }

private:
  std::vector<uint64_t> words_;
};

// What the follower knows of a register along a straight run.
enum class Known : uint8_t {
  kNothing,
  kConstant, // `value`
  kIndexed,  // `value` plus an index
  kEntry,    // a word read from the table at `value`
};

struct Value {
  Known known;
  uint32_t value;
};

struct Registers {
  Value reg[32];
  uint32_t bound; // entries, from the last unsigned range check; 0 for none
};

// What a call leaves of the registers: $zero and those it keeps.
void forgetCallerSaved(Registers* registers) {
  for (unsigned reg = 1; reg < 32; ++reg)
    if ((kKeptAcrossCall >> reg & 1) == 0) registers->reg[reg] = {};
}

// A branch whose condition always holds: beq $zero,$zero.
bool alwaysTaken(InstructionSet set, const Instruction& instruction) {
  if (instruction.flow.kind != Flow::kBranch) return false;
  if (set == InstructionSet::kMips32) return instruction.code >> 16 == 0x1000;
  return set == InstructionSet::kMicroMips && instruction.length == 4 &&
         instruction.code >> 16 == 0x9400;
}

// A move to coprocessor 0: the source register, the destination and its select.
struct CopMove {
  uint8_t source;
  uint8_t reg;
  uint8_t select;
};

bool coprocessorMove(InstructionSet set, const Instruction& instruction, CopMove* move) {
  const uint32_t code = instruction.code;
  if (set == InstructionSet::kMips32 && (code & 0xFFE007F8) == 0x40800000) {
    *move = {static_cast<uint8_t>(code >> 16 & 31), static_cast<uint8_t>(code >> 11 & 31),
             static_cast<uint8_t>(code & 7)};
    return true;
  }
  const uint32_t first = code >> 16;
  const uint32_t second = code & 0xFFFF;
  if (set == InstructionSet::kMicroMips && instruction.length == 4 && first >> 10 == 0 &&
      (second & 0x7FF) == 0x2FC) {
    *move = {static_cast<uint8_t>(first >> 5 & 31), static_cast<uint8_t>(first & 31),
             static_cast<uint8_t>(second >> 11 & 7)};
    return true;
  }
  return false;
}

constexpr uint8_t kEbaseRegister = 15;  // select 1
constexpr uint8_t kIntCtlRegister = 12; // select 1

// A walk follows code; a trial only decodes a candidate's run. A candidate's trial (an address
// built in code, a word loaded or kept in data, an entry of a table without a range check, the
// bytes after a run) goes on through its unconditional jumps, up to a return or a jump through
// a register: code that only falls into a jump is as often bytes that happen to decode. Only
// the entries, and the runs that decide the reset code's and the application's set, end at
// their first jump (kTrial): code is bound to be there.
enum class Walk : uint8_t { kTrial, kTrialToReturn, kFollow };

class Follower {
public:
  Follower(const Image& image, FollowedCode* code) : image_(image), code_(code) {
    code_->owner.assign(image.halfCount(), 0);
    for (unsigned set = 0; set < kSets; ++set) {
      visited_[set].resize(image.halfCount());
      rejected_[set].resize(image.halfCount());
    }
    onPath_.resize(image.halfCount());
    code_->decoded = 0;
  }

  void follow() {
    startAtReset();
    settle();
    addEntries();
    for (unsigned round = 0; round < kDataRounds; ++round) {
      const size_t before = claimed_;
      addDataWords();
      settle();
      if (claimed_ == before) break;
    }
  }

private:
  bool halfIndex(uint32_t physical, size_t* half) const {
    size_t index = 0;
    uint32_t left = 0;
    if (!image_.locate(physical, &index, &left)) return false;
    *half = index / 2;
    return true;
  }

  bool allows(InstructionSet set) const {
    return set == InstructionSet::kMips32 ? mips32Allowed_ : set == compressedSet_;
  }

  // The code an address names: an odd one compressed code, an even one MIPS32.
  bool placeOf(uint32_t value, CodePlace* place) const {
    if (!inKseg0Or1(value)) return false;
    if ((value & 1) != 0) {
      *place = {value - 1, compressedSet_};
    } else {
      if (value % 4 != 0 || !mips32Allowed_) return false;
      *place = {value, InstructionSet::kMips32};
    }
    size_t half = 0;
    return halfIndex(physicalAddress(place->address), &half);
  }

  bool decodeAt(uint32_t address, InstructionSet set, Instruction* instruction) {
    if (set == InstructionSet::kMips32 && address % 4 != 0) return false;
    CodeHalves halves{};
    if (!image_.halvesAt(physicalAddress(address), &halves)) return false;
    ++code_->decoded;
    *instruction = decodeInstruction(set, address, halves);
    return instruction->length != 0 && instruction->row != kNoRow;
  }

  bool overlapsOwned(size_t half, unsigned length) const {
    for (size_t at = half; at < half + length / 2; ++at)
      if (at >= code_->owner.size() || code_->owner[at] != 0) return true;
    return false;
  }

  void claim(size_t half, InstructionSet set, unsigned length) {
    compressedReached_ = compressedReached_ || set != InstructionSet::kMips32;
    visited_[static_cast<unsigned>(set)].set(half);
    for (size_t at = half; at < half + length / 2; ++at)
      code_->owner[at] = ownerOf(set);
    ++claimed_;
  }

  // A direct target: the set changes at jalx.
  CodePlace targetOf(InstructionSet set, const Instruction& instruction) const {
    if (!instruction.exchanges()) return {instruction.target, set};
    if (set != InstructionSet::kMips32) return {instruction.target & ~3u, InstructionSet::kMips32};
    return {instruction.target, compressedSet_};
  }

  void push(const CodePlace& place) {
    size_t half = 0;
    if (allows(place.set) && halfIndex(physicalAddress(place.address), &half) &&
        !visited_[static_cast<unsigned>(place.set)].test(half))
      work_.push_back(place);
  }

  void offerValue(uint32_t value) {
    CodePlace place{};
    if (placeOf(value, &place)) candidates_.push_back(place);
  }

  // The entries of the jump table at `table`: trusted when a range check counted them.
  void followTable(uint32_t table, uint32_t bound) {
    const uint32_t entries = bound != 0 && bound <= kMaxJumpTableEntries ? bound : 0;
    const uint32_t limit = entries != 0 ? entries : kMaxUnboundedEntries;
    for (uint32_t i = 0; i < limit; ++i) {
      uint32_t word = 0;
      CodePlace place{};
      if (!image_.wordAt(physicalAddress(table + 4 * i), &word) || !placeOf(word, &place)) return;
      if (entries != 0)
        push(place);
      else
        candidates_.push_back(place);
    }
  }

  // Where a jump or call through a register leads, as far as the run knows it.
  bool resolveRegister(const Registers& registers, uint8_t reg, Walk mode, CodePlace* place) {
    const Value& value = registers.reg[reg];
    if (value.known == Known::kConstant) return placeOf(value.value, place);
    if (value.known == Known::kEntry && mode == Walk::kFollow)
      followTable(value.value, registers.bound);
    return false;
  }

  void setConstant(Registers* registers, uint8_t reg, uint32_t value, Walk mode) {
    registers->reg[reg] = {Known::kConstant, value};
    if (mode == Walk::kFollow) offerValue(value);
  }

  void apply(Registers* registers, const Operation& op, const Instruction& instruction, Walk mode) {
    Value* reg = registers->reg;
    const Value a = reg[op.a];
    const Value b = reg[op.b];
    switch (op.op) {
    case Op::kSetAddress: reg[op.target] = {Known::kConstant, op.immediate}; break;
    case Op::kAddAddress:
    case Op::kOrAddress: {
      const uint32_t value =
          op.op == Op::kAddAddress ? a.value + op.immediate : a.value | op.immediate;
      if (a.known == Known::kConstant)
        setConstant(registers, op.target, value, mode);
      else if (a.known == Known::kIndexed && op.op == Op::kAddAddress)
        reg[op.target] = {Known::kIndexed, value};
      else
        reg[op.target] = {};
      break;
    }
    case Op::kAdd:
      if (a.known == Known::kConstant && b.known == Known::kConstant)
        reg[op.target] = {Known::kConstant, a.value + b.value};
      else if (a.known == Known::kConstant || b.known == Known::kConstant)
        reg[op.target] = {Known::kIndexed, a.known == Known::kConstant ? a.value : b.value};
      else
        reg[op.target] = {};
      break;
    case Op::kCopy: reg[op.target] = a; break;
    case Op::kLoadWord: {
      uint32_t word = 0;
      if (a.known == Known::kConstant &&
          image_.wordAt(physicalAddress(a.value + op.immediate), &word))
        setConstant(registers, op.target, word, mode);
      else if (a.known == Known::kIndexed)
        reg[op.target] = {Known::kEntry, a.value + op.immediate};
      else
        reg[op.target] = {};
      break;
    }
    case Op::kLoadIndexed:
      reg[op.target] = a.known == Known::kConstant ? Value{Known::kEntry, a.value} : Value{};
      break;
    case Op::kBound: registers->bound = op.immediate; break;
    case Op::kLoadHalf:
    case Op::kWrites: reg[op.target] = {}; break;
    case Op::kJump:
    case Op::kCall:
    case Op::kOther:
      if (instruction.writes != kNoRegister) reg[instruction.writes] = {};
      break;
    }
    uint32_t word = 0;
    if (instruction.loads && instruction.writes != kNoRegister) {
      if (image_.wordAt(physicalAddress(instruction.literal), &word))
        setConstant(registers, instruction.writes, word, mode);
      else
        reg[instruction.writes] = {};
    }
    reg[0] = {};
  }

  void noteCoprocessorMove(InstructionSet set, const Instruction& instruction,
                           const Registers& registers) {
    CopMove move{};
    if (!coprocessorMove(set, instruction, &move) || move.select != 1) return;
    const Value& value = registers.reg[move.source];
    if (value.known != Known::kConstant) return;
    if (move.reg == kEbaseRegister) ebase_ = value.value & 0xFFFFF000;
    if (move.reg == kIntCtlRegister) vectorSpacing_ = (value.value >> 5 & 0x1F) * 32;
  }

  bool reject(InstructionSet set) {
    for (const size_t half : trialPath_)
      rejected_[static_cast<unsigned>(set)].set(half);
    return clearPath(false);
  }

  // Ends a trial's path; returns `result`.
  bool clearPath(bool result = false) {
    for (const size_t half : trialPath_)
      onPath_.clear(half);
    trialPath_.clear();
    return result;
  }

  // An unconditional direct jump, which a trial to a return goes on through.
  static bool jumpsOn(InstructionSet set, const Instruction& instruction) {
    return instruction.flow.kind == Flow::kJump || alwaysTaken(set, instruction);
  }

  // One straight run from `from`: followed, its targets and candidates kept, or tried, with
  // `exit` where its last jump leads when the run knows it. Whether it reached its end in
  // valid instructions (or code already followed).
  bool walk(const CodePlace& from, Walk mode, CodePlace* exit = nullptr) {
    const InstructionSet set = from.set;
    const unsigned index = static_cast<unsigned>(set);
    const bool trial = mode != Walk::kFollow;
    Registers registers{};
    clearPath();
    bool endsAfterThis = false;
    bool callReturns = false;
    CodePlace jumpedTo{0, set};
    uint32_t address = from.address;
    for (uint32_t count = 0;; ++count) {
      size_t half = 0;
      if (!halfIndex(physicalAddress(address), &half)) return trial ? reject(set) : false;
      if (visited_[index].test(half)) return clearPath(true);
      if (trial && onPath_.test(half)) return clearPath(true); // a loop
      if (trial && (rejected_[index].test(half) || count >= kMaxTrialInstructions))
        return reject(set);
      Instruction instruction{};
      if (!decodeAt(address, set, &instruction) || overlapsOwned(half, instruction.length))
        return trial ? reject(set) : false;
      if (trial) {
        trialPath_.push_back(half);
        onPath_.set(half);
      } else {
        claim(half, set, instruction.length);
      }
      const bool inDelaySlot = endsAfterThis;
      if (trial && !plausible(set, address, instruction)) return reject(set);
      const bool ends = step(set, address, instruction, &registers, mode, exit, &callReturns);
      if (mode == Walk::kTrialToReturn && ends && jumpsOn(set, instruction)) {
        // Its target, once the delay slot has run.
        jumpedTo = targetOf(set, instruction);
        if (jumpedTo.set != set) return reject(set);
      }
      if (inDelaySlot || (ends && !instruction.flow.delaySlot)) {
        if (mode == Walk::kTrialToReturn && jumpedTo.address != 0) {
          address = jumpedTo.address;
          jumpedTo.address = 0;
          endsAfterThis = false;
          continue;
        }
        if (!trial) followers_.push_back({address + instruction.length, set});
        return clearPath(true);
      }
      endsAfterThis = ends;
      address += instruction.length;
    }
  }

  // Code leads to code: a candidate's branch, jump or call that leads out of the image, to no
  // instruction's place or straight to the next instruction is no code's.
  bool plausible(InstructionSet set, uint32_t address, const Instruction& instruction) const {
    if (!instruction.hasTarget()) return true;
    const CodePlace target = targetOf(set, instruction);
    size_t half = 0;
    if (target.set == InstructionSet::kMips32 && target.address % 4 != 0) return false;
    if (!halfIndex(physicalAddress(target.address), &half)) return false;
    const uint32_t next = address + instruction.length + (instruction.flow.delaySlot ? 2 : 0);
    return !jumpsOn(set, instruction) ||
           (target.address != address && target.address != address + instruction.length &&
            target.address != next);
  }

  // The flow and the registers of one instruction; whether its run ends with it (after its
  // delay slot).
  bool step(InstructionSet set, uint32_t address, const Instruction& instruction,
            Registers* registers, Walk mode, CodePlace* exit, bool* callReturns) {
    const bool follow = mode == Walk::kFollow;
    if (*callReturns) { // the delay slot of the call before has run, then the callee
      forgetCallerSaved(registers);
      *callReturns = false;
    }
    const Operation op = operationOf(set, address, instruction);
    bool ends = false;
    CodePlace place{};
    switch (instruction.flow.kind) {
    case Flow::kNone: break;
    case Flow::kBranch:
      if (follow) push(targetOf(set, instruction));
      ends = alwaysTaken(set, instruction);
      if (ends && exit != nullptr) *exit = targetOf(set, instruction);
      break;
    case Flow::kJump:
      if (follow) push(targetOf(set, instruction));
      if (exit != nullptr) *exit = targetOf(set, instruction);
      ends = true;
      break;
    case Flow::kCall:
      if (follow) push(targetOf(set, instruction));
      *callReturns = true;
      break;
    case Flow::kReturn: ends = true; break;
    case Flow::kIndirectJump:
      if ((op.op == Op::kJump || op.op == Op::kCall) &&
          resolveRegister(*registers, op.a, mode, &place)) {
        if (follow) push(place);
        if (exit != nullptr) *exit = place;
      }
      ends = true;
      break;
    case Flow::kIndirectCall:
      if ((op.op == Op::kJump || op.op == Op::kCall) &&
          resolveRegister(*registers, op.a, mode, &place) && follow)
        push(place);
      *callReturns = true;
      break;
    }
    if (*callReturns && !instruction.flow.delaySlot) {
      forgetCallerSaved(registers);
      *callReturns = false;
    }
    if (follow) noteCoprocessorMove(set, instruction, *registers);
    apply(registers, op, instruction, mode);
    return ends;
  }

  void drain() {
    while (!work_.empty()) {
      const CodePlace place = work_.back();
      work_.pop_back();
      walk(place, Walk::kFollow);
    }
  }

  // A candidate is code when its straight run decodes to its end.
  bool tryCandidate(const CodePlace& place, Walk trial = Walk::kTrialToReturn) {
    size_t half = 0;
    if (!allows(place.set) || !halfIndex(physicalAddress(place.address), &half)) return false;
    if (visited_[static_cast<unsigned>(place.set)].test(half)) return false;
    if (!walk(place, trial)) return false;
    work_.push_back(place);
    drain();
    return true;
  }

  // The candidates that code names first; then, as code that nothing names (a function that
  // no call reaches, an interrupt handler behind a table) most often follows other code, the
  // bytes after each run's end.
  //
  // Compressed code that only data or a built address names waits until the flow has reached
  // compressed code: most programs have none, and their data decodes as MIPS16e more often
  // than not.
  void settle() {
    drain();
    for (;;) {
      if (!candidates_.empty()) {
        const CodePlace place = candidates_.back();
        candidates_.pop_back();
        if (place.set != InstructionSet::kMips32 && !compressedReached_)
          waiting_.push_back(place);
        else
          tryCandidate(place);
        continue;
      }
      if (compressedReached_ && !waiting_.empty()) {
        candidates_.insert(candidates_.end(), waiting_.begin(), waiting_.end());
        waiting_.clear();
        continue;
      }
      if (followers_.empty()) return;
      CodePlace place = followers_.back();
      followers_.pop_back();
      if (place.set == InstructionSet::kMips32) place.address = (place.address + 3) & ~3u;
      tryCandidate(place, Walk::kTrialToReturn);
    }
  }

  // An entry whose set only its code tells: the start-up code's set first.
  // Exceptions and a bootloader's jump enter MIPS32 code, or microMIPS code on a core that
  // runs microMIPS; never MIPS16e. An entry is where code is bound to be: its own run decoding
  // is enough (a vector's jump to a handler ends it).
  void tryEntry(uint32_t address) {
    const InstructionSet first = startupSet_;
    const InstructionSet other =
        first == InstructionSet::kMicroMips ? InstructionSet::kMips32 : InstructionSet::kMicroMips;
    for (const InstructionSet set : {first, other})
      if (tryCandidate({address, set}, Walk::kTrial)) return settle();
  }

  // Without reset code, an application that a bootloader starts: its first code tells the set.
  void decideFromApplication() {
    if (startupKnown_ || walk({kApplicationEntry, InstructionSet::kMips32}, Walk::kTrial)) return;
    if (!walk({kApplicationEntry, InstructionSet::kMicroMips}, Walk::kTrial)) return;
    startupSet_ = InstructionSet::kMicroMips;
    compressedSet_ = InstructionSet::kMicroMips;
    mips32Allowed_ = false;
  }

  // The offsets that a PIC32MZ/MK's start-up code copies into its vector offset registers
  // come from a data-initialisation record: the first register's address, the bytes to copy,
  // the record's kind (1: copy), then one word an offset.
  void addOffsetVectors() {
    if (!pair_) return;
    for (const ImageSpan& span : image_.spans) {
      for (uint32_t at = (span.start + 3) & ~3u; at - span.start + 12 <= span.size; at += 4) {
        uint32_t word = 0, size = 0, kind = 0;
        if (!image_.wordAt(at, &word) || word != kFirstOffsetRegister) continue;
        if (!image_.wordAt(at + 4, &size) || !image_.wordAt(at + 8, &kind) || kind != 1 ||
            size % 4 != 0 || size / 4 > kMaxOffsetRegisters)
          continue;
        for (uint32_t offset = 0, i = 0; i < size / 4; ++i)
          if (image_.wordAt(at + 12 + 4 * i, &offset)) tryEntry(ebase_ + offset);
      }
    }
  }

  void addEntries() {
    decideFromApplication();
    const uint32_t ebase = ebase_;
    tryEntry(ebase + kTlbRefill);
    tryEntry(ebase + kCacheError);
    tryEntry(ebase + kGeneralException);
    addOffsetVectors();
    for (unsigned vector = 0; vector < kInterruptVectors; ++vector)
      tryEntry(ebase + kFirstInterrupt + vector * vectorSpacing_);
    // A PIC32MM's vectors are eight bytes apart, whatever the spacing register says.
    if (startupSet_ == InstructionSet::kMicroMips)
      for (unsigned vector = 0; vector < kMicroMipsVectors; ++vector)
        tryEntry(ebase + kFirstInterrupt + vector * kMicroMipsVectorSpacing);
    for (const uint32_t address : kBootExceptions)
      tryEntry(address);
    tryEntry(kApplicationEntry);
  }

  // Words that no code holds and that name code.
  void addDataWords() {
    for (const ImageSpan& span : image_.spans) {
      for (uint32_t at = (span.start + 3) & ~3u; at - span.start + 4 <= span.size; at += 4) {
        const size_t half = (span.offset + (at - span.start)) / 2;
        if (code_->owner[half] != 0 || code_->owner[half + 1] != 0) continue;
        uint32_t word = 0;
        if (image_.wordAt(at, &word)) offerValue(word);
      }
    }
  }

  // The reset code's set, decided by decoding: the PIC32MZ/MK pair, else the set whose run
  // from the reset vector decodes and leads on to code that decodes too.
  void startAtReset() {
    uint32_t first = 0, second = 0;
    const uint32_t reset = physicalAddress(kResetVector);
    const bool pair = image_.wordAt(reset, &first) && image_.wordAt(reset + 4, &second) &&
                      isResetPair(first, second);
    if (pair) {
      startupSet_ = InstructionSet::kMips32;
      compressedSet_ = InstructionSet::kMicroMips;
      mips32Allowed_ = true;
      startupKnown_ = true;
      pair_ = true;
      work_.push_back({kResetVector, InstructionSet::kMips32});
      work_.push_back(
          {kResetVector + (kResetMicroMipsStart - kResetAddress), InstructionSet::kMicroMips});
      return;
    }
    // While the set is undecided every set may be tried.
    mips32Allowed_ = true;
    compressedSet_ = InstructionSet::kMicroMips;
    const bool mips32 = leadsOn({kResetVector, InstructionSet::kMips32});
    const bool microMips = !mips32 && leadsOn({kResetVector, InstructionSet::kMicroMips});
    startupKnown_ = mips32 || microMips;
    startupSet_ = microMips ? InstructionSet::kMicroMips : InstructionSet::kMips32;
    compressedSet_ = microMips ? InstructionSet::kMicroMips : InstructionSet::kMips16e;
    mips32Allowed_ = !microMips; // a core that starts in microMIPS runs nothing else
    work_.push_back({kResetVector, startupSet_});
  }

  bool leadsOn(const CodePlace& place) {
    CodePlace exit{};
    exit.address = 1; // no exit known
    if (!walk(place, Walk::kTrial, &exit) || exit.address == 1) return false;
    return walk(exit, Walk::kTrial);
  }

  const Image& image_;
  FollowedCode* code_;
  InstructionSet startupSet_ = InstructionSet::kMips32; // the reset code's
  // The one that jalx and odd addresses lead into.
  InstructionSet compressedSet_ = InstructionSet::kMicroMips;
  uint32_t ebase_ = kDefaultEbase; // where the exception vectors are looked for
  uint32_t vectorSpacing_ = kDefaultVectorSpacing;
  Bitmap visited_[kSets];
  Bitmap rejected_[kSets];
  Bitmap onPath_; // the halfwords of the trial under way
  std::vector<CodePlace> work_;
  std::vector<CodePlace> candidates_;
  std::vector<CodePlace> followers_; // the addresses after runs' ends
  std::vector<CodePlace> waiting_;   // compressed candidates before any compressed code
  std::vector<size_t> trialPath_;
  size_t claimed_ = 0;
  bool mips32Allowed_ = true;
  bool startupKnown_ = false; // the reset code was there and decoded
  bool compressedReached_ = false;
  bool pair_ = false; // the PIC32MZ/MK reset pair
};

} // namespace

void followCode(const Image& image, FollowedCode* code) {
  Follower follower(image, code);
  follower.follow();
}
