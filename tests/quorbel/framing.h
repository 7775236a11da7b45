// A packet as the board frames its replies, written by the tests on their own: four start
// bytes, the payload and its checksum byte with every special byte escaped, an end byte.
#pragma once

#include <cstdint>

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
