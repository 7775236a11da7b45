// The bootloader's packet framing: a byte-at-a-time receiver and the encoder of replies.
#pragma once

#include <cstddef>
#include <cstdint>

// The board keeps its own copy of the protocol's numbers, here, in board.h and in
// session.cpp, instead of sharing quorbel's: it is the programmer's independent peer in the
// tests, so a wrong number on either side fails a test instead of agreeing with itself.
constexpr uint8_t kStartByte = 0x55;  // opens a packet; senders repeat it four times
constexpr uint8_t kEscapeByte = 0x05; // the byte after it is data, whatever its value
constexpr uint8_t kEndByte = 0x04;    // closes a packet
constexpr int kStartRepeat = 4;       // start bytes in front of every packet

// Largest request payload accepted: an 8-byte header and 1024 words of data.
constexpr size_t kMaxRequestPayload = 8 + 4096;

// Room for the framed form of a payload of `length` bytes: every byte and the checksum
// escaped, the start bytes and the end byte.
constexpr size_t framedSize(size_t length) {
  return kStartRepeat + 2 * (length + 1) + 1;
}

// Writes the framed packet of `payload` into `out` and returns its length, or 0 when `out`
// is too small. `checksumError` is added to the correct checksum byte (0 for a good packet).
size_t encodePacket(const uint8_t* payload, size_t length, uint8_t* out, size_t capacity,
                    uint8_t checksumError = 0);

// Receives packets one byte at a time. Bytes outside a packet are ignored, as the board's
// receiver does with the greeting text.
class PacketReceiver {
public:
  enum class Event {
    kNone,        // nothing complete yet
    kPacket,      // a packet with a correct checksum: payload() and length()
    kBadChecksum, // a packet whose bytes do not add up to 0
    kOverlong,    // a packet larger than kMaxRequestPayload and its checksum
  };

  Event feed(uint8_t byte);
  void reset() { state = State::kIdle; }

  const uint8_t* payload() const { return buffer; }
  size_t length() const { return count - 1; } // the checksum byte is not payload

private:
  enum class State { kIdle, kInPacket, kEscaped };

  void store(uint8_t byte);
  Event finish();

  State state = State::kIdle;
  uint8_t buffer[kMaxRequestPayload + 1] = {};
  size_t count = 0;
  uint8_t sum = 0;
  bool overlong = false;
};
