// The bootloader's packet framing, as the board speaks it.
#include "framing.h"

namespace {

bool needsEscape(uint8_t byte) {
  return byte == kStartByte || byte == kEscapeByte || byte == kEndByte;
}

void put(uint8_t byte, uint8_t* out, size_t* at) {
  if (needsEscape(byte)) out[(*at)++] = kEscapeByte;
  out[(*at)++] = byte;
}

} // namespace

size_t encodePacket(const uint8_t* payload, size_t length, uint8_t* out, size_t capacity,
                    uint8_t checksumError) {
  if (capacity < framedSize(length)) return 0;
  size_t at = 0;
  for (int i = 0; i < kStartRepeat; i++)
    out[at++] = kStartByte;
  uint8_t sum = 0;
  for (size_t i = 0; i < length; i++) {
    put(payload[i], out, &at);
    sum = static_cast<uint8_t>(sum + payload[i]);
  }
  put(static_cast<uint8_t>(0 - sum + checksumError), out, &at);
  out[at++] = kEndByte;
  return at;
}

PacketReceiver::Event PacketReceiver::feed(uint8_t byte) {
  switch (state) {
  case State::kIdle:
    if (byte == kStartByte) {
      count = 0;
      sum = 0;
      overlong = false;
      state = State::kInPacket;
    }
    return Event::kNone;
  case State::kInPacket:
    if (byte == kStartByte) { // a new packet begins; what came before is dropped
      count = 0;
      sum = 0;
      overlong = false;
    } else if (byte == kEscapeByte) {
      state = State::kEscaped;
    } else if (byte == kEndByte) {
      state = State::kIdle;
      return finish();
    } else {
      store(byte);
    }
    return Event::kNone;
  case State::kEscaped:
    store(byte);
    state = State::kInPacket;
    return Event::kNone;
  }
  return Event::kNone;
}

void PacketReceiver::store(uint8_t byte) {
  if (count == sizeof buffer) {
    overlong = true;
    return;
  }
  buffer[count++] = byte;
  sum = static_cast<uint8_t>(sum + byte);
}

PacketReceiver::Event PacketReceiver::finish() {
  if (overlong) return Event::kOverlong;
  if (count == 0 || sum != 0) return Event::kBadChecksum;
  return Event::kPacket;
}
