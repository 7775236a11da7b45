// The code follower on the real programs with an ELF beside them, their HEX file alone: the
// share of the ELF functions' instructions reached in their set and of the data objects' bytes
// taken for code, with the ELF's symbols (read by GNU readelf) as the truth.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "follow/follower.h"
#include "follow/hint.h"
#include "follow/image.h"
#include "isa/decoders.h"
#include "readelf.h"
#include "symbols/addresses.h"
#include "testsupport.h"

namespace {

InstructionSet setOf(ReadelfIsa isa) {
  switch (isa) {
  case ReadelfIsa::kMips16: return InstructionSet::kMips16e;
  case ReadelfIsa::kMicroMips: return InstructionSet::kMicroMips;
  case ReadelfIsa::kMips32: break;
  }
  return InstructionSet::kMips32;
}

struct Followed {
  Image image;
  FollowedCode code;

  uint8_t ownerAt(uint32_t physical) const {
    size_t index = 0;
    uint32_t left = 0;
    return image.locate(physical, &index, &left) ? code.owner[index / 2] : 0;
  }
};

Followed followHex(const std::string& hex) {
  Followed followed;
  FILE* file = fopen(hex.c_str(), "rb");
  EXPECT_NE(file, nullptr) << hex;
  if (file == nullptr) return followed;
  readImage(file, &followed.image);
  fclose(file);
  followCode(followed.image, &followed.code);
  return followed;
}

// What the test counts of each program: its functions' instructions and how many of them the
// follower reached in their set, its objects' bytes and how many of them it took for code.
struct Figures {
  uint64_t instructions = 0; // of the ELF's functions, decoded one after another in their set
  uint64_t inSet = 0;        // those the follower reached in that set
  uint64_t dataBytes = 0;    // of the ELF's objects in the image
  uint64_t dataAsCode = 0;   // those the follower took for code

