// Inputs for the kestrin benchmark, written to standard output:
//   makehex hex BYTES SEED           a HEX file of BYTES of seeded random words at 0x1D000000
//   makehex map BYTES ENTRIES SEED   a PIC32 linker map for it: a quarter of the ENTRIES are
//                                    sections of the usage report, the rest function labels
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

int writeMap(uint32_t bytes, uint32_t entries, uint32_t seed) {
  std::mt19937 random(seed);
  const uint32_t sections = entries / 4;
  const uint32_t labelsPerSection = sections == 0 ? 0 : (entries - sections) / sections;
  const uint32_t spacing = sections == 0 ? bytes : bytes / sections & ~3u;
  printf("Microchip PIC32 Memory-Usage Report\n\n");
  printf("kseg0 Program-Memory Usage\n");
  printf("section                    address  length [bytes]      (dec)  Description\n");
  printf("-------                 ----------  -------------------------  -----------\n");
  for (uint32_t s = 0; s < sections; ++s) {
    // One section in sixteen holds constant data, which the listing shows as data.
    const bool data = random() % 16 == 0;
    printf("%-23s 0x%08x %12s%#x %11u  %s\n", data ? ".rodata" : ".text", kKseg0 + s * spacing, "",
           spacing, spacing, data ? "Read-only const" : "App's exec code");
  }
  printf("      Total kseg0_program_mem used  :  %#10x %11u  of 0x7f000\n\n", bytes, bytes);
  printf("kseg1 Data-Memory Usage\n");
  printf("section                    address  length [bytes]      (dec)  Description\n");
  printf("-------                 ----------  -------------------------  -----------\n");
  printf(".bss                    0xa0000000           0x10          16  Uninitialized data\n\n");
  printf(".text           0x9d000000    %#x\n", bytes);
  printf(" *(.text .stub .text.* .gnu.linkonce.t.*)\n");
  for (uint32_t s = 0; s < sections; ++s) {
    const uint32_t start = kKseg0 + s * spacing;
    printf(" .text.f%u      0x%08x       %#x module%u.o\n", s, start, spacing, s % 97);
    for (uint32_t l = 0; l < labelsPerSection; ++l)
      printf("                0x%08x                function%u_%u\n",
             start + (l + 1) * (spacing / (labelsPerSection + 1) & ~3u), s, l);
  }
  printf(" *(.text.*personality*)\n");
  return 0;
}

[[noreturn]] void usage() {
  fprintf(stderr, "usage: makehex hex BYTES SEED | makehex map BYTES ENTRIES SEED | makehex jumps "
                  "COUNT spread|crafted\n");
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
  usage();
}
