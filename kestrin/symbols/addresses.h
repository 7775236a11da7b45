// The PIC32's address spaces as kestrin meets them: kseg0 and kseg1 addresses (the listing's,
// the map's) and physical ones (the HEX file's, the ELF's segments) of the same flash.
#pragma once

#include <cstdint>

// kseg0 and kseg1 differ from the physical address only above these bits.
constexpr uint32_t kPhysicalAddressMask = 0x1FFFFFFF;
constexpr uint32_t kKseg0 = 0x80000000;

// The flash at its physical addresses.
constexpr uint32_t kProgramFlashStart = 0x1D000000;
constexpr uint32_t kProgramFlashSize = 0x200000; // up to 0x1D1FFFFF
constexpr uint32_t kBootFlashStart = 0x1FC00000;
constexpr uint32_t kBootFlashSize = 0x10000; // up to 0x1FC0FFFF

struct FlashRegion {
  uint32_t start;
  uint32_t size;
};
constexpr FlashRegion kFlashRegions[] = {
    {kProgramFlashStart, kProgramFlashSize},
    {kBootFlashStart, kBootFlashSize},
};

inline uint32_t physicalAddress(uint32_t address) {
  return address & kPhysicalAddressMask;
}

// kseg0 or kseg1, where code and the flash are addressed.
inline bool inKseg0Or1(uint32_t address) {
  return address >> 29 == 4 || address >> 29 == 5;
}
