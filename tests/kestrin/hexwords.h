// Intel HEX text for a run of 32-bit words, as the PIC32 tool chain writes it: an extended linear
// address record for every 64 KiB, then data records of four words, least significant byte first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::string hexRecord(uint32_t type, uint32_t offset, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> bytes{static_cast<uint8_t>(data.size()), static_cast<uint8_t>(offset >> 8),
                             static_cast<uint8_t>(offset), static_cast<uint8_t>(type)};
  bytes.insert(bytes.end(), data.begin(), data.end());
  uint8_t sum = 0;
  std::string line = ":";
  char digits[3];
  for (uint8_t byte : bytes) {
    snprintf(digits, sizeof digits, "%02X", byte);
    line += digits;
    sum = static_cast<uint8_t>(sum + byte);
  }
  snprintf(digits, sizeof digits, "%02X", static_cast<uint8_t>(-sum));
  return line + digits + "\n";
}

// The words from the physical address `physical` on.
inline std::string hexOf(const std::vector<uint32_t>& words, uint32_t physical) {
  std::string hex;
  uint32_t upper = 0xFFFFFFFF;
  for (size_t i = 0; i < words.size(); i += 4) {
    const uint32_t address = physical + static_cast<uint32_t>(4 * i);
    if (address >> 16 != upper) {
      upper = address >> 16;
      hex += hexRecord(4, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
    }
    std::vector<uint8_t> data;
    for (size_t k = i; k < words.size() && k < i + 4; ++k)
      for (int b = 0; b < 4; ++b)
        data.push_back(static_cast<uint8_t>(words[k] >> (8 * b)));
    hex += hexRecord(0, address & 0xFFFF, data);
  }
  return hex + ":00000001FF\n";
}
