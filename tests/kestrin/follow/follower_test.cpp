// The code follower on the real programs with an ELF beside them, their HEX file alone: the
// share of the ELF functions' instructions reached in their set and of the data objects' bytes
// taken for code, with the ELF's symbols (read by GNU readelf) as the truth.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "follow/follower.h"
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

// What the Done-when figures count.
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
  const uint8_t owner = static_cast<uint8_t>(1 + static_cast<unsigned>(set));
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

} // namespace
