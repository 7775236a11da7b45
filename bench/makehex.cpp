// Inputs for the kestrin benchmark, written to standard output:
//   makehex hex BYTES SEED           a HEX file of BYTES of seeded random words at 0x1D000000
//   makehex map BYTES ENTRIES SEED   a PIC32 linker map for it: a quarter of the ENTRIES are
//                                    sections of the usage report, the rest function labels
//   makehex xc32map BYTES ENTRIES SEED  the same in the XC32 compiler's layout: sections of
//                                    the usage report, symbols of the memory map
//   makehex jumps COUNT spread       a HEX file of COUNT jal words to COUNT distinct targets:
//   makehex jumps COUNT crafted      consecutive words, or words whose products with the
//                                    Fibonacci multiplier 0x9E3779B1 all lie near 0, so that a
//                                    table hashed by that product puts them in one cluster
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

constexpr uint32_t kPhysical = 0x1D000000;
constexpr uint32_t kKseg0 = 0x9D000000;

void record(uint32_t type, uint32_t offset, const uint8_t* data, uint32_t count) {
  uint32_t sum = count + (offset >> 8) + (offset & 0xFF) + type;
  printf(":%02X%04X%02X", count, offset, type);
  for (uint32_t i = 0; i < count; ++i) {
    printf("%02x", data[i]); // lower case, as the PIC32 tool chain writes
    sum += data[i];
  }
  printf("%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
}

int writeHex(uint32_t bytes, uint32_t seed) {
  std::mt19937 random(seed);
  for (uint32_t offset = 0; offset < bytes; offset += 16) {
    const uint32_t address = kPhysical + offset;
    if ((address & 0xFFFF) == 0) {
      const uint8_t upper[2] = {static_cast<uint8_t>(address >> 24),
                                static_cast<uint8_t>(address >> 16)};
      record(4, 0, upper, 2);
    }
    uint8_t data[16];
    for (int i = 0; i < 16; i += 4) {
      const uint32_t word = static_cast<uint32_t>(random());
      for (int b = 0; b < 4; ++b)
        data[i + b] = static_cast<uint8_t>(word >> (8 * b));
    }
    record(0, address & 0xFFFF, data, 16);
  }
  printf(":00000001FF\n");
  return 0;
}

// The upper 16 bits of the records' addresses, whenever they change.
void upperAddress(uint32_t address, uint32_t* upper) {
  if (address >> 16 == *upper) return;
  *upper = address >> 16;
  const uint8_t bytes[2] = {static_cast<uint8_t>(*upper >> 8), static_cast<uint8_t>(*upper)};
  record(4, 0, bytes, 2);
}

void writeWords(const uint32_t* words, uint32_t count, uint32_t address, uint32_t* upper) {
  uint8_t data[16];
  for (uint32_t i = 0; i < count; ++i)
    for (int b = 0; b < 4; ++b)
      data[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
  upperAddress(address, upper);
  record(0, address & 0xFFFF, data, 4 * count);
}

constexpr uint32_t kFibonacci = 0x9E3779B1;
constexpr uint32_t kJumpRegion = 0x90000000; // the 256 MB region of the kseg0 program flash

uint32_t inverse(uint32_t odd) {
  uint32_t x = odd; // Newton's iteration doubles the correct low bits each step
  for (int i = 0; i < 5; ++i)
    x *= 2 - odd * x;
  return x;
}

// The next 26-bit jump index after `*j` whose target times the multiplier is 4 * j: all the
// products climb from 0 in steps of 4.
uint32_t nextCraftedIndex(uint32_t* j) {
  const uint32_t base = kJumpRegion * kFibonacci;
  const uint32_t inverseMultiplier = inverse(kFibonacci);
  for (;;) {
    const uint32_t product = 4 * (*j)++;
    const uint32_t index = ((product - base) >> 2) * inverseMultiplier & 0x3FFFFFFF;
    if (index < (1u << 26)) return index;
  }
}

int writeJumps(uint32_t count, bool crafted) {
  uint32_t upper = 0xFFFFFFFF;
  uint32_t j = 0;
  uint32_t words[4];
  uint32_t held = 0;
  uint32_t address = kPhysical;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t index = crafted ? nextCraftedIndex(&j) : (kKseg0 & 0x0FFFFFFF) / 4 + i;
    words[held++] = 0x0C000000 | index; // jal
    if (held == 4 || i + 1 == count) {
      writeWords(words, held, address, &upper);
      address += 4 * held;
      held = 0;
    }
  }
  printf(":00000001FF\n");
  return 0;
}

// How a map's entries are laid out: a quarter of them sections, evenly spaced over the words,
// the rest labels in the sections.
struct MapShape {
  uint32_t sections;
  uint32_t labelsPerSection;
  uint32_t spacing;
};

MapShape mapShape(uint32_t bytes, uint32_t entries) {
  const uint32_t sections = entries / 4;
  return {sections, sections == 0 ? 0 : (entries - sections) / sections,
          sections == 0 ? bytes : bytes / sections & ~3u};
}

// A table of the usage report: its title and the column heads.
void usageTable(const char* title) {
  printf("%s\n", title);
  printf("section                    address  length [bytes]      (dec)  Description\n");
  printf("-------                 ----------  -------------------------  -----------\n");
}

int writeMap(uint32_t bytes, uint32_t entries, uint32_t seed) {
  std::mt19937 random(seed);
  const MapShape shape = mapShape(bytes, entries);
  printf("Microchip PIC32 Memory-Usage Report\n\n");
  usageTable("kseg0 Program-Memory Usage");
  for (uint32_t s = 0; s < shape.sections; ++s) {
    // One section in sixteen holds constant data, which the listing shows as data.
    const bool data = random() % 16 == 0;
    printf("%-23s 0x%08x %12s%#x %11u  %s\n", data ? ".rodata" : ".text",
           kKseg0 + s * shape.spacing, "", shape.spacing, shape.spacing,
           data ? "Read-only const" : "App's exec code");
  }
  printf("      Total kseg0_program_mem used  :  %#10x %11u  of 0x7f000\n\n", bytes, bytes);
  usageTable("kseg1 Data-Memory Usage");
  printf(".bss                    0xa0000000           0x10          16  Uninitialized data\n\n");
  printf(".text           0x9d000000    %#x\n", bytes);
  printf(" *(.text .stub .text.* .gnu.linkonce.t.*)\n");
  for (uint32_t s = 0; s < shape.sections; ++s) {
    const uint32_t start = kKseg0 + s * shape.spacing;
    printf(" .text.f%u      0x%08x       %#x module%u.o\n", s, start, shape.spacing, s % 97);
    for (uint32_t l = 0; l < shape.labelsPerSection; ++l)
      printf("                0x%08x                function%u_%u\n",
             start + (l + 1) * (shape.spacing / (shape.labelsPerSection + 1) & ~3u), s, l);
  }
  printf(" *(.text.*personality*)\n");
  return 0;
}

// The XC32 compiler's map, where each function has a section of its own: the usage report
// lists that section by its name cut to 23 characters and with no description, and the
// memory map names the function (and further symbols) on lines of an address and a name.
struct Xc32Section {
  char name[64];
  uint32_t address;
  uint32_t length;
  bool data;
};

Xc32Section xc32Section(std::mt19937* random, uint32_t s, uint32_t spacing) {
  Xc32Section section{};
  section.address = kKseg0 + s * spacing;
  section.length = spacing;
  // One section in sixteen holds constant data, which the listing shows as data.
  section.data = (*random)() % 16 == 0;
  if (section.data)
    snprintf(section.name, sizeof section.name, ".rodata");
  else if (s % 8 == 0)
    snprintf(section.name, sizeof section.name, ".text");
  else
    snprintf(section.name, sizeof section.name, ".text.module%u_function%u", s % 97, s);
  return section;
}

void xc32UsageLine(const Xc32Section& section) {
  char length[16];
  snprintf(length, sizeof length, "%#x", section.length);
  const char* description = section.data                         ? "Read-only const"
                            : strcmp(section.name, ".text") == 0 ? "App's exec code"
                                                                 : "";
  printf("%-23.23s 0x%08x %14s %11u  %s \n", section.name, section.address, length, section.length,
         description);
}

// A name and an address with its length, on one line or, for a long name, on two.
void xc32MapLine(const char* indent, const char* name, unsigned width, uint32_t address,
                 uint32_t length, const char* file) {
  char lengthText[16];
  snprintf(lengthText, sizeof lengthText, "%#x", length);
  if (strlen(name) < width)
    printf("%s%-*s 0x%08x %10s%s%s\n", indent, static_cast<int>(width), name, address, lengthText,
           *file != '\0' ? " " : "", file);
  else
    printf("%s%s\n%16s0x%08x %10s%s%s\n", indent, name, "", address, lengthText,
           *file != '\0' ? " " : "", file);
}

int writeXc32Map(uint32_t bytes, uint32_t entries, uint32_t seed) {
  std::mt19937 random(seed);
  const MapShape shape = mapShape(bytes, entries);
  printf("Archive member included because of file (symbol)\n\n");
  printf("Microchip PIC32 Memory-Usage Report\n\n");
  usageTable("kseg0 Program-Memory Usage");
  std::mt19937 sectionRandom = random;
  for (uint32_t s = 0; s < shape.sections; ++s)
    xc32UsageLine(xc32Section(&sectionRandom, s, shape.spacing));
  printf("      Total kseg0_program_mem used  :  %#10x %11u  of 0x7f000\n\n", bytes, bytes);
  usageTable("kseg1 Data-Memory Usage");
  printf(".sbss                   0xa0000000           0x10          16  Small uninit data \n");
  printf("         Total kseg1_data_mem used  :        0x10          16  0.1%% of 0x10000\n\n");
  printf("Linker script and memory map\n\n");
  for (uint32_t m = 0; m < 97; ++m)
    printf("LOAD build/default/production/module%u.o\n", m);
  printf("                0x00000001                __MPLAB_BUILD = 0x1\n");
  printf("                0xbfc00000                _RESET_ADDR = 0xbfc00000\n\n");
  printf(".text           0x9d000000        0x0\n *(.stub .gnu.linkonce.t.*)\n");
  printf(" *(.text.*personality*)\n *(.mips16.fn.*)\n\n");
  for (uint32_t s = 0; s < shape.sections; ++s) {
    const Xc32Section section = xc32Section(&random, s, shape.spacing);
    char file[64];
    snprintf(file, sizeof file, "build/default/production/module%u.o", s % 97);
    xc32MapLine("", section.name, 15, section.address, section.length, "");
    xc32MapLine(" ", section.name, 14, section.address, section.length, file);
    // The function at its section's start, then local entry points within it.
    for (uint32_t l = 0; l < shape.labelsPerSection; ++l) {
      printf("%16s0x%08x                module%u_function%u", "",
             section.address + l * (shape.spacing / shape.labelsPerSection & ~3u), s % 97, s);
      printf(l == 0 ? "\n" : "_part%u\n", l);
    }
    printf("\n");
  }
  printf(".debug_line     0x00000000   %#8x\n *(.debug_line)\n", 97 * 0x200);
  for (uint32_t m = 0; m < 97; ++m)
    printf(" .debug_line    0x%08x      0x200 build/default/production/module%u.o\n", m * 0x200, m);
  return 0;
}

[[noreturn]] void usage() {
  fprintf(stderr, "usage: makehex hex BYTES SEED | makehex map BYTES ENTRIES SEED | makehex "
                  "xc32map BYTES ENTRIES SEED | makehex jumps COUNT spread|crafted\n");
  exit(2);
}

uint32_t number(const char* text) {
  return static_cast<uint32_t>(strtoul(text, nullptr, 0));
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "hex") == 0) return writeHex(number(argv[2]), number(argv[3]));
  if (argc == 4 && strcmp(argv[1], "jumps") == 0 &&
      (strcmp(argv[3], "spread") == 0 || strcmp(argv[3], "crafted") == 0))
    return writeJumps(number(argv[2]), strcmp(argv[3], "crafted") == 0);
  if (argc == 5 && strcmp(argv[1], "map") == 0)
    return writeMap(number(argv[2]), number(argv[3]), number(argv[4]));
  if (argc == 5 && strcmp(argv[1], "xc32map") == 0)
    return writeXc32Map(number(argv[2]), number(argv[3]), number(argv[4]));
  usage();
}
