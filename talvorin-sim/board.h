// The simulated board's bootloader: its information, its program flash and the requests it
// serves. Framing, timing and faults on the line are the caller's business.
#pragma once

#include <cstddef>
#include <cstdint>

// The board's own protocol numbers, apart from quorbel's on purpose (see framing.h).
constexpr uint8_t kCmdReadBlock = 0x02;   // header; reply: header + the block's bytes
constexpr uint8_t kCmdWriteBlock = 0x03;  // header + data; reply: the header
constexpr uint8_t kCmdBlankBlock = 0x04;  // header; fills the block with 0xFF; reply: the header
constexpr uint8_t kCmdEndProgram = 0x05;  // header; reply: command, status
constexpr uint8_t kCmdInformation = 0x06; // 06 00 02 00; reply: the 21 information bytes

constexpr size_t kRequestHeader = 8;            // command, 0, word count (16), address (32)
constexpr size_t kInformationLength = 21;       // payload of a correct information reply
constexpr size_t kMaxInformationLength = 64;    // longest information reply a fault may ask for
constexpr uint32_t kFlashKseg0 = 0x9D000000;    // the program flash as the processor sees it
constexpr uint32_t kFlashPhysical = 0x1D000000; // the program flash in HEX files
constexpr uint32_t kFlashCapacity = 4u << 20;   // the largest flash memory simulated
constexpr uint8_t kErased = 0xFF;               // the value of an erased flash byte
constexpr uint8_t kStatusFailed = 0xFF;         // second reply byte for an unknown command

// The values of the information reply.
struct BoardInfo {
  uint32_t flashSize = 524288;
  uint32_t ramSize = 131072;
  uint32_t userProgramSize = 12288;
  uint32_t extraInfo = 0;
  uint8_t versionMajor = 1;
  uint8_t versionMinor = 3;
  uint8_t deviceId = 56;
  uint8_t coreMHz = 80;
  uint8_t periphMHz = 40;
};

// How the board's answers go wrong on purpose; the defaults answer correctly.
struct BoardFaults {
  int informationLength = kInformationLength; // payload bytes of the information reply
  bool writesDoNotStick = false;              // write and blank requests change nothing
  uint8_t endStatus = 0;                      // second byte of the end-of-programming reply
  uint32_t shortReadAt = 0; // request number whose read-block reply lacks its last word
  uint32_t staleReadAt = 0; // request number whose read-block reply answers the read before it
};

// The fields of a request's 8-byte header (missing bytes read as 0).
struct RequestHeader {
  uint8_t command;
  uint16_t wordCount;
  uint32_t address;
};

RequestHeader readHeader(const uint8_t* payload, size_t length);

class Board {
public:
  void configure(const BoardInfo& info, const BoardFaults& faults);
  const BoardInfo& info() const { return boardInfo; }

  // Serves request number `number` (counted from 1) and writes the reply's payload into
  // `reply`; returns its length.
  size_t serve(uint32_t number, const uint8_t* request, size_t length, uint8_t* reply,
               size_t capacity);

  // The bytes held: min(flash size, kFlashCapacity), from the physical address 0x1D000000.
  uint8_t* memory() { return flash; }
  uint32_t memorySize() const { return size; }

private:
  size_t informationReply(uint8_t* reply, size_t capacity) const;
  size_t readBlock(uint32_t number, const RequestHeader& header, uint8_t* reply,
                   size_t capacity) const;
  void writeBlock(const RequestHeader& header, const uint8_t* data, size_t length);
  void blankBlock(const RequestHeader& header);
  bool locate(const RequestHeader& header, uint32_t* offset, uint32_t* bytes) const;

  BoardInfo boardInfo{};
  BoardFaults faults{};
  RequestHeader lastRead{kCmdReadBlock, 0, 0}; // before any read: a block of no words
  uint32_t size = 0;
  uint8_t flash[kFlashCapacity];
};
