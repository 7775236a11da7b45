// The simulated board's bootloader: its information, its flash and the requests it serves.
#include "board.h"

#include <cstring>

namespace {

void putLittle32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; i++)
    at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t byteAt(const uint8_t* payload, size_t length, size_t index) {
  return index < length ? payload[index] : 0;
}

size_t smaller(size_t a, size_t b) {
  return a < b ? a : b;
}

} // namespace

RequestHeader readHeader(const uint8_t* payload, size_t length) {
  RequestHeader header;
  header.command = static_cast<uint8_t>(byteAt(payload, length, 0));
  header.wordCount =
      static_cast<uint16_t>(byteAt(payload, length, 2) | byteAt(payload, length, 3) << 8);
  header.address = byteAt(payload, length, 4) | byteAt(payload, length, 5) << 8 |
                   byteAt(payload, length, 6) << 16 | byteAt(payload, length, 7) << 24;
  return header;
}

void Board::configure(const BoardInfo& info, const BoardFaults& wanted) {
  boardInfo = info;
  faults = wanted;
  size = info.flashSize < kFlashCapacity ? info.flashSize : kFlashCapacity;
  memset(flash, kErased, size);
}

size_t Board::serve(uint32_t number, const uint8_t* request, size_t length, uint8_t* reply,
                    size_t capacity) {
  const RequestHeader header = readHeader(request, length);
  const size_t echoed = smaller(smaller(length, kRequestHeader), capacity);
  switch (header.command) {
  case kCmdInformation: return informationReply(reply, capacity);
  case kCmdReadBlock: {
    // A board one reply behind answers the read before this one, header and bytes.
    const RequestHeader answered = number == faults.staleReadAt ? lastRead : header;
    lastRead = header;
    return readBlock(number, answered, reply, capacity);
  }
  case kCmdWriteBlock:
    if (length > kRequestHeader)
      writeBlock(header, request + kRequestHeader, length - kRequestHeader);
    memcpy(reply, request, echoed);
    return echoed;
  case kCmdBlankBlock:
    blankBlock(header);
    memcpy(reply, request, echoed);
    return echoed;
  case kCmdEndProgram:
    if (capacity < 2) return 0;
    reply[0] = kCmdEndProgram;
    reply[1] = faults.endStatus;
    return 2;
  default:
    if (capacity < 2) return 0;
    reply[0] = header.command;
    reply[1] = kStatusFailed;
    return 2;
  }
}

size_t Board::informationReply(uint8_t* reply, size_t capacity) const {
  uint8_t full[kMaxInformationLength] = {}; // bytes past the 21st of a fault's reply stay 0
  putLittle32(full + 0, boardInfo.flashSize);
  putLittle32(full + 4, boardInfo.ramSize);
  putLittle32(full + 8, boardInfo.userProgramSize);
  putLittle32(full + 12, boardInfo.extraInfo);
  full[16] = boardInfo.versionMinor;
  full[17] = boardInfo.versionMajor;
  full[18] = boardInfo.deviceId;
  full[19] = boardInfo.coreMHz;
  full[20] = boardInfo.periphMHz;
  const size_t length =
      smaller(smaller(static_cast<size_t>(faults.informationLength), sizeof full), capacity);
  memcpy(reply, full, length);
  return length;
}

// The part of the flash that a request's block covers; false when none of it is there.
bool Board::locate(const RequestHeader& header, uint32_t* offset, uint32_t* bytes) const {
  if (header.address < kFlashKseg0 || header.address - kFlashKseg0 >= size) return false;
  *offset = header.address - kFlashKseg0;
  const uint32_t asked = 4u * header.wordCount;
  *bytes = asked < size - *offset ? asked : size - *offset;
  return true;
}

size_t Board::readBlock(uint32_t number, const RequestHeader& header, uint8_t* reply,
                        size_t capacity) const {
  if (capacity < kRequestHeader) return 0;
  reply[0] = header.command;
  reply[1] = 0;
  reply[2] = static_cast<uint8_t>(header.wordCount);
  reply[3] = static_cast<uint8_t>(header.wordCount >> 8);
  putLittle32(reply + 4, header.address);
  uint32_t offset = 0, bytes = 0;
  if (!locate(header, &offset, &bytes)) return kRequestHeader;
  if (number == faults.shortReadAt) bytes = bytes >= 4 ? bytes - 4 : 0;
  bytes = static_cast<uint32_t>(smaller(bytes, capacity - kRequestHeader));
  memcpy(reply + kRequestHeader, flash + offset, bytes);
  return kRequestHeader + bytes;
}

void Board::writeBlock(const RequestHeader& header, const uint8_t* data, size_t length) {
  uint32_t offset = 0, bytes = 0;
  if (faults.writesDoNotStick || !locate(header, &offset, &bytes)) return;
  memcpy(flash + offset, data, smaller(bytes, length));
}

void Board::blankBlock(const RequestHeader& header) {
  uint32_t offset = 0, bytes = 0;
  if (faults.writesDoNotStick || !locate(header, &offset, &bytes)) return;
  memset(flash + offset, kErased, bytes);
}
