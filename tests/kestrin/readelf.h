// GNU readelf's symbol table of an ELF file, read once for every test that takes it as the
// oracle, and the real programs whose ELF file lies beside their HEX file and map. Each test
// picks the symbols it needs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

inline constexpr const char* kReadelf = "mipsel-linux-gnu-readelf";

#define SKIP_WITHOUT_READELF()                                                                     \
  do {                                                                                             \
    if (findOnPath(kReadelf).empty())                                                              \
      GTEST_SKIP() << kReadelf << " is not installed (Debian package binutils-mipsel-linux-gnu)";  \
  } while (0)

// The instruction set that a symbol's st_other marks, "[MIPS16]" or "[MICROMIPS]" to readelf.
enum class ReadelfIsa { kMips32, kMips16, kMicroMips };

struct ReadelfSymbol {
  uint32_t value; // st_value, the instruction-set bit as the tool chain left it
  uint32_t size;
  std::string type; // "FUNC", "OBJECT", "NOTYPE", "SECTION", "FILE"
  std::string bind; // "LOCAL", "GLOBAL", "WEAK"
  ReadelfIsa isa;
  std::string section; // its section's number, or "UND", "ABS", "COM"
  std::string name;    // as readelf shows it: a control character as '^' and the one 64 above
};

// Every symbol that `readelf -sW` lists of `elf`, in its order. A symbol line that is not
// understood fails the test rather than leaving the symbol out.
inline std::vector<ReadelfSymbol> readelfSymbolTable(const std::string& elf) {
  const RunResult readelf = runProgram({findOnPath(kReadelf), "-sW", elf});
  EXPECT_EQ(readelf.status, 0) << elf << ": " << readelf.err;
  // "  1916: 9fc00e8c   940 FUNC    GLOBAL DEFAULT [MIPS16]    25 usb_isr"; readelf writes a
  // size of 100000 or more in hexadecimal, "0x186a0".
  static const std::regex symbol(R"(^\s*\d+: ([0-9a-f]{8})\s+(\d+|0x[0-9a-f]+) (\w+)\s+(\w+)\s+)"
                                 R"(\w+\s+(?:\[([^\]]*)\]\s+)?(\w+) ?(.*)$)");
  static const std::regex table(R"(^Symbol table '[^']*' contains (\d+) entries:$)");
  std::vector<ReadelfSymbol> symbols;
  size_t listed = 0;
  std::istringstream lines(readelf.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, table)) listed += std::stoul(m[1]);
    if (!std::regex_match(line, m, symbol)) continue;
    const std::string marks = m[5];
    const ReadelfIsa isa = marks.find("MICROMIPS") != std::string::npos ? ReadelfIsa::kMicroMips
                           : marks.find("MIPS16") != std::string::npos  ? ReadelfIsa::kMips16
                                                                        : ReadelfIsa::kMips32;
    symbols.push_back({static_cast<uint32_t>(std::stoul(m[1], nullptr, 16)),
                       static_cast<uint32_t>(std::stoul(m[2], nullptr, 0)), m[3], m[4], isa, m[6],
                       m[7]});
  }
  EXPECT_EQ(symbols.size(), listed) << elf << ": symbol lines of readelf not understood";
  return symbols;
}

// A real program as NAME.hex, NAME.map and NAME.elf in a folder of the fixtures.
struct ElfFixture {
  const char* folder;
  const char* stem; // NAME
  // Its FUNC symbols in flash, as the fixtures' README counts them.
  unsigned functions;
  unsigned localFunctions;
  unsigned mips16eFunctions;
  unsigned microMipsFunctions;

  // The path of NAME`extension`.
  std::string file(const char* extension) const {
    return std::string(TEST_DATA_DIR "/fixtures/") + folder + "/" + stem + extension;
  }
};

inline constexpr ElfFixture kElfFixtures[] = {
    {"walik50-mm0128", "Pic32mm0128_ili9163.X.production", 151, 6, 0, 151},
    {"gbinwin-mm-clock", "clock.X.production", 131, 14, 0, 131},
    {"chipkit-mx7-usb", "MX7-USB", 17, 2, 14, 0},
    {"bbales-mz-brain2", "brain2.production", 51, 7, 0, 0},
};

// The fixtures are committed: not finding them is a fault of the build (TEST_DATA_DIR), never a
// reason to skip.
#define REQUIRE_FIXTURES()                                                                         \
  do {                                                                                             \
    for (const ElfFixture& fixture : kElfFixtures)                                                 \
      if (!fileExists(fixture.file(".elf")))                                                       \
        FAIL() << "the fixtures are not at " TEST_DATA_DIR "/fixtures";                            \
  } while (0)
