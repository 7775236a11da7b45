// A packet as the board frames its replies, written by the tests on their own: four start
// bytes, the payload and its checksum byte with every special byte escaped, an end byte. And
// the payload of the board's information reply.
#pragma once

#include <cstdint>
#include <string>

// `Buffer` holds bytes: std::string or std::vector<uint8_t>.
template <class Buffer> Buffer framed(const Buffer& payload) {
  constexpr uint8_t kStart = 0x55, kEscape = 0x05, kEnd = 0x04;
  Buffer wire(4, static_cast<typename Buffer::value_type>(kStart));
  uint8_t sum = 0;
  auto put = [&wire](uint8_t byte) {
    if (byte == kStart || byte == kEscape || byte == kEnd)
      wire.push_back(static_cast<typename Buffer::value_type>(kEscape));
    wire.push_back(static_cast<typename Buffer::value_type>(byte));
  };
  for (const auto c : payload) {
    const uint8_t byte = static_cast<uint8_t>(c);
    put(byte);
    sum = static_cast<uint8_t>(sum + byte);
  }
  put(static_cast<uint8_t>(0 - sum));
  wire.push_back(static_cast<typename Buffer::value_type>(kEnd));
  return wire;
}

inline std::string littleEndian(uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i)
    bytes += static_cast<char>(value >> (8 * i) & 0xFF);
  return bytes;
}

// The information reply's fields; by default those of the board that talvorin-sim plays.
struct BoardInfo {
  uint32_t flash = 524288, ram = 131072, user = 12288, extra = 0;
  uint8_t minor = 3, major = 1, deviceId = 56, coreMHz = 80, periphMHz = 40;

  std::string payload() const {
    return littleEndian(flash) + littleEndian(ram) + littleEndian(user) + littleEndian(extra) +
           std::string{static_cast<char>(minor), static_cast<char>(major),
                       static_cast<char>(deviceId), static_cast<char>(coreMHz),
                       static_cast<char>(periphMHz)};
  }
};