  void add(const Figures& other) {
    instructions += other.instructions;
    inSet += other.inSet;
    dataBytes += other.dataBytes;
    dataAsCode += other.dataAsCode;
  }
  double codeShare() const { return instructions == 0 ? 0 : 100.0 * inSet / instructions; }
  double dataShare() const { return dataBytes == 0 ? 0 : 100.0 * dataAsCode / dataBytes; }
};

void countFunction(const Followed& followed, const ReadelfSymbol& symbol, Figures* figures) {
  const InstructionSet set = setOf(symbol.isa);
  const uint8_t owner = ownerOf(set);
  const uint32_t start = physicalAddress(symbol.value & ~1u);
  for (uint32_t at = start; at < start + symbol.size;) {
    CodeHalves halves{};
    if (!followed.image.halvesAt(at, &halves)) break;
    const Instruction instruction = decodeInstruction(set, kKseg0 | at, halves);
    const uint32_t length = instruction.length != 0          ? instruction.length
                            : set == InstructionSet::kMips32 ? 4
                                                             : 2;
    bool reached = true;
    for (uint32_t half = 0; half < length; half += 2)
      reached = reached && followed.ownerAt(at + half) == owner;
    ++figures->instructions;
    if (reached) ++figures->inSet;
    at += length;
  }
}

void countObject(const Followed& followed, const ReadelfSymbol& symbol, Figures* figures) {
  const uint32_t start = physicalAddress(symbol.value);
  for (uint32_t at = start; at < start + symbol.size; ++at) {
    size_t index = 0;
    uint32_t left = 0;
    if (!followed.image.locate(at, &index, &left)) continue;
    ++figures->dataBytes;
    if (followed.ownerAt(at & ~1u) != 0) ++figures->dataAsCode;
  }
}

Figures figuresOf(const ElfFixture& fixture) {
  const Followed followed = followHex(fixture.file(".hex"));
  Figures figures;
  for (const ReadelfSymbol& symbol : readelfSymbolTable(fixture.file(".elf"))) {
    if (symbol.size == 0 || symbol.section == "UND" || symbol.section == "ABS") continue;
    if (symbol.type == "FUNC") countFunction(followed, symbol, &figures);
    if (symbol.type == "OBJECT") countObject(followed, symbol, &figures);
  }
  return figures;
}

TEST(Follower, ReachesTheFunctionsOfRealProgramsInTheirSetAndLeavesTheirDataAlone) {
  SKIP_WITHOUT_READELF();
  REQUIRE_FIXTURES();
  Figures pooled;
  for (const ElfFixture& fixture : kElfFixtures) {
    const Figures figures = figuresOf(fixture);
    printf("%s: %llu of %llu instructions in their set (%.1f%%), %llu of %llu data bytes as code "
           "(%.2f%%)\n",
           fixture.folder, static_cast<unsigned long long>(figures.inSet),
           static_cast<unsigned long long>(figures.instructions), figures.codeShare(),
           static_cast<unsigned long long>(figures.dataAsCode),
           static_cast<unsigned long long>(figures.dataBytes), figures.dataShare());
    EXPECT_GE(figures.codeShare(), 80.0) << fixture.folder;
    pooled.add(figures);
  }
  printf("pooled: %.1f%% of the instructions in their set, %.2f%% of the data bytes as code\n",
         pooled.codeShare(), pooled.dataShare());
  EXPECT_GE(pooled.codeShare(), 90.0);
  EXPECT_LE(pooled.dataShare(), 1.0);
}

// ---- The start and flow rules on small images ----

// Code or data at a physical address: MIPS32 words, or halfwords of compressed code.
struct Piece {
  uint32_t physical;
  std::vector<uint32_t> words;
  std::vector<uint16_t> halves;
};

// What the follower should make of the bytes at an address.
constexpr uint8_t kData = 0;
constexpr uint8_t kMips32 = ownerOf(InstructionSet::kMips32);
constexpr uint8_t kMips16e = ownerOf(InstructionSet::kMips16e);
constexpr uint8_t kMicroMips = ownerOf(InstructionSet::kMicroMips);

struct Expected {
  uint32_t physical;
  uint8_t owner;
};

struct FlowCase {
  const char* rule;
  std::vector<Piece> pieces;
  std::vector<Expected> expected;
};

constexpr uint32_t kReset = kBootFlashStart;
constexpr uint32_t kFlash = kProgramFlashStart;

// MIPS32 encodings.
constexpr uint32_t kNop = 0;
constexpr uint32_t kJrRa = 0x03E00008;
constexpr uint32_t kEret = 0x42000018;
constexpr uint32_t kInvalid = 0xFFFFFFFF;
constexpr uint32_t j(uint32_t target) {
  return 0x08000000 | (target >> 2 & 0x3FFFFFF);
}
constexpr uint32_t jalx(uint32_t target) {
  return 0x74000000 | (target >> 2 & 0x3FFFFFF);
}
constexpr uint32_t lui(unsigned rt, uint32_t value) {
  return 0x3C000000 | rt << 16 | value;
}
constexpr uint32_t addiu(unsigned rt, unsigned rs, uint32_t value) {
  return 0x24000000 | rs << 21 | rt << 16 | (value & 0xFFFF);
}
constexpr uint32_t jr(unsigned rs) {
  return rs << 21 | 0x08;
}
constexpr uint32_t mtc0(unsigned rt, unsigned rd, unsigned select) {
  return 0x40800000 | rt << 16 | rd << 11 | select;
}
// MIPS16e and microMIPS.
constexpr uint16_t kMips16JrRa = 0xE820;
constexpr uint16_t kMips16Nop = 0x6500;
constexpr uint16_t kMicroNop = 0x0C00;
constexpr uint16_t kMicroJrcRa = 0x45BF;

constexpr unsigned kT0 = 8, kV0 = 2, kV1 = 3;

const FlowCase kFlowCases[] = {
    {"a jump leads on, a return ends the run, the bytes after it that lead nowhere stay data",
     {{kReset, {j(0x9D000100), kNop}, {}}, {kFlash + 0x100, {kNop, kJrRa, kNop, 0x12345678}, {}}},
     {{kReset, kMips32},
      {kFlash + 0x100, kMips32},
      {kFlash + 0x108, kMips32},
      {kFlash + 0x10C, kData}}},
    {"the PIC32MZ/MK reset pair: a branch over microMIPS code",
     {{kReset, {0x10000003, 0}, {}},
      {kReset + 8, {}, {kMicroNop, kMicroNop, kMicroNop, kMicroJrcRa}},
      {kReset + 16, {kJrRa, kNop}, {}}},
     {{kReset, kMips32},
      {kReset + 8, kMicroMips},
      {kReset + 14, kMicroMips},
      {kReset + 16, kMips32}}},
    {"reset code that decodes as microMIPS is microMIPS, and so is the code it jumps to",
     {{kReset, {}, {0x41BA, 0x9D00, 0x335A, 0x0101, 0x45BA, kMicroNop}},
      {kFlash + 0x100, {}, {kMicroNop, kMicroJrcRa}}},
     {{kReset, kMicroMips}, {kReset + 8, kMicroMips}, {kFlash + 0x100, kMicroMips}}},
    {"jalx calls into MIPS16e, the code after the call goes on, eret ends it",
     {{kReset, {jalx(0x9D000200), kNop, kEret, kInvalid}, {}},
      {kFlash + 0x200, {}, {kMips16JrRa, kMips16Nop}}},
     {{kReset + 8, kMips32}, {kReset + 12, kData}, {kFlash + 0x200, kMips16e}}},
    {"a jump through a register that holds an odd address built with lui and addiu",
     {{kReset, {lui(kT0, 0x9D00), addiu(kT0, kT0, 0x0301), jr(kT0), kNop}, {}},
      {kFlash + 0x300, {}, {kMips16JrRa, kMips16Nop}}},
     {{kFlash + 0x300, kMips16e}, {kFlash + 0x302, kMips16e}}},
    {"an address built in code that does not decode to its run's end stays data",
     {{kReset, {lui(kT0, 0x9D00), addiu(kT0, kT0, 0x0400), kJrRa, kNop}, {}},
      {kFlash + 0x400, {kNop, kInvalid}, {}}},
     {{kReset, kMips32}, {kFlash + 0x400, kData}, {kFlash + 0x404, kData}}},
    {"the interrupt vector at the exception base that the start-up code writes",
     {{kReset, {lui(kT0, 0x9D00), mtc0(kT0, 15, 1), kJrRa, kNop}, {}},
      {kFlash + 0x200, {kEret}, {}}},
     {{kReset, kMips32}, {kFlash + 0x200, kMips32}}},
    {"a vector is taken when its own run decodes, though the code it jumps to ends in no return",
     {{kReset, {lui(kT0, 0x9D00), mtc0(kT0, 15, 1), kJrRa, kNop}, {}},
      {kFlash + 0x200, {j(0x9D000600), kNop}, {}},
      {kFlash + 0x600, {kNop, kInvalid}, {}}},
     {{kFlash + 0x200, kMips32}, {kFlash + 0x600, kMips32}, {kFlash + 0x604, kData}}},
    {"without a write of the exception base, the PIC32MX's vectors in boot flash",
     {{kReset, {kJrRa, kNop}, {}}, {0x1FC01200, {kEret}, {}}, {0x1FC01180, {kEret}, {}}},
     {{0x1FC01200, kMips32}, {0x1FC01180, kMips32}}},
    {"a PIC32MZ's vectors at the offsets its start-up code copies into the offset registers",
     {{kReset, {0x10000003, 0}, {}},
      {kReset + 8, {}, {kMicroNop, kMicroNop, kMicroNop, kMicroJrcRa}},
      {kReset + 16, {lui(kT0, 0x9D00), mtc0(kT0, 15, 1), kJrRa, kNop}, {}},
      {kFlash + 0x8000, {0xBF810540, 8, 1, 0x1004, 0x2008}, {}},
      {kFlash + 0x1004, {kEret}, {}},
      {kFlash + 0x2008, {kEret}, {}}},
     {{kFlash + 0x8000, kData}, {kFlash + 0x1004, kMips32}, {kFlash + 0x2008, kMips32}}},
    {"the application's entry at the start of program flash",
     {{kReset, {kJrRa, kNop}, {}}, {kFlash, {kNop, kJrRa, kNop}, {}}},
     {{kFlash, kMips32}, {kFlash + 8, kMips32}}},
    {"an odd word in data names MIPS16e code, once the flow has reached some",
     {{kReset, {jalx(0x9D000200), kNop, kJrRa, kNop}, {}},
      {kFlash + 0x200, {}, {kMips16JrRa, kMips16Nop}},
      {kFlash + 0x500, {0x9D000601}, {}},
      {kFlash + 0x600, {}, {kMips16JrRa, kMips16Nop}}},
     {{kFlash + 0x500, kData}, {kFlash + 0x600, kMips16e}}},
    {"in a program without compressed code, an odd word in data names none",
     {{kReset, {kJrRa, kNop}, {}},
      {kFlash + 0x500, {0x9D000601}, {}},
      {kFlash + 0x600, {}, {kMips16JrRa, kMips16Nop}}},
     {{kFlash + 0x500, kData}, {kFlash + 0x600, kData}}},
    {"a jump table after a range check: its entries are code, its words data",
     {{kReset,
       {0x2C810003, 0x00041080, lui(kV1, 0x9D00), addiu(kV1, kV1, 0x0700), 0x00431021, 0x8C420000,
        jr(kV0), kNop},
       {}},
      {kFlash + 0x700, {0x9D000800, 0x9D000810, 0x9D000820}, {}},
      {kFlash + 0x800, {kJrRa, kNop}, {}},
      {kFlash + 0x810, {kJrRa, kNop}, {}},
      {kFlash + 0x820, {kJrRa, kNop}, {}}},
     {{kFlash + 0x700, kData},
      {kFlash + 0x708, kData},
      {kFlash + 0x800, kMips32},
      {kFlash + 0x810, kMips32},
      {kFlash + 0x820, kMips32}}},
};

Followed followPieces(const std::vector<Piece>& pieces) {
  std::vector<ImagePiece> image;
  for (const Piece& piece : pieces) {
    ImagePiece bytes{piece.physical, {}};
    for (const uint32_t word : piece.words)
      for (unsigned i = 0; i < 4; ++i)
        bytes.bytes.push_back(static_cast<uint8_t>(word >> 8 * i));
    for (const uint16_t half : piece.halves)
      for (unsigned i = 0; i < 2; ++i)
        bytes.bytes.push_back(static_cast<uint8_t>(half >> 8 * i));
    image.push_back(bytes);
  }
  Followed followed;
  buildImage(image, &followed.image);
  followCode(followed.image, &followed.code);
  return followed;
}

TEST(Follower, FollowsTheStartAndFlowRules) {
  for (const FlowCase& c : kFlowCases) {
    SCOPED_TRACE(c.rule);
    const Followed followed = followPieces(c.pieces);
    for (const Expected& expected : c.expected)
      EXPECT_EQ(int{followed.ownerAt(expected.physical)}, int{expected.owner})
          << "at 0x" << std::hex << expected.physical;
  }
}

TEST(Follower, DecodesEveryAddressAtMostTwicePerSetOnCraftedInput) {
  // A flash full of words that name each other as MIPS16e code, which the flow reaches too:
  // every word is a candidate, and only the bitmaps keep the work bounded.
  std::vector<uint32_t> words;
  for (uint32_t i = 0; i < 65536; ++i)
    words.push_back(0x9D000001 + 4 * ((i * 7919) % 65536));
  const Followed followed = followPieces({{kFlash, words, {}},
                                          {kFlash + 0x100000, {}, {kMips16JrRa, kMips16Nop}},
                                          {kReset, {jalx(0x9D100000), kNop, kJrRa, kNop}, {}}});
  // Each halfword starts an instruction that is tried and then followed, in each of the sets.
  const size_t halves = followed.code.owner.size();
  EXPECT_LE(followed.code.decoded, 2 * 3 * halves + 64);
  printf("%llu instructions decoded over %zu halfwords\n",
         static_cast<unsigned long long>(followed.code.decoded), halves);
}

// ---- The hint without -f ----

struct HintCase {
  const char* program;
  std::vector<uint32_t> reset; // the words from the reset vector on
  uint32_t words;
  uint32_t unknown;
  bool hint;
};

const HintCase kHintCases[] = {
    {"a PIC32MM's microMIPS reset code",
     {0x0004F7E0, 0x00000000, 0x00FC034C, 0x04EC035A},
     4,
     1,
     true},
    {"a PIC32MX's MIPS32 reset code",
     {lui(kT0, 0x9D00), addiu(kT0, kT0, 0x10), jr(kT0), kNop},
     4,
     0,
     false},
    {"the PIC32MZ/MK pair", {0x10000003, 0, 0x0C000C00, 0x45BF0C00}, 4, 1, false},
    {"no reset code, most words no MIPS32 instruction", {}, 100, 51, true},
    {"no reset code, half the words no MIPS32 instruction", {}, 100, 50, false},
};

TEST(Follower, HintsAtMicroMipsCodeFromTheFirstPassWords) {
  for (const HintCase& c : kHintCases) {
    WordCensus census{};
    for (size_t i = 0; i < c.reset.size(); ++i) {
      census.reset[i] = c.reset[i];
      census.resetSeen |= 1u << i;
    }
    census.words = c.words;
    census.unknown = c.unknown;
    EXPECT_EQ(looksLikeMicroMips(census), c.hint) << c.program;
  }
}

} // namespace
